#include "presentation/widgets/dialogs/desktop_dialog.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace sopora {

namespace {

constexpr int kIconSize = 32;
constexpr int kIconPadding = 16;
constexpr int kButtonSpacing = 12;
constexpr int kButtonLineSpacing = 8;
// The dimming behind a dialog: black at 54 %.
constexpr int kBarrierAlpha = 138;
// The top of the window where the header's titles are written ("LOGS" among them), and the least room left under
// a dialog moved down past them.
constexpr int kHeaderTextBand = 48;
constexpr int kBottomMargin = 8;

// Covers the whole window under a dialog: dims the page, keeps clicks and the keyboard away from it, and keeps
// the dialog centred when the window changes size.
class DialogBarrier : public QWidget {
public:
    DialogBarrier(QWidget* window, DesktopDialog* dialog, bool dismissible)
        : QWidget(window), _window(window), _dialog(dialog), _dismissible(dismissible) {
        setObjectName(QStringLiteral("dialogBarrier"));
        setFocusPolicy(Qt::StrongFocus);
        _previousFocus = window->focusWidget();
        dialog->setParent(this);
        window->installEventFilter(this);
        // Content that grows or shrinks while the dialog is open (a line added, a check's result) fits again.
        dialog->installEventFilter(this);
        _fit();
        show();
        raise();
        dialog->show();
        dialog->primaryButton()->setFocus(Qt::OtherFocusReason);
        connect(dialog, &DesktopDialog::finished, this, [this] {
            hide();
            if (_previousFocus) {
                _previousFocus->setFocus(Qt::OtherFocusReason);
            }
            deleteLater();
        });
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, kBarrierAlpha));
    }

    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (_dismissible && !_dialog->geometry().contains(event->position().toPoint())) {
            _dialog->done();
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && _dismissible) {
            _dialog->done();
        }
        // Nothing typed while a dialog is open reaches the page underneath.
        event->accept();
    }

    // Tab moves among the dialog's own controls only.
    bool focusNextPrevChild(bool next) override {
        QList<QWidget*> chain;
        for (QWidget* widget : _dialog->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isVisibleTo(_dialog) && widget->isEnabled()) {
                chain.append(widget);
            }
        }
        if (chain.isEmpty()) {
            return true;
        }
        const qsizetype at = chain.indexOf(focusWidget());
        const qsizetype count = chain.size();
        const qsizetype target = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
        chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((watched == _window && event->type() == QEvent::Resize) ||
            (watched == _dialog && event->type() == QEvent::LayoutRequest)) {
            _fit();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void _fit() {
        setGeometry(_window->rect());
        // Measured as drawn: before its first show the dialog has not taken up its style sheet yet, whose
        // paddings make the buttons taller, and a frame measured without them squeezes the content into a
        // scrolling box although the window has room for all of it.
        _dialog->ensurePolished();
        const int width = qBound(DesktopDialog::kMinWidth, _dialog->sizeHint().width(), DesktopDialog::kMaxWidth);
        // Never higher than the window: a dialog that does not fit leaves out its icon first, and if it still
        // does not fit, its content scrolls; otherwise it shows whole. Decided without trying the icon on and
        // off, so a fit never asks for another.
        const int room = this->height() - 2 * kBottomMargin;
        const bool withIcon = _dialog->heightAt(width, true) <= room;
        _dialog->setIconShown(withIcon);
        const int whole = _dialog->heightAt(width, withIcon);
        _dialog->setContentScrolls(whole > room);
        const int height = std::min(whole, room);
        // Centred; a dialog so tall that its top edge would cut through the header's titles goes down past them,
        // as far as the window's bottom allows.
        const int centred = (this->height() - height) / 2;
        const int top = std::max(centred, std::min(kHeaderTextBand, this->height() - height - kBottomMargin));
        _dialog->setGeometry((this->width() - width) / 2, top, width, height);
    }

    QWidget* _window;
    DesktopDialog* _dialog;
    bool _dismissible;
    QPointer<QWidget> _previousFocus;
};

// Suspends the awaiting coroutine until the dialog ends, or is destroyed without ending.
class DialogEnd {
public:
    explicit DialogEnd(DesktopDialog* dialog) : _dialog(dialog) {}

    bool await_ready() const noexcept { return _dialog.isNull() || _dialog->isDone(); }

