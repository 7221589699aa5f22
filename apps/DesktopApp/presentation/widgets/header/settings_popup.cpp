/*
 * Builds a scrolling card of sections and carries the user's choices to the theme callback and the
 * services. The constructor first builds all sections, then connects the signals and fills in
 * style, texts and state. After that each render method redraws one part from its state: the
 * selected theme mode, the current locale or the running check. Switching the automatic start and
 * checking for updates are coroutines that can outlast the popup, so after each wait they make
 * sure that it still exists before they touch a member.
 */
#include "presentation/widgets/header/settings_popup.hpp"

#include "core/app_mode_service.hpp"
#include "core/detached.hpp"
#include "keystal/locales/app_locales.hpp"
#include "keystal/services/key_translator.hpp"
#include "keystal/services/localization_layer.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/common/busy_spinner.hpp"
#include "presentation/widgets/common/toggle_switch.hpp"
#include "presentation/widgets/header/security_section.hpp"
#include "presentation/widgets/header/settings_parts.hpp"
#include "presentation/widgets/header/update_result.hpp"
#include "services/auto_start_service.hpp"
#include "services/update_service.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace sopora {

using namespace settings_parts;

namespace {

// Stands above and below each divider, so two sections are 12 + 1 + 12 = 25 pixels apart.
constexpr int kDividerSpace = 12;

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("sopRole", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

// Only makes the effect; it shows once the caller passes it to setGraphicsEffect.
QGraphicsDropShadowEffect* softShadow(QWidget* owner, qreal blur, qreal offset) {
    auto* shadow = new QGraphicsDropShadowEffect(owner);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset);
    shadow->setColor(QColor(0, 0, 0, 40));
    return shadow;
}

}  // namespace

// The theme switch's track. The raised option's surface is a thumb painted here that slides from one option to
// the other over 200 ms, and fades away while the mode follows the system.
class ThemePill : public QWidget {
public:
    static constexpr int kSlideMs = 200;

    explicit ThemePill(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("themePill"));
        _slide.setDuration(kSlideMs);
        _slide.setEasingCurve(QEasingCurve::OutCubic);
        // Position and opacity travel together in one point, so a single animation moves and fades
        // the thumb at once. Each step stores the point and asks for a repaint.
        connect(&_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            _thumb = value.toPointF();
            update();
        });
    }

    // The pill only reads the options' geometry. Until both are set, paintEvent draws the bare
    // track.
    void setOptions(QWidget* first, QWidget* second) {
        _first = first;
        _second = second;
    }

    // `index` 0 or 1 raises that option, -1 none.
    void setRaised(int index, bool animate) {
        // With no option raised, x stays where it is and only the opacity goes to 0, so the thumb
        // fades on the spot: from (1, 1) the target is (1, 0). Raising option 0 after that goes
        // from (1, 0) to (0, 1), sliding and fading in together.
        const QPointF target(index < 0 ? _thumb.x() : index, index < 0 ? 0.0 : 1.0);
        // A slide still running would otherwise go on and overwrite a thumb that is set directly
        // below.
        _slide.stop();
        if (!animate) {
            _thumb = target;
            update();
            return;
        }
        // Starts from where the thumb is now and not from the last target, so a second pick during
        // a slide does not make it jump.
        _slide.setStartValue(_thumb);
        _slide.setEndValue(target);
        _slide.start();
    }

protected:
    // Paints the track and then the thumb. The options are child widgets and are painted
    // afterwards, so their glyphs lie on top of the thumb; their own backgrounds are transparent
    // in the popup's style sheet.
    void paintEvent(QPaintEvent*) override {
        const keystal::ThemeData& theme = keystal::AppTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.surfaceContainer);
        const QRectF track(rect());
        // A radius of half the height gives fully round ends.
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        if (_first == nullptr || _second == nullptr || _thumb.y() <= 0.0) {
            return;
        }
        const QRectF from(_first->geometry());
        const QRectF to(_second->geometry());
        const qreal t = _thumb.x();
        // Places the thumb between the two options by the share t. With 34 pixel wide options, a
        // margin of 3 and a gap of 2, they start at x = 3 and x = 39, so t = 0.5 gives 21. The sum
        // also holds if the second option lies to the left of the first.
        const QRectF thumb(from.x() + (to.x() - from.x()) * t, from.y(), from.width(), from.height());
        // Applies to everything drawn from here on, so the shadow and the surface fade together.
        painter.setOpacity(_thumb.y());
        painter.setBrush(QColor(0, 0, 0, theme.dark ? 70 : 30));  // a soft shadow under the thumb
        painter.drawRoundedRect(thumb.translated(0, 1), 12, 12);
        painter.setBrush(theme.surface);
        painter.drawRoundedRect(thumb, 12, 12);
    }

