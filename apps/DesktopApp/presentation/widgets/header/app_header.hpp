#pragma once
// The bar on top of the main page with the guides, phone app and settings buttons. It only reports the clicks;
// what they open is wired by the owner.

#include <QWidget>

namespace keystal {
class SopTextButton;
}

namespace sopora {

class AppHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 64;

    explicit AppHeader(QWidget* parent = nullptr);

    keystal::SopTextButton* guidesButton() const { return _guides; }
    keystal::SopTextButton* mobileAppButton() const { return _mobileApp; }
    keystal::SopTextButton* settingsButton() const { return _settings; }

signals:
    void guidesClicked();
    void mobileAppClicked();
    void settingsClicked();

private:
    keystal::SopTextButton* _guides;
    keystal::SopTextButton* _mobileApp;
    keystal::SopTextButton* _settings;
};

}  // namespace sopora
