#include "platform/user_store.hpp"

namespace keystal::platform {

// The registry: no folder to create.
bool userStoreIsFileBacked() {
    return false;
}

}  // namespace keystal::platform