private:
    QVariantAnimation _slide;
    QWidget* _first = nullptr;
    QWidget* _second = nullptr;
    QPointF _thumb{0.0, 0.0};  // x: position from the first option to the second; y: opacity
};

// The bundle of services is copied, but what it refers to must outlive the popup. Whether the
// application is standalone is asked once, here, and decides for the popup's whole life which
// sections it has.
SettingsPopup::SettingsPopup(ThemeMode themeMode, ThemeChanged onThemeChanged, HeaderServices services, QWidget* parent)
    : QWidget(parent),
      _onThemeChanged(std::move(onThemeChanged)),
      _services(services),
      _selectedThemeMode(themeMode),
      _isStandalone(services.appMode.isStandalone()) {
    setObjectName(QStringLiteral("settingsPopup"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kWidth);
    setGraphicsEffect(softShadow(this, 24, 4));
    // Has to come before the sections are built, because the switch takes its first position from
    // it. Outside standalone mode the service is not asked.
    _guiAutoStart = _isStandalone && _services.autoStart.guiAutoStartEnabled();

    // The sections scroll inside the popup when the window is too low to show them all at once.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the scroll area's size hint follow its content, so that the popup can ask for the
    // height its sections need.
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the background filling on. Content and viewport stay
    // unfilled so that the popup's own rounded surface shows through.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);
    // The order in this list is the order on the screen, and the builders run in the same order.
    std::vector<QWidget*> sections{_buildThemeSection(), _buildLanguageSection()};
    if (_isStandalone) {
        sections.push_back(_buildGuiAutoStartSection());
    }
    // This section handles its own signals and language changes, so nothing of it has to be kept
    // here.
    sections.push_back(new SecuritySection(_services.security, _services.powerGate, _services.mqttLink, _isStandalone,
                                           _services.localization, this));
    sections.push_back(_buildUpdateSection());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // Dividers stand only between sections: the five of standalone mode get four, the four of
        // the other mode get three.
        if (i > 0) {
            layout->addSpacing(kDividerSpace);
            layout->addWidget(divider(this));
            layout->addSpacing(kDividerSpace);
        }
        layout->addWidget(sections[i]);
    }

    if (_services.localization != nullptr) {
        connect(_services.localization, &keystal::LocalizationLayer::localeChanged, this,
                &SettingsPopup::_renderLanguage);
    }
    // The style sheet holds the colours as fixed values, so it has to be written again whenever
    // the theme changes.
    connect(&keystal::ThemeNotifier::instance(), &keystal::ThemeNotifier::changed, this, &SettingsPopup::_applyStyle);
    // From here on the widgets of all sections must exist, since the methods below use them
    // directly.
    _applyStyle();
    _retranslate();
    _renderTheme();
    _renderLanguage();
    _renderUpdateTile();
}

QWidget* SettingsPopup::_buildThemeSection() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("themeSection"));
    _themeTitle = new QLabel(section);
    QWidget* row = sectionTitle(keystal::MaterialIcons::palette, _themeTitle, section);
    auto* pill = new ThemePill(row);
    _pill = pill;
    auto* pillLayout = new QHBoxLayout(pill);
    pillLayout->setContentsMargins(3, 3, 3, 3);
    pillLayout->setSpacing(2);
    _lightOption = _buildThemeOption(ThemeMode::light, pill);
    _darkOption = _buildThemeOption(ThemeMode::dark, pill);
    pillLayout->addWidget(_lightOption);
    pillLayout->addWidget(_darkOption);
    pill->setOptions(_lightOption, _darkOption);
    // Added behind the stretch that sectionTitle leaves at the end of its row, which puts the
    // switch at the right edge.
    row->layout()->addWidget(pill);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    return section;
}

