/*
 * Builds the settings form of the MQTT link and puts it on the shared dialog frame. What the user
 * typed lives only in the widgets: values() and password() read them afresh for the layout, the
 * test and the save. _render() decides which optional rows show and has the dialog fitted again
 * when they change. A test tries the values without saving them; the save button asks problem()
 * first, then hands values and password to the service. Both answers arrive through callbacks,
 * which check that their widgets still exist before touching them.
 */
#include "presentation/widgets/dialogs/mqtt_link_dialog.hpp"

#include "keystal/services/key_translator.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/common/toggle_switch.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "services/mqtt_link_service.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QVBoxLayout>

namespace sopora {

namespace {

// A key chosen at run time (a status, a settings problem).
QString trText(const QString& key) {
    // The UTF-8 bytes are a temporary that lives until the end of this statement, which covers the
    // call that reads them.
    return trKey(key.toUtf8().constData());
}

QString statusKey(MqttLinkStatus status) {
    switch (status) {
        case MqttLinkStatus::off:
            return QStringLiteral("mqtt.status_off");
        case MqttLinkStatus::connecting:
            return QStringLiteral("mqtt.status_connecting");
        case MqttLinkStatus::connected:
            return QStringLiteral("mqtt.status_connected");
        case MqttLinkStatus::retrying:
            return QStringLiteral("mqtt.status_retrying");
        case MqttLinkStatus::refusedCredentials:
            return QStringLiteral("mqtt.status_refused_credentials");
        case MqttLinkStatus::refusedCertificate:
            return QStringLiteral("mqtt.status_refused_certificate");
        // Shares the return below the switch, which also catches a value outside the enum. Without
        // a default, the compiler can warn when a status is added.
        case MqttLinkStatus::failed:
            break;
    }
    return QStringLiteral("mqtt.status_failed");
}

// A status in the user's language, with the English detail where there is one.
QString statusText(MqttLinkStatus status, const QString& detail) {
    const QString text = trText(statusKey(status));
    // With the detail "timed out" the status X reads "X (timed out)"; without a detail no empty
    // brackets appear.
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("sopRole", QStringLiteral("muted"));
    label->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall));
    return label;
}

QLineEdit* field(const QString& objectName, const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
    edit->setClearButtonEnabled(false);
    return edit;
}

// The form itself, used as the dialog's content. The widgets are its children, so the raw pointers
// hold as long as it lives. Problems, test results and the link's status share one text line,
// `_result`.
class MqttLinkView : public QWidget {
public:
    explicit MqttLinkView(MqttLinkService& link) : _link(link) {
        setObjectName(QStringLiteral("mqttLinkView"));
        // A copy taken once: settings changed elsewhere while the form is open don't reach the
        // fields.
        const MqttSettings stored = link.settings();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);

        auto* enabledRow = new QHBoxLayout();
        QLabel* enabledText = caption(trKey("mqtt.enabled"), this);
        enabledText->setWordWrap(true);
        enabledRow->addWidget(enabledText, 1);
        _enabled = new ToggleSwitch(this);
        _enabled->setObjectName(QStringLiteral("mqttEnabledSwitch"));
        _enabled->setChecked(stored.enabled);
        enabledRow->addWidget(_enabled, 0, Qt::AlignVCenter);
        layout->addLayout(enabledRow);

        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(4);
        _host = field(QStringLiteral("mqttHost"), stored.host, this);
        _host->setPlaceholderText(QStringLiteral("homeassistant.local"));
        _port = new QSpinBox(this);
        _port->setObjectName(QStringLiteral("mqttPort"));
        _port->setRange(1, 65535);
        _port->setValue(stored.port);
        // The broker and its port on one row: the dialog must fit the window.
        auto* brokerRow = new QHBoxLayout();
        brokerRow->setSpacing(6);
        brokerRow->addWidget(_host, 1);
        brokerRow->addWidget(caption(trKey("mqtt.port"), this));
        brokerRow->addWidget(_port);
        grid->addWidget(caption(trKey("mqtt.host"), this), 0, 0);
        grid->addLayout(brokerRow, 0, 1);
        _user = field(QStringLiteral("mqttUser"), stored.user, this);
        grid->addWidget(caption(trKey("mqtt.user"), this), 1, 0);
        grid->addWidget(_user, 1, 1);
        _password = field(QStringLiteral("mqttPassword"), QString(), this);
        _password->setEchoMode(QLineEdit::Password);
        _password->setPlaceholderText(trKey("mqtt.password_hint"));
        _password->setToolTip(trKey("mqtt.password_hint"));
        grid->addWidget(caption(trKey("mqtt.password"), this), 2, 0);
        grid->addWidget(_password, 2, 1);
        _deviceName = field(QStringLiteral("mqttDeviceName"), stored.deviceName, this);
        // Only a placeholder: a name left empty is read by values() as empty, not as the default
        // shown here.
        _deviceName->setPlaceholderText(link.defaultDeviceName());
        grid->addWidget(caption(trKey("mqtt.device_name"), this), 3, 0);
        grid->addWidget(_deviceName, 3, 1);
        _discoveryPrefix = field(QStringLiteral("mqttDiscoveryPrefix"), stored.discoveryPrefix, this);
        _discoveryPrefix->setPlaceholderText(QString::fromLatin1(MqttSettings::kDefaultDiscoveryPrefix));
        grid->addWidget(caption(trKey("mqtt.discovery_prefix"), this), 4, 0);
        grid->addWidget(_discoveryPrefix, 4, 1);
        grid->setColumnStretch(1, 1);
        layout->addLayout(grid);

