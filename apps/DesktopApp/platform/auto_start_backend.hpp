#pragma once
// What "start at log-on" (the desktop app, minimized) and "start at boot" (the standalone server) mean on one
// operating system. AutoStartService decides when; a backend knows how. Each step answers or throws; the
// service turns failures into false.

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace keystal {
class LoggerService;
}

namespace sopora::platform {

class AutoStartBackend {
public:
    virtual ~AutoStartBackend() = default;

    // A packaged (store) installation starts itself through the package; nothing is to be touched then.
    virtual bool isPackagedInstallation(const QString& executablePath) const = 0;

    // The desktop app's start-at-log-on entry.
    virtual QCoro::Task<bool> guiEntryExists() = 0;
    // Creates it for `executablePath` with the minimized switch; true when it is in place.
    virtual QCoro::Task<bool> addGuiEntry(const QString& executablePath) = 0;
    // True when an entry was there and is gone.
    virtual QCoro::Task<bool> removeGuiEntry() = 0;
    // Removes entries that earlier versions left under other names (and the current one).
    virtual QCoro::Task<void> removeOldGuiEntries() = 0;

    // The standalone server's start at boot.
    virtual QCoro::Task<bool> serverTaskExists() = 0;
    // Registers `serverPath` to start at boot, asking the user for elevation; logs its own outcome. True when
    // the registration tool reported success.
    virtual QCoro::Task<bool> createServerTask(const QString& serverPath) = 0;
};

// The backend of the running OS.
std::unique_ptr<AutoStartBackend> makeAutoStartBackend(keystal::LoggerService& logger);

}  // namespace sopora::platform