// The options carry no surface of their own. They only show a glyph, whose colour follows the
// `raised` property, while the pill below them paints the raised surface.
QToolButton* SettingsPopup::_buildThemeOption(ThemeMode mode, QWidget* parent) {
    auto* option = new QToolButton(parent);
    option->setObjectName(mode == ThemeMode::light ? QStringLiteral("themeOptionLight")
                                                   : QStringLiteral("themeOptionDark"));
    option->setProperty("themeOption", true);
    option->setText(keystal::MaterialIcons::text(mode == ThemeMode::light ? keystal::MaterialIcons::lightMode
                                                                          : keystal::MaterialIcons::darkMode));
    option->setFont(keystal::MaterialIcons::font(16));
    option->setFixedSize(34, 26);
    option->setCursor(Qt::PointingHandCursor);
    connect(option, &QToolButton::clicked, this, [this, mode] { _selectTheme(mode); });
    return option;
}

// The pick is stored and shown before the callback runs, so the switch reacts whatever the
// callback does. An empty callback is allowed and skipped.
void SettingsPopup::_selectTheme(ThemeMode mode) {
    _selectedThemeMode = mode;
    _renderTheme();
    if (_onThemeChanged) {
        _onThemeChanged(mode);
    }
}

void SettingsPopup::_renderTheme() {
    // While the mode follows the system, neither option is raised.
    const int raisedIndex = _selectedThemeMode == ThemeMode::light ? 0 : _selectedThemeMode == ThemeMode::dark ? 1 : -1;
    _lightOption->setProperty("raised", raisedIndex == 0);
    _darkOption->setProperty("raised", raisedIndex == 1);
    // The colour rule depends on the property just set, and Qt applies it only after the button
    // has been polished again.
    for (QToolButton* option : {_lightOption, _darkOption}) {
        option->style()->unpolish(option);
        option->style()->polish(option);
    }
    // The first rendering shows the state at once; a pick slides.
    _pill->setRaised(raisedIndex, isVisible());
}

QWidget* SettingsPopup::_buildLanguageSection() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("languageSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    _languageTitle = new QLabel(section);
    layout->addWidget(sectionTitle(keystal::MaterialIcons::language, _languageTitle, section));

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(kChipSpacing);
    grid->setVerticalSpacing(kChipSpacing);
    // Takes the padding on both sides and the gaps between the chips off the popup's width and
    // shares out the rest; n chips in a row have n - 1 gaps. The result is cut to whole pixels, so
    // a row may end a few pixels short of the edge.
    const int chipWidth = (kWidth - 2 * kPadding - (kChipsPerRow - 1) * kChipSpacing) / kChipsPerRow;
    // Keeps the chips 2.5 times as wide as high: a width of 100 would give a height of 40.
    const int chipHeight = qRound(chipWidth / 2.5);
    const QFont small = keystal::AppTheme::font(keystal::TextStyle::bodySmall);
    int index = 0;
    for (const keystal::AppLocales::Entry& entry : keystal::AppLocales::entries()) {
        auto* chip = new QPushButton(section);
        chip->setObjectName(QStringLiteral("languageChip_") + entry.key);
        chip->setProperty("languageChip", true);
        chip->setFixedSize(chipWidth, chipHeight);
        chip->setFont(small);
        // The 8 pixels are the style sheet's padding of 4 on each side. A name that is too long is
        // cut with an ellipsis, and the tooltip shows it in full.
        chip->setText(QFontMetrics(small).elidedText(entry.name, Qt::ElideRight, chipWidth - 8));
        chip->setToolTip(entry.name);
        chip->setCursor(Qt::PointingHandCursor);
        // A copy for the lambda, so that a click does not depend on the loop's entry.
        const keystal::Locale locale = entry.locale;
        connect(chip, &QPushButton::clicked, this, [this, locale] {
            // Without a localisation layer a click does nothing. With one, the chip is not marked
            // here; localeChanged calls _renderLanguage, so the mark follows the layer.
            if (_services.localization != nullptr) {
                _services.localization->setLocale(locale);
            }
        });
        // Fills the grid row by row. With three chips in a row, index 4 would land in row 1,
        // column 1, counted from zero.
        grid->addWidget(chip, index / kChipsPerRow, index % kChipsPerRow);
        _chips.insert(entry.key, chip);
        ++index;
    }
    layout->addLayout(grid);
    return section;
}

