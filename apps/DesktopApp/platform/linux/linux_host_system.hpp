#pragma once
// The Linux host: /proc/self/exe and /proc/self/cmdline, "/" paths and the server file "Sopora Server".

#include "platform/host_system.hpp"

namespace sopora::platform {

class LinuxHostSystem : public HostSystem {
public:
    const PathConventions& conventions() const override;
    QString executablePath() const override;
    // The NUL-separated arguments of /proc/self/cmdline joined by spaces.
    QString rawCommandLine() const override;
};

}  // namespace sopora::platform
