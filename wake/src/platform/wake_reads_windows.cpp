#include "sopora/wake/wake.hpp"

namespace sopora::wake {

// Placeholder until this OS's reads land.
Facts readFacts(const AdapterHint&) {
    return {};
}

}  // namespace sopora::wake
