/*
 * Lets the user type a port or pick one from a drop-down list, and reports the choice to the
 * settings and server blocs. Focus drives it: gaining focus opens the list, typing refilters it,
 * and losing focus starts a short timer that closes the list and commits the text. A pick reports
 * its port at once and then gives up the focus. _port is the last port received from outside and
 * changes only in setInput(), so the typed text is compared with it and falls back to it.
 */
#include "presentation/widgets/sections/port_selector.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace sopora {

namespace {

// The number the text stands for when it is a valid port.
std::optional<int> parsePort(const QString& text) {
    bool ok = false;
    // toInt() reports failure for empty text, so a cleared field counts as no port. Five digits
    // can reach 99999, which is why the range is checked separately.
    const int value = text.trimmed().toInt(&ok);
    if (!ok || !protocol::isValidPort(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

const std::vector<int>& PortSelector::commonPorts() {
    static const std::vector<int> ports{protocol::kDefaultPort, 8080, 9090, 3000, 5000, 8000, 8888, 10000};
    return ports;
}

// Matches by substring in the order of commonPorts(), up to kMaxSuggestions. Empty text matches
// everything and so yields the first four entries: the default port, 8080, 9090 and 3000.
std::vector<int> PortSelector::suggestionsFor(const QString& text) {
    std::vector<int> result;
    for (int port : commonPorts()) {
        if (static_cast<int>(result.size()) == kMaxSuggestions) {
            break;
        }
        if (text.isEmpty() || QString::number(port).contains(text)) {
            result.push_back(port);
        }
    }
    // A valid typed port goes to the front unless it is already listed. The comparison is by
    // number: "08080" is contained in no listed port, but it parses to 8080 and is offered as
    // that. Typing "9090" finds the listed 9090 and adds no duplicate.
    if (const auto typed = parsePort(text); typed && std::find(result.begin(), result.end(), *typed) == result.end()) {
        result.insert(result.begin(), *typed);
        // Four matches plus the typed port make five, so the last match gives way.
        if (static_cast<int>(result.size()) > kMaxSuggestions) {
            result.resize(kMaxSuggestions);
        }
    }
    return result;
}

PortSelector::PortSelector(int port, bool enabled, ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc,
                           QWidget* parent)
    : QWidget(parent),
      _port(port),
      _serverBloc(serverBloc),
      _settingsBloc(settingsBloc),
      _commitTimer(new QTimer(this)),
      _suggestions(suggestionsFor(QString())) {
    setObjectName(QStringLiteral("portSelector"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(4);

    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("portLabel"));
    _label->setProperty("sopRole", QStringLiteral("muted"));
    _label->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium, 600));
    // The label's text must not influence its width: _elideLabel() cuts the text to that width,
    // and a text-dependent width would feed back into the layout.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_label);

    auto* line = new QHBoxLayout();
    line->setSpacing(10);
    auto* tag = new QLabel(keystal::MaterialIcons::text(keystal::MaterialIcons::tag), this);
    tag->setProperty("sopRole", QStringLiteral("icon"));
    tag->setFont(keystal::MaterialIcons::font(22));
    tag->setFixedSize(22, 22);
    line->addWidget(tag);

    _controller = new QLineEdit(QString::number(port), this);
    _controller->setObjectName(QStringLiteral("portField"));
    _controller->setProperty("sopRole", QStringLiteral("port"));
    _controller->setFont(keystal::AppTheme::font(keystal::TextStyle::titleMedium, 500));
    _controller->setMaxLength(5);
    // The pattern also accepts an empty field, because returnPressed is emitted only for
    // acceptable input and Enter has to work there too. The range is left to parsePort().
    _controller->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), _controller));
    _controller->setInputMethodHints(Qt::ImhDigitsOnly);
    _controller->setFrame(false);
    _controller->setEnabled(enabled);
    _controller->installEventFilter(this);
    // textEdited reports the user's edits but not setText(), so setInput() and _selectPort() can
    // replace the text without refiltering the list.
    connect(_controller, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (_controller->hasFocus()) {
            _filterPorts(text);
        }
    });
    // Enter ends editing and releases the focus, which commits like any other focus loss.
    connect(_controller, &QLineEdit::returnPressed, _controller, [this] { _controller->clearFocus(); });
    line->addWidget(_controller, 1);

    auto* arrow = new QLabel(keystal::MaterialIcons::text(keystal::MaterialIcons::keyboardArrowDown), this);
    arrow->setProperty("sopRole", QStringLiteral("icon"));
    arrow->setFont(keystal::MaterialIcons::font(20));
    // Clicks on the arrow pass through to the widget beneath it.
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(arrow);
    layout->addLayout(line);

    _commitTimer->setSingleShot(true);
    _commitTimer->setInterval(kCommitDelayMs);
    // Runs kCommitDelayMs after the focus was lost, unless the field regained it meanwhile: coming
    // back after 100 ms stops the timer, and nothing is committed.
    connect(_commitTimer, &QTimer::timeout, this, [this] {
        _removeOverlay();
        _validateAndSubmit();
    });

    _retranslate();
}

// The list is a child of the window, not of this widget, so it has to be removed here or it would
// outlive the selector. The filter comes off first, so that a focus change during teardown can't
// open a new list.
PortSelector::~PortSelector() {
    _controller->removeEventFilter(this);
    _removeOverlay();
}

bool PortSelector::isCommitPending() const {
    return _commitTimer->isActive();
}

void PortSelector::setInput(int port, bool enabled) {
    // Compares with the last received port, not with the field, so a repeated call with the same
    // port leaves half-typed text alone.
    if (port != _port) {
        _port = port;
        _controller->setText(QString::number(port));
    }
    _controller->setEnabled(enabled);
}