        auto* tlsRow = new QHBoxLayout();
        QLabel* tlsText = caption(trKey("mqtt.tls"), this);
        tlsText->setWordWrap(true);
        tlsRow->addWidget(tlsText, 1);
        _tls = new ToggleSwitch(this);
        _tls->setObjectName(QStringLiteral("mqttTlsSwitch"));
        _tls->setChecked(stored.tls);
        tlsRow->addWidget(_tls, 0, Qt::AlignVCenter);
        layout->addLayout(tlsRow);
        _caFile = field(QStringLiteral("mqttCaFile"), stored.caFile, this);
        _caFile->setPlaceholderText(trKey("mqtt.ca_file_hint"));
        layout->addWidget(_caFile);

        // Asked for only when the line would be plain and leave this PC.
        _plainWhy = caption(trKey("mqtt.plain_why"), this);
        _plainWhy->setObjectName(QStringLiteral("mqttPlainWhy"));
        _plainWhy->setWordWrap(true);
        layout->addWidget(_plainWhy);
        _allowPlain = new QCheckBox(trKey("mqtt.plain_choice"), this);
        _allowPlain->setObjectName(QStringLiteral("mqttAllowPlain"));
        _allowPlain->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall));
        _allowPlain->setChecked(stored.allowPlain);
        layout->addWidget(_allowPlain);

        auto* testRow = new QHBoxLayout();
        _test = new QPushButton(trKey("mqtt.test"), this);
        _test->setObjectName(QStringLiteral("mqttTestButton"));
        _test->setProperty("sopRole", QStringLiteral("text"));
        _test->setCursor(Qt::PointingHandCursor);
        testRow->addWidget(_test, 0, Qt::AlignTop);
        _result = caption(QString(), this);
        _result->setObjectName(QStringLiteral("mqttResult"));
        _result->setWordWrap(true);
        _result->setTextInteractionFlags(Qt::TextSelectableByMouse);
        testRow->addWidget(_result, 1, Qt::AlignVCenter);
        layout->addLayout(testRow);

        // Connected only after the stored values are set and the widgets exist: restoring the TLS
        // switch must not move the stored port, and _render() reads nearly every field.
        connect(_tls, &ToggleSwitch::toggled, this, [this](bool on) {
            // The usual port follows the choice unless the user typed another.
            if (_port->value() == (on ? MqttSettings::kPlainPort : MqttSettings::kTlsPort)) {
                _port->setValue(on ? MqttSettings::kTlsPort : MqttSettings::kPlainPort);
            }
            _render();
        });
        connect(_host, &QLineEdit::textChanged, this, [this] { _render(); });
        connect(_enabled, &ToggleSwitch::toggled, this, [this] { _render(); });
        connect(_test, &QPushButton::clicked, this, [this] { _runTest(); });
        // With `this` as context the connection ends with the view, even if the link lives on.
        connect(&_link, &MqttLinkService::statusChanged, this, [this] { _render(); });
        _render();
    }

    // Reads the form into fresh settings with the outer spaces of each text cut, so " broker "
    // becomes "broker". The password isn't among them; password() gives it separately.
    MqttSettings values() const {
        MqttSettings settings;
        settings.enabled = _enabled->isChecked();
        settings.host = _host->text().trimmed();
        settings.port = _port->value();
        settings.tls = _tls->isChecked();
        settings.caFile = _caFile->text().trimmed();
        settings.user = _user->text().trimmed();
        settings.deviceName = _deviceName->text().trimmed();
        settings.discoveryPrefix = _discoveryPrefix->text().trimmed();
        // Comes last because plainNeedsChoice() judges the fields filled in above. A tick left
        // behind in the hidden box doesn't count: once the choice is no longer needed, it is read
        // as false.
        settings.allowPlain = settings.plainNeedsChoice() && _allowPlain->isChecked();
        return settings;
    }

    // An empty field keeps the stored password; a cleared user name drops it.
    std::optional<QString> password() const {
        // Three outcomes: an empty string without a user name, whatever the password field holds;
        // nullopt when only the password field is empty; otherwise the typed text, untrimmed,
        // since spaces can belong to a password.
        if (_user->text().trimmed().isEmpty()) {
            return QString();
        }
        return _password->text().isEmpty() ? std::nullopt : std::optional(_password->text());
    }

    // The reason the values cannot be saved as they stand; empty when they can.
    QString problem() const {
        const MqttSettings settings = values();
        // Stored settings are always usable ones: also with the link off, a plain line asks for the choice. Only an
        // empty form may be saved as it is.
        if (!settings.enabled && settings.host.isEmpty()) {
            return {};
        }
        const auto key = settings.problem();
        return key ? trText(*key) : QString();
    }

    void showProblem(const QString& text) { _result->setText(text); }