// Finds the chip by the key of the current locale, or takes English when there is no localisation
// layer, and marks it by property and font weight.
void SettingsPopup::_renderLanguage() {
    const QString current = _services.localization != nullptr
                                ? keystal::AppLocales::keyByLocale(_services.localization->currentLocale())
                                : QStringLiteral("english");
    for (auto it = _chips.cbegin(); it != _chips.cend(); ++it) {
        QPushButton* chip = it.value();
        const bool isCurrent = it.key() == current;
        chip->setProperty("current", isCurrent);
        QFont font = chip->font();
        font.setWeight(isCurrent ? QFont::DemiBold : QFont::Normal);
        chip->setFont(font);
        // Makes the style sheet's rules for `current` take effect, as a changed property alone
        // does not.
        chip->style()->unpolish(chip);
        chip->style()->polish(chip);
    }
}

// Called in standalone mode only. Otherwise _openOnLogin stays null, which _retranslate checks
// for.
QWidget* SettingsPopup::_buildGuiAutoStartSection() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("autoStartSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // A fixed text in every language.
    layout->addWidget(sectionTitle(keystal::MaterialIcons::launch, new QLabel(QStringLiteral("STARTUP")), section));
    auto* row = new QHBoxLayout();
    _openOnLogin = new QLabel(section);
    _openOnLogin->setProperty("sopRole", QStringLiteral("muted"));
    _openOnLogin->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall));
    _openOnLogin->setWordWrap(true);
    row->addWidget(_openOnLogin, 1);
    _autoStartSwitch = new ToggleSwitch(section);
    _autoStartSwitch->setObjectName(QStringLiteral("guiAutoStartSwitch"));
    _autoStartSwitch->setChecked(_guiAutoStart);
    // Starts the change without waiting for it; _setGuiAutoStart sets the switch again once the
    // service is done.
    connect(_autoStartSwitch, &ToggleSwitch::clicked, this, [this](bool on) { startDetached(_setGuiAutoStart(on)); });
    row->addWidget(_autoStartSwitch);
    layout->addLayout(row);
    return section;
}

QCoro::Task<void> SettingsPopup::_setGuiAutoStart(bool on) {
    AutoStartService& autoStart = _services.autoStart;
    // Turns null by itself when the popup is destroyed, so it can be checked after the wait, when
    // `this` may no longer be valid.
    const QPointer<QObject> self(this);
    if (on) {
        co_await autoStart.enableGuiAutoStart();
    } else {
        co_await autoStart.disableGuiAutoStart();
    }
    // No member may be used between the wait and this check, as the popup may have been closed in
    // the meantime.
    ensureAlive(self);
    // What the service reports wins, so a change that failed leaves the switch where it was.
    _guiAutoStart = autoStart.guiAutoStartEnabled();
    _autoStartSwitch->setChecked(_guiAutoStart);
}

// The section is the button itself, without a widget around it. Chevron and spinner share its
// right end, and _renderUpdateTile shows one of them at a time.
QWidget* SettingsPopup::_buildUpdateSection() {
    _updateTile = new QPushButton(this);
    _updateTile->setObjectName(QStringLiteral("updateTile"));
    _updateTile->setCursor(Qt::PointingHandCursor);
    _updateTile->setFixedHeight(40);
    auto* layout = new QHBoxLayout(_updateTile);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(keystal::MaterialIcons::update, _updateTile));
    _updateTitle = new QLabel(_updateTile);
    _updateTitle->setFont(semiBold());
    // The labels, icons and spinner let the mouse through so that the whole tile can be clicked.
    _updateTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(_updateTitle, 1);
    _chevron = iconLabel(keystal::MaterialIcons::chevronRight, _updateTile);
    _chevron->setObjectName(QStringLiteral("updateChevron"));
    layout->addWidget(_chevron);
    _spinner = new BusySpinner(16, _updateTile);
    _spinner->setObjectName(QStringLiteral("updateSpinner"));
    _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(_spinner);
    connect(_updateTile, &QPushButton::clicked, this, [this] {
        if (!_checking) {
            startDetached(_checkForUpdates());
        }
    });
    return _updateTile;
}