bool PortSelector::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _controller) {
        if (event->type() == QEvent::FocusIn) {
            _onFocusChange(true);
        } else if (event->type() == QEvent::FocusOut) {
            _onFocusChange(false);
        }
    }
    // The base class returns false, so the field still handles its own focus events.
    return QWidget::eventFilter(watched, event);
}

void PortSelector::_onFocusChange(bool hasFocus) {
    if (hasFocus) {
        _commitTimer->stop();
        // _filterPorts() rebuilds only a list that is already open, so opening one takes the
        // _showOverlay() call after it. The suggestions must be current by then, because the list
        // is built from them.
        _filterPorts(_controller->text());
        _showOverlay();
    } else {
        _commitTimer->start();
    }
}

void PortSelector::_filterPorts(const QString& text) {
    _suggestions = suggestionsFor(text);
    if (_overlay) {
        _showOverlay();
    }
}

// Rebuilds the list from scratch each time, which keeps at most one open. raise() puts it above
// its siblings in the window.
void PortSelector::_showOverlay() {
    _removeOverlay();
    _overlay = _createOverlay();
    if (_overlay) {
        _overlay->show();
        _overlay->raise();
    }
}

QWidget* PortSelector::_createOverlay() {
    QWidget* top = window();
    // The list is placed in the surrounding window so that it can extend below this widget. A
    // selector that is itself the window, or isn't visible, gets no list, and _overlay stays null.
    if (top == nullptr || top == this || !isVisible()) {
        return nullptr;
    }
    const auto& theme = keystal::AppTheme::current();
    auto* overlay = new QWidget(top);
    overlay->setObjectName(QStringLiteral("portSuggestions"));
    overlay->setProperty("sopRole", QStringLiteral("overlay"));
    overlay->setAttribute(Qt::WA_StyledBackground);
    auto* shadow = new QGraphicsDropShadowEffect(overlay);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(theme.shadow);
    overlay->setGraphicsEffect(shadow);

    auto* layout = new QVBoxLayout(overlay);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_suggestions.empty()) {
        auto* hint = new QLabel(trKey("port.hint"), overlay);
        hint->setObjectName(QStringLiteral("suggestionHint"));
        hint->setProperty("sopRole", QStringLiteral("muted"));
        hint->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
        hint->setContentsMargins(16, 12, 16, 12);
        layout->addWidget(hint);
    }
    for (std::size_t i = 0; i < _suggestions.size(); ++i) {
        const int port = _suggestions[i];
        auto* item = new QPushButton(QString::number(port), overlay);
        item->setObjectName(QStringLiteral("suggestion_%1").arg(port));
        item->setProperty("sopRole", QStringLiteral("suggestion"));
        item->setProperty("current", port == _port);
        item->setProperty("first", i == 0);
        // A single suggestion is both first and last.
        item->setProperty("last", i + 1 == _suggestions.size());
        item->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium, port == _port ? 600 : 500));
        item->setCursor(Qt::PointingHandCursor);
        // The field keeps the focus until the pick releases it, so the list stays while it is clicked.
        item->setFocusPolicy(Qt::NoFocus);
        connect(item, &QPushButton::clicked, this, [this, port] { _selectPort(port); });
        layout->addWidget(item);
    }
    overlay->setFixedWidth(width());
    overlay->adjustSize();
    // Set before the return because _placeOverlay() works on _overlay; _showOverlay() then stores
    // the same pointer again.
    _overlay = overlay;
    _placeOverlay();
    return overlay;
}

void PortSelector::_placeOverlay() {
    if (_overlay) {
        // Position in window coordinates, as the list is the window's child: 4 units below this
        // widget, so a height of 60 puts it at 64 from the widget's top.
        _overlay->move(mapTo(window(), QPoint(0, height() + 4)));
    }
}

void PortSelector::_removeOverlay() {
    if (_overlay) {
        _overlay->hide();
        // Deletion waits for the event loop, because a pick arrives here from the clicked signal
        // of a button inside the list, which must survive its own signal. _overlay is a QPointer
        // and turns null by itself if the window deletes the list first.
        _overlay->deleteLater();
        _overlay = nullptr;
    }
}

void PortSelector::_selectPort(int port) {
    // The text must be in place before the focus goes: clearFocus() starts the commit timer, which
    // later reads the field and would otherwise find the typed fragment.
    _controller->setText(QString::number(port));
    _removeOverlay();
    _controller->clearFocus();
    _changePort(port);
}

// Leaves _port alone; it follows when setInput() brings the new port back.
void PortSelector::_changePort(int port) {
    _settingsBloc.add(OnChangePort{port});
    _serverBloc.add(OnSetPort{port});
}

void PortSelector::_validateAndSubmit() {
    if (const auto port = parsePort(_controller->text())) {
        // Leaving the field with the port unchanged sends nothing.
        if (*port != _port) {
            _changePort(*port);
        }
        return;
    }
    _controller->setText(QString::number(_port));
}

void PortSelector::_retranslate() {
    _labelText = trKey("info.port") + QStringLiteral(" (") + trKey("port.range") + QStringLiteral(")");
    // _labelText keeps the full text, so a wider row can show again what a narrow one cut off.
    _elideLabel();
    _controller->setPlaceholderText(trKey("port.hint"));
}

void PortSelector::_elideLabel() {
    // One line, cut with an ellipsis when the translation is too long for the column.
    const int available = _label->width() > 0 ? _label->width() : width();
    _label->setText(_label->fontMetrics().elidedText(_labelText, Qt::ElideRight, available));
}

void PortSelector::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _elideLabel();
}

void PortSelector::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

}  // namespace sopora
