#pragma once
// The frame every dialog of the application shares: a coloured strip on top, an icon in a tinted circle, the
// title, the dialog's own content and one or two buttons. A dialog is shown inside the window, over a dimming
// barrier that keeps the page underneath from being used while it is open (showDesktopDialog); it ends with a
// result that the caller awaits, without a nested event loop.

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace sopora {

class DesktopDialog : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinWidth = 300;
    static constexpr int kMaxWidth = 420;
    static constexpr int kCornerRadius = 16;
    static constexpr int kBarHeight = 8;
    static constexpr int kMargin = 24;

    // Run when its button is clicked; it ends the dialog through done().
    using Action = std::function<void(DesktopDialog& dialog)>;

    // `title` and the labels are already translated; the dialog takes ownership of `content`.
    DesktopDialog(char16_t icon, const QString& title, QWidget* content, const QString& primaryLabel,
                  Action primaryAction, const std::optional<QString>& secondaryLabel = std::nullopt,
                  Action secondaryAction = {}, QWidget* parent = nullptr);

    // Ends the dialog with `result`; an invalid QVariant means it was dismissed without one. Only the first
    // call counts.
    void done(const QVariant& result = QVariant());
    bool isDone() const { return _done; }

    QPushButton* primaryButton() const { return _primary; }
    // Null when the dialog has a single button.
    QPushButton* secondaryButton() const { return _secondary; }
    char16_t icon() const { return _icon; }

    // The height the frame takes at `width`, with or without its icon: as high as its content, measured in the
    // style it is drawn with.
    int heightAt(int width, bool withIcon) const;
    // Where the window is too low for the whole dialog, it goes without its icon.
    void setIconShown(bool shown);
    // Only a dialog cut short by the window scrolls its content; one shown whole never shows a scroll bar, which
    // would narrow the content and so make it taller than the room measured for it.
    void setContentScrolls(bool scrolls);

signals:
    void finished(const QVariant& result);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _restyle();

    char16_t _icon;
    QLabel* _iconLabel = nullptr;
    QScrollArea* _contentArea = nullptr;
    QPushButton* _primary = nullptr;
    QPushButton* _secondary = nullptr;
    bool _done = false;
};

// Shows `dialog` over the window of `parent`, centred, behind a barrier that covers the whole window. Dialogs
// shown while another is open stack on top of it. With `barrierDismissible` a click on the barrier (beside the
// dialog) or Escape ends it without a result; otherwise only its buttons end it. Completes with the result once
// the dialog has ended; with an invalid QVariant also when the window went away first. Takes ownership of
// `dialog`, which is deleted after it ended.
QCoro::Task<QVariant> showDesktopDialog(QWidget* parent, DesktopDialog* dialog, bool barrierDismissible);

}  // namespace sopora
