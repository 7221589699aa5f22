#pragma once
// One of each service the header, its popups and the main card work with, for views rendered without the
// application around them: the widget tests and the screenshots. Nothing in it reaches the machine: the
// preferences live in a temporary folder, a power action only pretends and the start-at-log-on entries are never
// written. The logger is the caller's, so a test can read what the popups log.

#include "core/app_mode_service.hpp"
#include "inert_collaborators.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "presentation/widgets/header/header_services.hpp"
#include "scripted_wake_check.hpp"
#include "services/auto_start_service.hpp"
#include "services/docs_service.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/network_info_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/update_service.hpp"
#include "services/vpn_service.hpp"
#include "services/wake_check_service.hpp"

#include <QTemporaryDir>

#include <memory>

namespace sopora::testing {

class HeaderServiceSet {
public:
    // The running version and the computer's name the services report: fixed, so texts and pictures do not
    // change with the build or the machine.
    static constexpr const char* kVersion = "2.2.0";
    static constexpr const char* kComputerName = "DESK-PC";

    explicit HeaderServiceSet(keystal::LoggerService& logger);
    HeaderServiceSet(const HeaderServiceSet&) = delete;
    HeaderServiceSet& operator=(const HeaderServiceSet&) = delete;

    HeaderServices services(keystal::LocalizationLayer* localization = nullptr);

    keystal::LoggerService& logger;
    QTemporaryDir prefsDir;
    std::shared_ptr<keystal::PreferenceStore> prefs;
    InertCommands commands{logger};
    InertAutoStartBackend autoStartBackend;
    keystal::RemoteConfigService remoteConfig{logger};
    DocsService docs;
    // Its address answers nothing: a check ends as failed.
    UpdateService updates;
    AppModeService appMode{logger};
    AutoStartService autoStart;
    SecurityService security;
    PowerGate powerGate;
    // Never started: the wake check has no report unless a view's test gives it one.
    VpnService vpn{logger};
    NetworkInfoService network{logger, vpn};
    WakeCheckService wakeCheck{logger, network};
    MqttLinkService mqttLink;
    // Shows no report until one is published.
    ScriptedWakeCheck wake{logger};
};

}  // namespace sopora::testing
