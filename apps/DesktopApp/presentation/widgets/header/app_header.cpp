/*
 * Lays out the header bar with three text buttons, one that opens the guides and two that each
 * toggle a popup. For each popup a QPointer to its PopupLayer is the only record of whether it is
 * open: null means closed, so the next click opens it. Opening builds the popup, lets _openPopup
 * wrap it in a layer and clears the pointer when that layer signals `closed`. Closing clears the
 * pointer first and then dismisses the layer.
 */
#include "presentation/widgets/header/app_header.hpp"

#include "core/desktop_config.hpp"
#include "core/detached.hpp"
#include "keystal/services/localization_layer.hpp"
#include "keystal/widgets/sop_text_button.hpp"
#include "presentation/widgets/header/mobile_app_popup.hpp"
#include "presentation/widgets/header/settings_popup.hpp"
#include "presentation/widgets/popups/popup_layer.hpp"
#include "services/docs_service.hpp"

#include <QHBoxLayout>

namespace sopora {

AppHeader::AppHeader(SettingsBlocBase& settingsBloc, HeaderServices services, QWidget* parent)
    : QWidget(parent), _settingsBloc(settingsBloc), _services(services) {
    setObjectName(QStringLiteral("appHeader"));
    setProperty("sopRole", QStringLiteral("headerBar"));
    // Without this a plain QWidget subclass does not paint the background its style sheet gives
    // it.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 1);
    layout->setSpacing(4);
    _guides = new keystal::SopTextButton(QStringLiteral("header.guides"), this);
    _guides->setObjectName(QStringLiteral("guidesButton"));
    _mobileApp = new keystal::SopTextButton(QStringLiteral("header.mobileApp"), this);
    _mobileApp->setObjectName(QStringLiteral("mobileAppButton"));
    _settings = new keystal::SopTextButton(QStringLiteral("header.settings"), this);
    _settings->setObjectName(QStringLiteral("settingsButton"));
    layout->addWidget(_guides);
    layout->addWidget(_mobileApp);
    layout->addWidget(_settings);
    layout->addStretch(1);
    connect(_guides, &QPushButton::clicked, this, &AppHeader::_openDocs);
    connect(_mobileApp, &QPushButton::clicked, this, &AppHeader::_toggleMobileApp);
    connect(_settings, &QPushButton::clicked, this, &AppHeader::_toggleSettings);
}

AppHeader::~AppHeader() {
    // The popups live on the window's top layer, not inside the header: they go with it, at once, since their
    // actions refer to what the header was given.
    delete _settingsPopupEntry.data();
    // A closed popup has a null pointer here, and deleting null does nothing, so neither needs a
    // test.
    delete _mobileAppPopupEntry.data();
}

void AppHeader::_openDocs() {
    // Read at each click, so the guides follow a language picked later; without a localization
    // service they open in English.
    const QString language =
        _services.localization != nullptr ? _services.localization->currentLocale().languageCode : QStringLiteral("en");
    startDetached(_services.docs.openDocs(language));
}

void AppHeader::_toggleMobileApp() {
    if (_mobileAppPopupEntry.isNull()) {
        _openMobileApp();
    } else {
        _closeMobileApp();
    }
}

void AppHeader::_toggleSettings() {
    if (_settingsPopupEntry.isNull()) {
        _openSettings();
    } else {
        _closeSettings();
    }
}

PopupLayer* AppHeader::_openPopup(QWidget* popup, QWidget* anchor) {
    // With no visible button to hang from, no layer is made. The popup has no other owner yet, so
    // it is deleted here, and the null result leaves the entry closed.
    if (!anchor->isVisible() || anchor->width() <= 0) {
        delete popup;
        return nullptr;
    }
    return new PopupLayer(popup, anchor);
}

void AppHeader::_openSettings() {
    SettingsBlocBase* settings = &_settingsBloc;
    // The callback holds the bloc, not the header, and passes a picked theme on as an event. The
    // popup starts from the mode in force when it opens.
    auto* popup = new SettingsPopup(
        _settingsBloc.state().themeMode, [settings](ThemeMode mode) { settings->add(OnChangeTheme{mode}); }, _services);
    _settingsPopupEntry = _openPopup(popup, _settings);
    // Null when _openPopup refused; there is then nothing to connect to.
    if (_settingsPopupEntry) {
        connect(_settingsPopupEntry, &PopupLayer::closed, this, [this] { _settingsPopupEntry.clear(); });
    }
}

void AppHeader::_openMobileApp() {
    const ProductLinks& links = productLinks();
    auto* popup = new MobileAppPopup(links.playStorePage, links.appStorePage, _services.logger);
    _mobileAppPopupEntry = _openPopup(popup, _mobileApp);
    if (_mobileAppPopupEntry) {
        // However the layer is closed, the entry is cleared, or the next click would try to close
        // instead of open.
        connect(_mobileAppPopupEntry, &PopupLayer::closed, this, [this] { _mobileAppPopupEntry.clear(); });
    }
}

void AppHeader::_closeSettings() {
    if (QPointer<PopupLayer> entry = _settingsPopupEntry) {
        // Cleared before dismiss(), with a local copy for the call, so that whatever dismiss()
        // sets off already finds the popup closed.
        _settingsPopupEntry.clear();
        entry->dismiss();
    }
}

void AppHeader::_closeMobileApp() {
    if (QPointer<PopupLayer> entry = _mobileAppPopupEntry) {
        _mobileAppPopupEntry.clear();
        entry->dismiss();
    }
}

}  // namespace sopora
