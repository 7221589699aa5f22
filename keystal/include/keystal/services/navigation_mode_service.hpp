#pragma once
// The phone's navigation mode (three buttons, two buttons, gestures), asked of the host once at start-up.
// No host handler exists on the desktop, so the query fails and the mode stays threeButton.

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace keystal {

class LoggerService;

enum class NavigationMode { threeButton, twoButton, gesture };

QString navigationModeName(NavigationMode mode);

// Host interface of the navigation-mode query.
class NavigationModeAPI {
public:
    explicit NavigationModeAPI(QString channelSuffix = QString());

    // Throws PlatformException when no handler answers or the reply reports an error.
    QCoro::Task<NavigationMode> getNavigationMode();

    QString channelName() const;

    static const QString kChannelPrefix;

private:
    QString _channelSuffix;
};

class NavigationModeService {
public:
    explicit NavigationModeService(LoggerService& logger);
    virtual ~NavigationModeService() = default;

    // Creates the service and awaits its init(); the registry's asynchronous factory.
    static QCoro::Task<std::shared_ptr<NavigationModeService>> setup(LoggerService& logger);

    virtual QCoro::Task<void> init();

    NavigationMode mode() const { return _mode; }

private:
    QCoro::Task<void> _detectNavigationMode();

    LoggerService& _logger;
    NavigationMode _mode = NavigationMode::threeButton;
    NavigationModeAPI _api;
};

}  // namespace keystal
