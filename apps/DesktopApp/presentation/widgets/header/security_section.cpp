/*
 * Lays out two switches, a row of chips for the grace period and two rows that open dialogs,
 * without keeping a copy of any setting. A click only passes the wish on to a service; the
 * service's signal then calls _render, which reads the values back and puts them on the switches
 * and chips. Texts go their own way through _retranslate. Both methods need the widgets to exist,
 * so the constructor calls them after everything is built.
 */
#include "presentation/widgets/header/security_section.hpp"

#include "core/detached.hpp"
#include "keystal/services/key_translator.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/common/toggle_switch.hpp"
#include "presentation/widgets/dialogs/mqtt_link_dialog.hpp"
#include "presentation/widgets/dialogs/trusted_phones_dialog.hpp"
#include "presentation/widgets/header/settings_parts.hpp"
#include "presentation/widgets/header/settings_popup.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace sopora {

using namespace settings_parts;

namespace {

// `text` in small muted letters beside `toggle`.
QWidget* switchRow(QLabel* text, ToggleSwitch* toggle, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both widgets come in with another parent and are moved into the row, which owns them from
    // then on.
    text->setParent(row);
    text->setProperty("sopRole", QStringLiteral("muted"));
    text->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall));
    text->setWordWrap(true);
    // The text takes all the spare width and wraps, while the switch keeps its own size at the end
    // of the row.
    layout->addWidget(text, 1);
    toggle->setParent(row);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

// The services are held by reference and must outlive the section. `standalone` is read only
// during construction, so a section does not follow a later change of mode.
SecuritySection::SecuritySection(SecurityService& security, PowerGate& powerGate, MqttLinkService& mqttLink,
                                 bool standalone, const keystal::LocalizationLayer* localization, QWidget* parent)
    : QWidget(parent), _security(security), _powerGate(powerGate), _localization(localization) {
    setObjectName(QStringLiteral("securitySection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    _title = new QLabel(this);
    layout->addWidget(sectionTitle(keystal::MaterialIcons::security, _title, this));

    _trustedOnlyText = new QLabel(this);
    _trustedOnlySwitch = new ToggleSwitch(this);
    _trustedOnlySwitch->setObjectName(QStringLiteral("trustedOnlySwitch"));
    // The lambda captures the service and not the section, so the started call does not depend on
    // the popup staying open. The switch's final position comes from _render once the service
    // reports a change.
    connect(_trustedOnlySwitch, &ToggleSwitch::clicked, this,
            [&security](bool on) { startDetached(security.setRequireTrusted(on)); });
    layout->addWidget(switchRow(_trustedOnlyText, _trustedOnlySwitch, this));

    _testModeText = new QLabel(this);
    _testModeSwitch = new ToggleSwitch(this);
    _testModeSwitch->setObjectName(QStringLiteral("testModeSwitch"));
    connect(_testModeSwitch, &ToggleSwitch::clicked, this,
            [&security](bool on) { startDetached(security.setTestMode(on)); });
    layout->addWidget(switchRow(_testModeText, _testModeSwitch, this));
    // One signal serves both switches, since _render reads every value anew.
    connect(&security, &SecurityService::changed, this, &SecuritySection::_render);

    // This appends to the layout, so the place of the call decides that the chips stand between
    // the switches and the dialog rows.
    _buildGracePeriod(standalone);

    // Made without a parent, because linkRow puts the label into its button, which then owns it.
    _trustedPhonesTitle = new QLabel();
    QPushButton* trustedPhones = linkRow(keystal::MaterialIcons::phoneIphone, _trustedPhonesTitle, this);
    trustedPhones->setObjectName(QStringLiteral("trustedPhonesButton"));
    // window() is asked at the click and not during construction, when the section may not yet be
    // in its final window.
    connect(trustedPhones, &QPushButton::clicked, this,
            [this] { startDetached(showTrustedPhonesDialog(window(), _security)); });
    layout->addWidget(trustedPhones);
    // The same kind of row as the trusted phones: it opens the MQTT link's dialog.
    _mqttTitle = new QLabel();
    QPushButton* mqttButton = linkRow(keystal::MaterialIcons::dns, _mqttTitle, this);
    mqttButton->setObjectName(QStringLiteral("mqttLinkButton"));
    // The link service is not kept as a member. The lambda refers to the service itself, so it too
    // has to outlive the section.
    connect(mqttButton, &QPushButton::clicked, this,
            [this, &mqttLink] { startDetached(showMqttLinkDialog(window(), mqttLink)); });
    layout->addWidget(mqttButton);

    _retranslate();
    _render();
}

// Relies on the constructor having installed a QVBoxLayout already; the cast does not check it.
void SecuritySection::_buildGracePeriod(bool standalone) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    _graceTitle = new QLabel(this);
    _graceTitle->setProperty("sopRole", QStringLiteral("muted"));
    _graceTitle->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall));
    _graceTitle->setWordWrap(true);
    layout->addWidget(_graceTitle);
    auto* chips = new QHBoxLayout();
    chips->setSpacing(SettingsPopup::kChipSpacing);
    const QFont small = keystal::AppTheme::font(keystal::TextStyle::bodySmall);
    // Makes one chip per choice and files it under its number of seconds, the key by which _render
    // and _retranslate find it again. A choice of 30 would give the object name graceChip_30.
    for (const int seconds : PowerGate::kGracePeriodChoices) {
        auto* chip = new QPushButton(this);
        chip->setObjectName(QStringLiteral("graceChip_%1").arg(seconds));
        // Borrows the look of the language chips, including their disabled look, from the style
        // sheet that SettingsPopup sets on itself and so on its children.
        chip->setProperty("languageChip", true);
        chip->setFont(small);
        chip->setFixedHeight(28);
        chip->setCursor(Qt::PointingHandCursor);
        // `seconds` is captured by value, as each chip needs its own number. The chip does not
        // mark itself; gracePeriodChanged leads to _render for that.
        connect(chip, &QPushButton::clicked, this, [this, seconds] { _powerGate.setGracePeriodSeconds(seconds); });
        chips->addWidget(chip, 1);
        _graceChips.insert(seconds, chip);
    }
    layout->addLayout(chips);
    connect(&_powerGate, &PowerGate::gracePeriodChanged, this, &SecuritySection::_render);
    // Outside standalone mode _graceHint stays null, and _retranslate checks for that.
    if (!standalone) {
        return;
    }
    // The wait is the embedded server's: its choice is shown but cannot be changed here.
    for (QPushButton* chip : std::as_const(_graceChips)) {
        chip->setEnabled(false);
        chip->setCursor(Qt::ArrowCursor);
    }
    _graceHint = new QLabel(this);
    _graceHint->setObjectName(QStringLiteral("graceStandaloneHint"));
    _graceHint->setProperty("sopRole", QStringLiteral("muted"));
    _graceHint->setFont(keystal::AppTheme::font(keystal::TextStyle::labelSmall));
    _graceHint->setWordWrap(true);
    layout->addWidget(_graceHint);
}

