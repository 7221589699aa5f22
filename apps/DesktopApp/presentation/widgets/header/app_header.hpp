#pragma once
// The bar on top of the main page with the guides, phone app and settings buttons. The guides button opens the
// documentation; the other two open their popups under themselves, one at a time.

#include "presentation/bloc_types.hpp"
#include "presentation/widgets/header/header_services.hpp"
#include "presentation/widgets/popups/popup_layer.hpp"

#include <QPointer>
#include <QWidget>

namespace keystal {
class SopTextButton;
}

namespace sopora {

class AppHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 64;

    AppHeader(SettingsBlocBase& settingsBloc, HeaderServices services, QWidget* parent = nullptr);
    ~AppHeader() override;

    keystal::SopTextButton* guidesButton() const { return _guides; }
    keystal::SopTextButton* mobileAppButton() const { return _mobileApp; }
    keystal::SopTextButton* settingsButton() const { return _settings; }

    // The open popups' layers, or null.
    PopupLayer* settingsPopupEntry() const { return _settingsPopupEntry; }
    PopupLayer* mobileAppPopupEntry() const { return _mobileAppPopupEntry; }

private:
    void _openDocs();
    void _toggleMobileApp();
    void _toggleSettings();
    void _openSettings();
    void _openMobileApp();
    void _closeSettings();
    void _closeMobileApp();
    // Null when the button is not laid out yet.
    PopupLayer* _openPopup(QWidget* popup, QWidget* anchor);

    SettingsBlocBase& _settingsBloc;
    HeaderServices _services;
    keystal::SopTextButton* _guides;
    keystal::SopTextButton* _mobileApp;
    keystal::SopTextButton* _settings;
    QPointer<PopupLayer> _settingsPopupEntry;
    QPointer<PopupLayer> _mobileAppPopupEntry;
};

}  // namespace sopora
