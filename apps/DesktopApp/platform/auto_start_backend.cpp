#include "platform/auto_start_backend.hpp"

#include "platform/linux/linux_auto_start.hpp"
#include "platform/windows/windows_auto_start.hpp"

namespace sopora::platform {

std::unique_ptr<AutoStartBackend> makeAutoStartBackend(keystal::LoggerService& logger) {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsAutoStart>(logger);
#else
    return std::make_unique<LinuxAutoStart>(logger);
#endif
}

}  // namespace sopora::platform