    void await_suspend(std::coroutine_handle<> handle) {
        // Whichever comes first resumes; the other finds the flag set and leaves the (by then gone) frame alone.
        auto resumed = std::make_shared<bool>(false);
        QObject::connect(_dialog, &DesktopDialog::finished, _dialog, [this, handle, resumed](const QVariant& result) {
            if (!std::exchange(*resumed, true)) {
                _result = result;
                handle.resume();
            }
        });
        QObject::connect(_dialog, &QObject::destroyed, [handle, resumed] {
            if (!std::exchange(*resumed, true)) {
                handle.resume();
            }
        });
    }

    QVariant await_resume() const { return _result; }

private:
    QPointer<DesktopDialog> _dialog;
    QVariant _result;
};

// Holds a dialog's own content. It asks for the content's full height, so a dialog is as high as what it shows;
// where the window is lower than that, the frame gets less and the content scrolls between the title and the
// buttons, which stay in view.
class DialogContentArea : public QScrollArea {
public:
    explicit DialogContentArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
        setObjectName(QStringLiteral("dialogContentArea"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        viewport()->setAutoFillBackground(false);
        setWidget(content);
        content->setAutoFillBackground(false);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override {
        const QWidget* content = widget();
        return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    }

    QSize sizeHint() const override { return widget()->sizeHint(); }

    // What is left when the window is low: a few lines, with the rest a scroll away.
    QSize minimumSizeHint() const override { return {widget()->minimumSizeHint().width(), kLeastContentHeight}; }

private:
    static constexpr int kLeastContentHeight = 64;
};

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

DesktopDialog::DesktopDialog(char16_t icon, const QString& title, QWidget* content, const QString& primaryLabel,
                             Action primaryAction, const std::optional<QString>& secondaryLabel, Action secondaryAction,
                             QWidget* parent)
    : QWidget(parent), _icon(icon) {
    setObjectName(QStringLiteral("desktopDialog"));
    setAttribute(Qt::WA_StyledBackground, false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kBarHeight + kMargin, kMargin, kMargin);
    column->setSpacing(0);

    // _buildIcon
    _iconLabel = new QLabel(keystal::MaterialIcons::text(icon), this);
    _iconLabel->setObjectName(QStringLiteral("dialogIcon"));
    _iconLabel->setFont(keystal::MaterialIcons::font(kIconSize));
    _iconLabel->setAlignment(Qt::AlignCenter);
    _iconLabel->setFixedSize(kIconSize + 2 * kIconPadding, kIconSize + 2 * kIconPadding);
    column->addWidget(_iconLabel, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    // _buildTitle
    auto* titleLabel = centredLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setFont(keystal::AppTheme::font(keystal::TextStyle::titleLarge, 700));
    column->addWidget(titleLabel);
    column->addSpacing(8);

    _contentArea = new DialogContentArea(content, this);
    column->addWidget(_contentArea, 1);
    column->addSpacing(24);

    // _buildButtons
    _primary = new QPushButton(primaryLabel, this);
    _primary->setObjectName(QStringLiteral("dialogPrimaryButton"));
    _primary->setProperty("sopRole", QStringLiteral("dialogPrimary"));
    _primary->setCursor(Qt::PointingHandCursor);
    _primary->setFont(keystal::AppTheme::font(keystal::TextStyle::labelLarge));
    connect(_primary, &QPushButton::clicked, this, [this, action = std::move(primaryAction)] {
        if (action) {
            action(*this);
        }
    });
    if (secondaryLabel.has_value()) {
        _secondary = new QPushButton(*secondaryLabel, this);
        _secondary->setObjectName(QStringLiteral("dialogSecondaryButton"));
        _secondary->setProperty("sopRole", QStringLiteral("dialogSecondary"));
        _secondary->setCursor(Qt::PointingHandCursor);
        _secondary->setFont(keystal::AppTheme::font(keystal::TextStyle::labelLarge));
        connect(_secondary, &QPushButton::clicked, this, [this, action = std::move(secondaryAction)] {
            if (action) {
                action(*this);
            }
        });
    }
    _restyle();

    // One centred row; on a second line when both buttons do not fit the widest dialog.
    const int rowWidth =
        _primary->sizeHint().width() + (_secondary != nullptr ? kButtonSpacing + _secondary->sizeHint().width() : 0);
    QBoxLayout* buttons = nullptr;
    if (rowWidth <= kMaxWidth - 2 * kMargin) {
        buttons = new QHBoxLayout();
        buttons->setSpacing(kButtonSpacing);
        buttons->addStretch(1);
        buttons->addWidget(_primary);
        if (_secondary != nullptr) {
            buttons->addWidget(_secondary);
        }
        buttons->addStretch(1);
    } else {
        buttons = new QVBoxLayout();
        buttons->setSpacing(kButtonLineSpacing);
        buttons->addWidget(_primary, 0, Qt::AlignHCenter);
        buttons->addWidget(_secondary, 0, Qt::AlignHCenter);
    }
    column->addLayout(buttons);

    connect(&keystal::ThemeNotifier::instance(), &keystal::ThemeNotifier::changed, this, &DesktopDialog::_restyle);
}

void DesktopDialog::done(const QVariant& result) {
    if (_done) {
        return;
    }
    _done = true;
    emit finished(result);
}

void DesktopDialog::setIconShown(bool shown) {
    if (_iconLabel->isVisibleTo(this) != shown) {
        _iconLabel->setVisible(shown);
        layout()->invalidate();
    }
}

void DesktopDialog::setContentScrolls(bool scrolls) {
    _contentArea->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

int DesktopDialog::heightAt(int width, bool withIcon) const {
    QLayout* column = layout();
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    const bool shown = _iconLabel->isVisibleTo(this);
    const int icon = _iconLabel->height();
    return height + (withIcon == shown ? 0 : (withIcon ? icon : -icon));
}

void DesktopDialog::_restyle() {
    // The dialog lies outside the themed page, so it carries its own style.
    const keystal::ThemeData& theme = keystal::AppTheme::current();
    setStyleSheet(QStringLiteral(R"(
QLabel { color: %1; background: transparent; }
QLabel#dialogIcon { color: %2; background: %3; border-radius: %4px; }
QLabel[sopRole="muted"] { color: %5; }
QPushButton[sopRole="dialogPrimary"] { color: %6; background: %2; border: none; border-radius: 12px;
    padding: 12px 24px; }
QPushButton[sopRole="dialogPrimary"]:hover { background: %7; }
QPushButton[sopRole="dialogPrimary"]:pressed { background: %8; }
QPushButton[sopRole="dialogSecondary"] { color: %5; background: transparent; border: none; border-radius: 12px;
    padding: 12px 24px; }
QPushButton[sopRole="dialogSecondary"]:hover { background: %9; }
QPushButton[sopRole="dialogInline"] { color: %2; background: transparent; border: 1px solid %2; border-radius: 8px;
    padding: 4px 12px; }
QPushButton[sopRole="dialogInline"]:hover { background: %3; }
QPushButton[sopRole="dialogInline"]:disabled { color: %5; border-color: %5; }
QPlainTextEdit { color: %1; background: %9; border: none; border-radius: 8px; padding: 4px; }
QScrollArea#dialogContentArea, QScrollArea#dialogContentArea > QWidget > QWidget { background: transparent; }
)")
                      .arg(keystal::cssColor(theme.onSurface), keystal::cssColor(theme.primary),
                           keystal::cssColor(keystal::withOpacity(theme.primary, 0.12)),
                           QString::number((kIconSize + 2 * kIconPadding) / 2),
                           keystal::cssColor(keystal::legibleOn(theme.onSurfaceVariant, theme.surfaceContainer)),
                           keystal::cssColor(theme.onPrimary), keystal::cssColor(theme.primary.lighter(108)),
                           keystal::cssColor(theme.primary.darker(110)), keystal::cssColor(theme.surfaceContainer)));
    update();
}

void DesktopDialog::paintEvent(QPaintEvent* /*event*/) {
    const keystal::ThemeData& theme = keystal::AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(shape);
    painter.fillRect(rect(), theme.surface);
    // _buildBar
    painter.fillRect(QRect(0, 0, width(), kBarHeight), theme.primary);
}

QCoro::Task<QVariant> showDesktopDialog(QWidget* parent, DesktopDialog* dialog, bool barrierDismissible) {
    // The barrier owns the dialog from here and deletes both once the dialog ended.
    new DialogBarrier(parent->window(), dialog, barrierDismissible);
    co_return co_await DialogEnd(dialog);
}

}  // namespace sopora
