#pragma once
// What the server service needs besides its four services, as a fresh installation has it: every phone may switch
// the PC off, no test mode, no wait before a power action. Their settings live in a store of their own.

#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "test_environment.hpp"

namespace sopora::testing {

struct ServerCollaborators {
    ServerCollaborators(keystal::LoggerService& logger, CommandService& commands)
        : security(logger, *prefs), powerGate(logger, commands, *prefs) {}

    keystal::testing::TempPreferenceStore prefs;
    SecurityService security;
    PowerGate powerGate;
};

}  // namespace sopora::testing
