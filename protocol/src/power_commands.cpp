/*
 * Looks up the one command line for a power action; sleep has none, so callers must be ready for
 * nullopt.
 */
#include "sopora/protocol/power_commands.hpp"

namespace sopora::protocol::power {

std::optional<CommandLine> singleCommandFor(const PowerCommandSet& set, PowerAction action) {
    switch (action) {
        case PowerAction::shutdown:
            return set.shutdown;
        case PowerAction::restart:
            return set.restart;
        case PowerAction::sleep:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace sopora::protocol::power
