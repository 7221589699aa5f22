#pragma once
// The notification-area icon: tooltip (the app's name and a line of status under it), a five-entry menu (open; start or
// stop the server; exit) rebuilt whole when the server's running state or the texts change, and clicks turned into
// TrayAction values on actionStream. On a platform without a system tray it logs so and keeps working without an icon,
// and looks again from time to time: a tray can appear after the app started (a log-on start that beat the panel). The
// menu is a widget, so the service lives here; the icon itself is the platform's TrayIcon in use when it is made.

#include "models/tray_action.hpp"
#include "platform/tray_icon.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QMenu;
class QTimer;

namespace keystal {
class LoggerService;
}

namespace sopora {

class TrayService : public QObject {
    Q_OBJECT

public:
    // Among the application's asset files (the resource root).
    static const QString kIconAsset;

    explicit TrayService(keystal::LoggerService& logger);
    ~TrayService() override;

    QCoro::Task<void> init();
    // Rebuilds the menu only when the value changes.
    void setServerRunning(bool running);
    void updateLabels(const QString& open, const QString& start, const QString& stop, const QString& exit);
    // The line under the app's name in the tooltip ("Wake from phone: ready"); empty for none. The icon is
    // updated only when the tooltip changes.
    void setToolTipLine(const QString& line);
    QString toolTip() const;
    // The entry's key: "open", "start", "stop" or "exit"; other keys do nothing.
    void onTrayMenuItemClick(const QString& key);
    // Removes the icon; nothing is published afterwards.
    QCoro::Task<void> dispose();

    bool serverRunning() const { return _serverRunning; }
    // The context menu as last built; each action carries its key as data.
    QMenu* menu() const { return _menu.get(); }
    // Whether an icon is shown (false without a system tray, and after dispose).
    bool hasIcon() const { return _trayIcon.isShown(); }

    // How often a desktop without a tray is asked again: every second at first, since a log-on start beats the
    // panel by seconds, then rarely, so a desktop that never gets one pays next to nothing. Never while an icon
    // is shown.
    static constexpr std::chrono::milliseconds kTrayRetryFast{1000};
    static constexpr std::chrono::milliseconds kTrayRetrySlow{10000};
    static constexpr int kTrayRetryFastCount = 60;

signals:
    void actionStream(sopora::TrayAction action);
    // A tray that was missing at start-up has appeared and now shows the icon.
    void iconShown();

protected:
    void _initDefaultTray();
    static QString _getTrayIconPath();
    void _updateMenu();
    void _publish(TrayAction action);
    void _showIcon();
    void _retryTray();

    // Tests shorten the periods; the application never changes them.
    std::chrono::milliseconds _trayRetryFast = kTrayRetryFast;
    std::chrono::milliseconds _trayRetrySlow = kTrayRetrySlow;

private:
    keystal::LoggerService& _logger;
    std::unique_ptr<QMenu> _menu;
    platform::TrayIcon& _trayIcon;
    bool _serverRunning = false;
    QString _openLabel = QStringLiteral("Open Sopora");
    QString _startLabel = QStringLiteral("Start Server");
    QString _stopLabel = QStringLiteral("Stop Server");
    QString _exitLabel = QStringLiteral("Exit");
    QString _toolTipLine;
    bool _disposed = false;
    // Runs only while there is no tray to show the icon in.
    QTimer* _trayRetry = nullptr;
    int _trayRetries = 0;
};

}  // namespace sopora
