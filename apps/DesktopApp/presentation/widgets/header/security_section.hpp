#pragma once
// The settings popup's security section: who may switch the PC off, test mode, the wait before a power action, and
// the rows that open the trusted phones' and the MQTT link's dialogs. It shows what the services hold and follows
// their changes, so a change they refused or have not stored yet shows as it stands. In standalone mode the wait
// is shown but cannot be changed: the standalone server carries power requests out itself, without it.

#include <QHash>
#include <QWidget>

class QLabel;
class QPushButton;

namespace keystal {
class LocalizationLayer;
}

namespace sopora {

class MqttLinkService;
class PowerGate;
class SecurityService;
class ToggleSwitch;

class SecuritySection : public QWidget {
    Q_OBJECT

public:
    // `localization` only decides how the title is put in capitals; it may be null.
    SecuritySection(SecurityService& security, PowerGate& powerGate, MqttLinkService& mqttLink, bool standalone,
                    const keystal::LocalizationLayer* localization, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _buildGracePeriod(bool standalone);
    void _render();
    void _retranslate();

    SecurityService& _security;
    PowerGate& _powerGate;
    const keystal::LocalizationLayer* _localization;

    QLabel* _title;
    QLabel* _trustedOnlyText;
    ToggleSwitch* _trustedOnlySwitch;
    QLabel* _testModeText;
    ToggleSwitch* _testModeSwitch;
    QLabel* _graceTitle;
    QHash<int, QPushButton*> _graceChips;
    QLabel* _graceHint = nullptr;
    QLabel* _trustedPhonesTitle;
    QLabel* _mqttTitle;
};

}  // namespace sopora
