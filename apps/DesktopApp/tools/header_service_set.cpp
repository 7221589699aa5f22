/*
 * Wires one set of connected services for views and hands them out as a bundle. Later services are
 * built from earlier ones, so the class's declaration order decides what is ready when: the
 * temporary folder comes before the preferences in it, and those before the services that
 * dereference them.
 */
#include "header_service_set.hpp"

#include "core/desktop_config.hpp"

namespace sopora::testing {

HeaderServiceSet::HeaderServiceSet(keystal::LoggerService& logger)
    : logger(logger),
      prefs(keystal::PreferenceStore::openFile(prefsDir.filePath(QStringLiteral("preferences.ini")))),
      docs(remoteConfig, logger, productLinks().webSite, productLinks().docsPath),
      updates(logger, QString::fromLatin1(kVersion), QUrl(QStringLiteral("http://127.0.0.1:1/latest_version.txt"))),
      autoStart(logger, appMode, *prefs, autoStartBackend),
      security(logger, *prefs),
      powerGate(logger, commands, *prefs),
      mqttLink(logger, *prefs, security, powerGate, wakeCheck, QString::fromLatin1(kComputerName),
               QString::fromLatin1(kVersion)) {}

// The bundle points into this set, which must outlive it. Views get the scripted wake, while
// mqttLink was built with wakeCheck.
HeaderServices HeaderServiceSet::services(keystal::LocalizationLayer* localization) {
    return {.docs = docs,
            .updates = updates,
            .appMode = appMode,
            .autoStart = autoStart,
            .security = security,
            .powerGate = powerGate,
            .mqttLink = mqttLink,
            .logger = logger,
            .localization = localization,
            .wake = &wake};
}

}  // namespace sopora::testing
