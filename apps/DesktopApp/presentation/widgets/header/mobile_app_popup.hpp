#pragma once
// The phone app popup under the header's phone app button: the app's two store pages, opened in the browser.
// It stays open after a store was opened.

#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;

namespace keystal {
class LoggerService;
}

namespace sopora {

class MobileAppPopup : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 300;
    static constexpr int kPadding = 16;
    static const QString kTag;

    // `logger` receives the line when no browser can show a store page.
    MobileAppPopup(QUrl playStorePage, QUrl appStorePage, keystal::LoggerService& logger, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    QPushButton* _buildStoreOption(const QString& name, char16_t icon, const QString& objectName);
    void _openPlayStore();
    void _openAppStore();
    void _retranslate();
    void _applyStyle();

    QUrl _playStorePage;
    QUrl _appStorePage;
    keystal::LoggerService& _logger;
    QLabel* _title = nullptr;
    QPushButton* _playStore = nullptr;
    QPushButton* _appStore = nullptr;
};

}  // namespace sopora
