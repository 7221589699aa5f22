/*
 * Makes the Linux command set the native one for this build.
 */
#include "sopora/protocol/power_commands.hpp"

namespace sopora::protocol::power {

const PowerCommandSet& nativeCommands() {
    return kLinuxCommands;
}

}  // namespace sopora::protocol::power
