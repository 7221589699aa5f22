#include "presentation/widgets/tray_wrapper/tray_wrapper.hpp"

#include "core/console.hpp"
#include "core/detached.hpp"
#include "keystal/services/localization_layer.hpp"
#include "presentation/tray/tray_service.hpp"
#include "presentation/wake/wake_texts.hpp"
#include "presentation/widgets/dialogs/close_app_dialog.hpp"
#include "presentation/widgets/dialogs/power_countdown_dialog.hpp"
#include "services/network_info_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/wake_check_service.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace sopora {

void hideToTray(QWidget& window, TrayService& tray, std::chrono::milliseconds bound) {
    window.hide();
    if (tray.hasIcon()) {
        return;
    }
    // The tray service keeps looking for a tray meanwhile; the window is the context, so nothing runs once it is
    // gone, and a window the user brought back in the meantime (a second start) is left as it is.
    QTimer::singleShot(bound, &window, [&window, &tray] {
        if (!tray.hasIcon() && window.isHidden()) {
            printLine(QStringLiteral("⚠️ No system tray appeared: window shown minimized"));
            window.showMinimized();
        }
    });
}

TrayWrapper::TrayWrapper(QWidget* home, const WindowServices& services, ServerBlocBase& serverBloc, bool standalone,
                         QWidget* parent)
    : QWidget(parent), _home(home), _services(services), _serverBloc(serverBloc), _standalone(standalone) {
    setObjectName(QStringLiteral("trayWrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    home->setParent(this);
    layout->addWidget(home);

    // _setupTrayListener
    connect(&_services.tray, &TrayService::actionStream, this, &TrayWrapper::_onAction, Qt::QueuedConnection);
    _updateTrayLabelsIfLocaleChanged();
    if (_services.wake != nullptr) {
        connect(_services.wake, &WakeCheckService::reportChanged, this, &TrayWrapper::_updateTrayToolTip);
        connect(_services.wake, &WakeCheckService::checkingChanged, this, &TrayWrapper::_updateTrayToolTip);
        _updateTrayToolTip();
    }
    if (_services.powerGate != nullptr) {
        new PowerCountdown(*_services.powerGate, this, [this] { showWindow(); });
    }
}

TrayWrapper::~TrayWrapper() = default;

void TrayWrapper::changeEvent(QEvent* event) {
    // Every widget hears of a new translator, also when the language stayed the same; the menu is rebuilt only
    // when it did change.
    if (event->type() == QEvent::LanguageChange) {
        _updateTrayLabelsIfLocaleChanged();
        _updateTrayToolTip();
    }
    QWidget::changeEvent(event);
}

void TrayWrapper::_updateTrayLabelsIfLocaleChanged() {
    const QString locale =
        _services.localization != nullptr ? _services.localization->currentLocale().toString() : QString();
    if (_trayLocale == locale) {
        return;
    }
    _trayLocale = locale;
    _updateTrayLabels();
}

void TrayWrapper::_updateTrayLabels() {
    _services.tray.updateLabels(trKey("tray.open"), trKey("tray.start_server"), trKey("tray.stop_server"),
                                trKey("tray.exit"));
}

void TrayWrapper::_updateTrayToolTip() {
    if (_services.wake != nullptr) {
        _services.tray.setToolTipLine(wakeLineText(_services.wake->report(), _services.wake->isChecking()));
    }
}

void TrayWrapper::_onAction(TrayAction action) {
    switch (action) {
        case TrayAction::openWindow:
            showWindow();
            break;
        case TrayAction::startServer:
            _serverBloc.add(OnStartServer{});
            break;
        case TrayAction::stopServer:
            _serverBloc.add(OnStopServer{});
            break;
        case TrayAction::exit:
            startDetached(confirmExit());
            break;
    }
}

void TrayWrapper::showWindow() {
    _services.network.startMonitoring();
    QWidget* w = window();
    if (w->isMinimized()) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    w->show();
    w->raise();
    w->activateWindow();
}

QCoro::Task<bool> TrayWrapper::_ask() {
    // One question at a time: a second exit while the dialog is open only brings the window forward.
    if (_asking) {
        co_return false;
    }
    _asking = true;
    QPointer<QObject> self(this);
    const bool answer = co_await showCloseAppDialog(this, _standalone);
    ensureAlive(self);
    _asking = false;
    co_return answer;
}

QCoro::Task<void> TrayWrapper::confirmExit() {
    showWindow();
    const bool confirmed = co_await _ask();
    if (confirmed) {
        co_await quit();
    }
}

QCoro::Task<void> TrayWrapper::confirmCloseWithoutTray() {
    const bool confirmed = co_await _ask();
    if (confirmed) {
        co_await quit();
    } else if (!_asking) {
        window()->showMinimized();
    }
}

QCoro::Task<void> TrayWrapper::quit() {
    if (_quitting) {
        co_return;
    }
    _quitting = true;
    QPointer<QObject> self(this);
    // The standalone server is not this process's to stop: it goes on serving the phone.
    if (!_standalone) {
        co_await _services.server.stopServer();
        ensureAlive(self);
    }
    co_await _services.tray.dispose();
    ensureAlive(self);
    if (_services.exitApp) {
        _services.exitApp(0);
    } else {
        QCoreApplication::exit(0);
    }
}

}  // namespace sopora
