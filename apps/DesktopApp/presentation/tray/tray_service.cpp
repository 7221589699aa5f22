/*
 * Turns left clicks and menu choices into actions that all leave through _publish, which goes
 * quiet after dispose. init either shows the icon or, without a tray, starts a timer whose looks
 * end in the same _showIcon. Texts and the running state are kept in fields first, so values set
 * before an icon exists are used once it appears. The TrayIcon is held by reference and not owned,
 * so dispose and the destructor cut the connections to it and remove its icon.
 */
#include "presentation/tray/tray_service.hpp"

#include "keystal/services/logger_service.hpp"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <utility>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("TrayService");
const QString kOpenKey = QStringLiteral("open");
const QString kStartKey = QStringLiteral("start");
const QString kStopKey = QStringLiteral("stop");
const QString kExitKey = QStringLiteral("exit");

void addEntry(QMenu& menu, const QString& key, const QString& label) {
    QAction* action = menu.addAction(label);
    // The key travels as the action's data, so a click is recognised whatever language the label
    // is in.
    action->setData(key);
}

}  // namespace

const QString TrayService::kIconAsset = QStringLiteral("assets/icons/app_icon_tray.ico");

TrayService::TrayService(keystal::LoggerService& logger)
    : _logger(logger), _menu(std::make_unique<QMenu>()), _trayIcon(platform::TrayIcon::current()) {
    connect(&_trayIcon, &platform::TrayIcon::leftClicked, this, [this] { _publish(TrayAction::openWindow); });
    // One connection on the menu serves every entry, so it survives the rebuilds in _updateMenu,
    // which delete the actions themselves.
    connect(_menu.get(), &QMenu::triggered, this,
            [this](QAction* action) { onTrayMenuItemClick(action->data().toString()); });
    _updateMenu();
}

TrayService::~TrayService() {
    // The icon holds a pointer to the menu; it goes first.
    _trayIcon.disconnect(this);
    _trayIcon.remove();
}

QCoro::Task<void> TrayService::init() {
    _initDefaultTray();
    co_return;
}

void TrayService::setServerRunning(bool running) {
    if (running == _serverRunning) {
        return;
    }
    _serverRunning = running;
    _updateMenu();
}

void TrayService::updateLabels(const QString& open, const QString& start, const QString& stop, const QString& exit) {
    _openLabel = open;
    _startLabel = start;
    _stopLabel = stop;
    _exitLabel = exit;
    _updateMenu();
}

void TrayService::setToolTipLine(const QString& line) {
    if (line == _toolTipLine) {
        return;
    }
    _toolTipLine = line;
    // Without an icon the line is only stored; _showIcon reads it through toolTip() when a tray
    // turns up.
    if (_trayIcon.isShown()) {
        _showIcon();
    }
}

QString TrayService::toolTip() const {
    const QString name = QStringLiteral("Sopora Desktop");
    return _toolTipLine.isEmpty() ? name : name + QLatin1Char('\n') + _toolTipLine;
}

void TrayService::onTrayMenuItemClick(const QString& key) {
    if (key == kOpenKey) {
        _publish(TrayAction::openWindow);
    } else if (key == kStartKey) {
        _publish(TrayAction::startServer);
    } else if (key == kStopKey) {
        _publish(TrayAction::stopServer);
    } else if (key == kExitKey) {
        _publish(TrayAction::exit);
    }
}

QCoro::Task<void> TrayService::dispose() {
    // The timer exists only if init found no tray. It must stop here, or a late tray would still
    // be looked for after the icon is gone.
    if (_trayRetry != nullptr) {
        _trayRetry->stop();
    }
    _trayIcon.disconnect(this);
    _trayIcon.remove();
    _menu->disconnect(this);
    // From here on _showIcon and _publish do nothing, so later label or state changes still
    // rebuild the menu but bring back no icon.
    _disposed = true;
    co_return;
}

void TrayService::_initDefaultTray() {
    const QString iconPath = _getTrayIconPath();
    _logger.log(QStringLiteral("🔍 Using tray icon: ") + iconPath, kTag, keystal::LogLevel::info);
    if (!_trayIcon.isAvailable()) {
        // Without a tray the menu still follows the server, but a hidden window has no way back until one comes.
        _logger.log(QStringLiteral("⚠️ No system tray available: running without a tray icon until one appears"),
                    kTag, keystal::LogLevel::warning);
        // The null test keeps a second init from starting a second timer beside the first.
        if (!_disposed && _trayRetry == nullptr) {
            _trayRetry = new QTimer(this);
            connect(_trayRetry, &QTimer::timeout, this, &TrayService::_retryTray);
            _trayRetry->start(_trayRetryFast);
        }
    } else {
        _showIcon();
    }
    _logger.log(QStringLiteral("✅ TrayService initialized"), kTag, keystal::LogLevel::success);
}

void TrayService::_showIcon() {
    if (!_disposed) {
        // The asset path is relative to the resource root, so the prefix makes it a Qt resource
        // path: ":/assets/icons/app_icon_tray.ico".
        _trayIcon.show(QStringLiteral(":/") + _getTrayIconPath(), toolTip(), _menu.get());
    }
}

void TrayService::_retryTray() {
    if (_disposed) {
        _trayRetry->stop();
        return;
    }
    if (!_trayIcon.isAvailable()) {
        // The count matches once, so the interval changes once. With the default periods, looks 1
        // to 60 come a second apart, and after the 60th failure the next ones come every ten
        // seconds.
        if (++_trayRetries == kTrayRetryFastCount) {
            _trayRetry->setInterval(_trayRetrySlow);
        }
        return;
    }
    // Stopped before the icon is shown, so no further tick can show it again or repeat iconShown.
    _trayRetry->stop();
    _showIcon();
    _logger.log(QStringLiteral("✅ System tray available: tray icon shown"), kTag, keystal::LogLevel::success);
    emit iconShown();
}

QString TrayService::_getTrayIconPath() {
    return kIconAsset;
}

void TrayService::_updateMenu() {
    // Rebuilt whole: the old entries are deleted, so nothing can hold on to an entry of the other state.
    _menu->clear();
    addEntry(*_menu, kOpenKey, _openLabel);
    _menu->addSeparator();
    if (_serverRunning) {
        addEntry(*_menu, kStopKey, _stopLabel);
    } else {
        addEntry(*_menu, kStartKey, _startLabel);
    }
    _menu->addSeparator();
    addEntry(*_menu, kExitKey, _exitLabel);
}

void TrayService::_publish(TrayAction action) {
    if (!_disposed) {
        emit actionStream(action);
    }
}

}  // namespace sopora
