#include "platform/user_store.hpp"

namespace keystal::platform {

// An INI file under the user's configuration folder.
bool userStoreIsFileBacked() {
    return true;
}

}  // namespace keystal::platform
