/*
 * Chooses the auto-start backend for the platform being built and keeps it as a static made on
 * first use.
 */
#include "platform/auto_start_backend.hpp"

#include "keystal/services/logger_service.hpp"
#include "platform/linux/linux_auto_start.hpp"
#include "platform/windows/windows_auto_start.hpp"

namespace sopora::platform {

template <>
AutoStartBackend& Seam<AutoStartBackend>::systemDefault() {
    // Declared before the backend that is handed a reference to it: statics are destroyed in
    // reverse order, so the logger outlives the backend.
    static keystal::LoggerService logger;
#ifdef Q_OS_WIN
    static WindowsAutoStart backend(logger);
#else
    static LinuxAutoStart backend(logger);
#endif
    return backend;
}

}  // namespace sopora::platform
