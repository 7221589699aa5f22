#pragma once
// The MQTT link's settings on the shared dialog frame: on or off, the broker's host and port, TLS and an optional
// CA file, the user name and password (the password goes to the system's keychain), the name Home Assistant shows
// and, for a plain line to another machine, the explicit choice with the reason it is asked for. A test button
// connects with the values as they stand and says what happened; "Save" stores them and restarts the link.

#include <QCoro/QCoroTask>
#include <QWidget>

namespace sopora {

class DesktopDialog;
class MqttLinkService;

DesktopDialog* buildMqttLinkDialog(MqttLinkService& link);
QCoro::Task<void> showMqttLinkDialog(QWidget* parent, MqttLinkService& link);

}  // namespace sopora