// Reads all values from the services each time instead of taking them from the signal, so it can
// be called at any moment once the widgets exist.
void SecuritySection::_render() {
    _trustedOnlySwitch->setChecked(_security.requireTrusted());
    _testModeSwitch->setChecked(_security.testMode());
    const int current = _powerGate.gracePeriodSeconds();
    // Exactly the chip whose key equals the held value is marked: with 30 held, the chip filed
    // under 30 becomes current and the others lose the mark. A value that is not among the choices
    // leaves every chip unmarked.
    for (auto it = _graceChips.cbegin(); it != _graceChips.cend(); ++it) {
        QPushButton* chip = it.value();
        chip->setProperty("current", it.key() == current);
        // Qt does not match style sheet rules again when a dynamic property changes, so without
        // this pair the chip would keep its old look.
        chip->style()->unpolish(chip);
        chip->style()->polish(chip);
    }
}

void SecuritySection::_retranslate() {
    _title->setText(sectionTitleText(_localization, trKey("security.title")));
    _trustedOnlyText->setText(trKey("security.trusted_only"));
    _testModeText->setText(trKey("security.test_mode"));
    _trustedPhonesTitle->setText(trKey("security.trusted_phones"));
    _mqttTitle->setText(trKey("mqtt.open"));
    _graceTitle->setText(trKey("security.grace_period"));
    // Zero seconds gets a wording of its own. Any other key is put as a number into the text's
    // `seconds` placeholder.
    for (auto it = _graceChips.cbegin(); it != _graceChips.cend(); ++it) {
        it.value()->setText(it.key() == 0
                                ? trKey("security.grace_off")
                                : keystal::withNamedArgs(trKey("security.grace_seconds"),
                                                         {{QStringLiteral("seconds"), QString::number(it.key())}}));
    }
    if (_graceHint != nullptr) {
        _graceHint->setText(trKey("security.grace_standalone_hint"));
    }
}

// The values do not depend on the language, so only the texts are filled in again.
void SecuritySection::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

}  // namespace sopora
