#pragma once
// The Windows host: GetCommandLineW, "\" paths and the server file "Sopora Server.exe". Compiles everywhere so
// its conventions can be exercised on any build machine; the raw command line exists only on Windows
// (platform::windowsCommandLine).

#include "platform/host_system.hpp"

namespace sopora::platform {

class WindowsHostSystem : public HostSystem {
public:
    const PathConventions& conventions() const override;
    QString executablePath() const override;
    QString rawCommandLine() const override;
};

}  // namespace sopora::platform