// Derives chevron, spinner and clickability from _checking alone, so it has to be called after
// each change of that flag.
void SettingsPopup::_renderUpdateTile() {
    _chevron->setVisible(!_checking);
    _spinner->setVisible(_checking);
    // Not clickable while a check runs.
    _updateTile->setEnabled(!_checking);
}

// Runs one check from the click to the closed result. The two flags cover its two halves,
// _checking the request and _resultOpen the time the result is shown, and while either is set a
// further call ends at once. The tile can be clicked again while the result is open, but that
// starts no second check.
QCoro::Task<void> SettingsPopup::_checkForUpdates() {
    if (_resultOpen || _checking) {
        co_return;
    }
    // Taken before the first wait, so that the call below does not reach the service through the
    // popup.
    UpdateService& updates = _services.updates;
    const QPointer<QObject> self(this);
    // Set before the first wait, so a call that comes in while this one is suspended already sees
    // it.
    _checking = true;
    _renderUpdateTile();
    const std::optional<UpdateInfo> info = co_await updates.checkForUpdates();
    // Closed while the check ran: nothing is shown.
    ensureAlive(self);
    // One flag is cleared and the other set without a wait between them, so no second check can
    // slip in.
    _checking = false;
    _resultOpen = true;
    _renderUpdateTile();
    // The result is passed on as it came, even when it is empty; showUpdateResult gets the current
    // version as well.
    co_await showUpdateResult(window(), info, updates.currentVersion(), _services.logger);
    // The popup may also have been closed while the result was shown, and then the flag no longer
    // exists.
    ensureAlive(self);
    _resultOpen = false;
}

// Covers the texts of this class only. The language chips keep their names and the "STARTUP" title
// its fixed text.
void SettingsPopup::_retranslate() {
    _themeTitle->setText(sectionTitleText(_services.localization, trKey("settings.theme")));
    _languageTitle->setText(sectionTitleText(_services.localization, trKey("settings.language")));
    if (_openOnLogin != nullptr) {
        _openOnLogin->setText(trKey("settings.open_on_login"));
    }
    _updateTitle->setText(trKey("header.updates"));
}

// Language changes reach the popup in two ways: this event renews the texts, while localeChanged
// moves the mark on the language chips.
void SettingsPopup::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

// Styles the whole popup, including the chips and the trusted phones row inside SecuritySection.
// The order of the rules matters: the hover rule for chips weighs as much as the one for the
// current chip and stands after it, so its thinner border wins under the mouse. The disabled rules
// serve the grace period chips, which are locked in standalone mode. A number such as %7 may occur
// several times and gets the same colour everywhere.
void SettingsPopup::_applyStyle() {
    const keystal::ThemeData& t = keystal::AppTheme::current();
    using keystal::cssColor;
    setStyleSheet(QStringLiteral(R"(
#settingsPopup { background: %1; border-radius: 16px; }
QScrollArea#settingsScroll, QWidget#settingsContent { background: transparent; border: none; }
QToolButton[themeOption="true"] { color: %3; background: transparent; border: none; border-radius: 12px; }
QToolButton[themeOption="true"][raised="true"] { color: %4; }
QPushButton[languageChip="true"] { color: %5; background: %2; border: none; border-radius: 8px; padding: 0px 4px; }
QPushButton[languageChip="true"][current="true"] { color: %4; background: %6; border: 1.5px solid %4; }
QPushButton[languageChip="true"]:hover { border: 1px solid %7; }
QPushButton[languageChip="true"]:disabled { color: %3; background: transparent; border: 1px solid %7; }
QPushButton[languageChip="true"][current="true"]:disabled { color: %3; background: %2; border: 1px solid %3; }
QPushButton#updateTile { background: transparent; border: none; border-radius: 8px; text-align: left; }
QPushButton#updateTile:hover { background: %2; }
QPushButton#trustedPhonesButton { background: %2; border: none; border-radius: 8px; text-align: left; }
QPushButton#trustedPhonesButton:hover { border: 1px solid %7; }
)")
                      .arg(cssColor(t.surface), cssColor(t.surfaceContainer), cssColor(t.onSurfaceVariant),
                           cssColor(t.primary), cssColor(t.onSurface), cssColor(keystal::withOpacity(t.primary, 0.10)),
                           cssColor(t.outlineVariant)));
}

}  // namespace sopora
