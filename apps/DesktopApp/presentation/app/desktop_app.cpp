/*
 * Applies the theme, keeps the tray in step with the server and decides what a close request does.
 * Both blocs' state changes lead to a slot that compares the new value with the last one applied
 * and returns when nothing changed. attachToWindow() installs this view as event filter on its
 * top-level window; from then on close and activation events pass through eventFilter(), which
 * acts on them only when services were given.
 */
#include "presentation/app/desktop_app.hpp"

#include "core/desktop_config.hpp"
#include "core/detached.hpp"
#include "keystal/theme/app_theme.hpp"
#include "presentation/app/app_home.hpp"
#include "presentation/tray/tray_service.hpp"
#include "presentation/widgets/tray_wrapper/tray_wrapper.hpp"
#include "services/network_info_service.hpp"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace sopora {

DesktopApp::DesktopApp(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, const HeaderServices& headerServices,
                       const WindowServices* services, bool standalone, QWidget* parent)
    : QWidget(parent),
      _serverBloc(serverBloc),
      _settingsBloc(settingsBloc),
      _title(QString::fromLatin1(standalone ? window::kStandaloneTitle : window::kTitle)) {
    setObjectName(QStringLiteral("desktopApp"));
    setWindowTitle(_title);
    if (services != nullptr) {
        _services.emplace(*services);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent, because its place depends on the services: the tray wrapper
    // receives it, or this view adopts it directly.
    _home = new AppHome(serverBloc, settingsBloc, headerServices, services);
    if (_services) {
        _trayWrapper = new TrayWrapper(_home, *_services, serverBloc, standalone, this);
        layout->addWidget(_trayWrapper);
    } else {
        _home->setParent(this);
        layout->addWidget(_home);
    }

    connect(&settingsBloc, &BlocBase::stateChanged, this, &DesktopApp::_applySettings);
    connect(&serverBloc, &BlocBase::stateChanged, this, &DesktopApp::_syncTray);
    // The signals report later changes only, so the state that holds now is applied by hand once.
    _applySettings();
    _syncTray();
}

const keystal::ThemeData& DesktopApp::themeFor(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light:
            return keystal::AppTheme::lightTheme();
        case ThemeMode::dark:
            return keystal::AppTheme::darkTheme();
        case ThemeMode::system:
            break;
    }
    // Lightness runs from 0 to 255 and the lower half counts as dark: a window colour of #202020
    // has 32 and gives the dark theme, white has 255 and gives the light one.
    const bool systemDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return systemDark ? keystal::AppTheme::darkTheme() : keystal::AppTheme::lightTheme();
}

void DesktopApp::_applySettings() {
    const keystal::ThemeData& theme = themeFor(_settingsBloc.state().themeMode);
    // Before the first call _appliedDark is empty and equals neither value, so a theme is always
    // set then. Later, a change from dark to system on a dark desktop ends here, as do changes of
    // unrelated settings.
    if (_appliedDark == theme.dark) {
        return;
    }
    // The fade has to start before the new style sheet is set, since it takes a picture of the old
    // look. The first theme has nothing to fade from.
    if (_appliedDark.has_value()) {
        _crossFade();
    }
    _appliedDark = theme.dark;
    keystal::AppTheme::setCurrent(theme);
    setStyleSheet(keystal::AppTheme::styleSheet(theme));
}

void DesktopApp::_crossFade() {
    if (!isVisible()) {
        return;
    }
    // The old look lies over the new one and fades out.
    auto* snapshot = new QLabel(this);
    snapshot->setObjectName(QStringLiteral("themeCrossFade"));
    snapshot->setPixmap(grab());
    snapshot->setGeometry(rect());
    // The picture covers the whole view, so without this it would swallow clicks for the length of
    // the fade.
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(snapshot);
    snapshot->setGraphicsEffect(opacity);
    // A child added to a widget already on screen stays hidden until it is shown; raising it puts
    // it above the content.
    snapshot->show();
    snapshot->raise();
    // The animation and the effect both belong to the snapshot, so deleting it when the fade ends
    // removes all three.
    auto* fade = new QPropertyAnimation(opacity, "opacity", snapshot);
    fade->setDuration(kThemeFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
    fade->start();
}

DesktopApp::~DesktopApp() {
    if (_window != nullptr) {
        _window->removeEventFilter(this);
    }
}

void DesktopApp::_syncTray() {
    const ServerStatus status = _serverBloc.state().status;
    // The server state also changes for reasons other than its status; the tray is told only when
    // the status differs. Any status but running is reported as not running.
    if (_trayStatus == status) {
        return;
    }
    _trayStatus = status;
    if (_services) {
        _services->tray.setServerRunning(status == ServerStatus::running);
    }
}

void DesktopApp::attachToWindow() {
    // A second call moves the filter: the former window is released before the present one is
    // looked up.
    if (_window != nullptr) {
        _window->removeEventFilter(this);
    }
    _window = window();
    _window->installEventFilter(this);
}

bool DesktopApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && _services) {
        // Ignoring the event keeps the window open, and returning true keeps it from the window's
        // own handler. Activation is only observed and travels on. Without services the window
        // closes as usual.
        if (event->type() == QEvent::Close) {
            event->ignore();
            _onWindowClose();
            return true;
        }
        if (event->type() == QEvent::WindowActivate) {
            _onWindowFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopApp::_onWindowClose() {
    if (_services->tray.hasIcon()) {
        // The program, the tray icon and the server keep running.
        _services->network.stopMonitoring();
        _window->hide();
    } else {
        // Hidden without a tray, the window could never be brought back.
        startDetached(_trayWrapper->confirmCloseWithoutTray());
    }
}

void DesktopApp::_onWindowFocus() {
    // Activation also comes when the user merely switches back from another program, so
    // startMonitoring() can be called while monitoring already runs.
    if (_window->isVisible()) {
        _services->network.startMonitoring();
    }
}

void DesktopApp::showEvent(QShowEvent* event) {
    // The title set in the constructor belongs to this nested widget; the title bar shows that of
    // the top-level window, so it is passed on at each show.
    if (window() != this) {
        window()->setWindowTitle(_title);
    }
    QWidget::showEvent(event);
}

}  // namespace sopora