private:
    void _render() {
        const MqttSettings settings = values();
        const bool needsChoice = settings.plainNeedsChoice();
        // The CA file matters only with TLS; without it the room goes to the reason a choice is asked for.
        const bool changed = _caFile->isVisibleTo(this) != settings.tls || _plainWhy->isVisibleTo(this) != needsChoice;
        // The comparison above has to come first, since these calls overwrite the state it looks
        // at. It uses isVisibleTo() because isVisible() is false for every child until the dialog
        // is on screen.
        _caFile->setVisible(settings.tls);
        _plainWhy->setVisible(needsChoice);
        _allowPlain->setVisible(needsChoice);
        if (!_testing && _result->text().isEmpty()) {
            _result->setText(statusText(_link.status(), _link.statusDetail()));
        }
        adjustSize();
        // During construction the view has no parent and is its own window, so no event is sent.
        // Later one is sent only when a row appeared or went, not at each keystroke.
        if (QWidget* top = window(); changed && top != this) {
            // The dialog is fitted to the window when that resizes: a same-size resize fits it to its new height.
            QResizeEvent resize(top->size(), top->size());
            // sendEvent() delivers before it returns, so the event may live on the stack;
            // postEvent() would need one from the heap.
            QCoreApplication::sendEvent(top, &resize);
        }
    }

    void _runTest() {
        MqttSettings settings = values();
        // Checked and tested as if switched on, so the link can be tried before it is enabled.
        // Only this local copy changes, not the switch.
        settings.enabled = true;
        if (const auto key = settings.problem()) {
            _result->setText(trText(*key));
            return;
        }
        // Set only once the check has passed: the callback is what undoes it, so an early return
        // after this point would leave the button disabled.
        _testing = true;
        _test->setEnabled(false);
        _result->setText(trKey("mqtt.testing"));
        // The dialog can be closed while the test runs; the pointer then turns null and the late
        // answer is dropped.
        const QPointer self(this);
        _link.testConnection(settings, password(), [self](const MqttTestResult& result) {
            if (!self) {
                return;
            }
            self->_testing = false;
            self->_test->setEnabled(true);
            self->_result->setText(result.ok ? trKey("mqtt.test_ok") : statusText(result.status, result.detail));
        });
    }

    MqttLinkService& _link;
    ToggleSwitch* _enabled = nullptr;
    QLineEdit* _host = nullptr;
    QSpinBox* _port = nullptr;
    QLineEdit* _user = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _deviceName = nullptr;
    QLineEdit* _discoveryPrefix = nullptr;
    ToggleSwitch* _tls = nullptr;
    QLineEdit* _caFile = nullptr;
    QLabel* _plainWhy = nullptr;
    QCheckBox* _allowPlain = nullptr;
    QPushButton* _test = nullptr;
    QLabel* _result = nullptr;
    bool _testing = false;
};

}  // namespace

DesktopDialog* buildMqttLinkDialog(MqttLinkService& link) {
    // The dialog takes ownership of the view, so the plain pointer held by the save action is
    // valid whenever that action runs.
    auto* view = new MqttLinkView(link);
    // Turns null if the link is destroyed while the dialog is open.
    QPointer<MqttLinkService> service(&link);
    auto* dialog = new DesktopDialog(
        keystal::MaterialIcons::dns, trKey("mqtt.title"), view, trKey("mqtt.save"),
        [view, service](DesktopDialog& d) {
            const QString problem = view->problem();
            if (!problem.isEmpty()) {
                view->showProblem(problem);
                return;
            }
            if (!service) {
                d.done(true);
                return;
            }
            // The dialog stays open when the keychain cannot store the password: closing it would lose what was
            // typed and leave the link without a password.
            const QPointer<DesktopDialog> dialog(&d);
            // The answer can come after Cancel has closed the dialog and it was deleted. Checking
            // the dialog covers the view too, which goes with it.
            service->apply(view->values(), view->password(), [dialog, view](bool stored, const QString& error) {
                if (!dialog) {
                    return;
                }
                if (stored) {
                    dialog->done(true);
                } else {
                    view->showProblem(trKey("mqtt.keychain_failed").arg(error));
                }
            });
        },
        trKey("mqtt.cancel"), [](DesktopDialog& d) { d.done(); });
    dialog->setObjectName(QStringLiteral("mqttLinkDialog"));
    return dialog;
}

QCoro::Task<void> showMqttLinkDialog(QWidget* parent, MqttLinkService& link) {
    // Not dismissible, so Escape or a stray click beside the form doesn't throw away what was
    // typed. Save and Cancel look the same to the caller, as the result is dropped.
    co_await showDesktopDialog(parent, buildMqttLinkDialog(link), false);
}

}  // namespace sopora
