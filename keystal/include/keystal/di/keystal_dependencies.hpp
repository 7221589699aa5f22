#pragma once
// Registers keystal's services in the shared registry, in the order the application's own factories rely on.

#include "keystal/config/keystal_config.hpp"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace keystal {

class PreferenceStore;

using PreferenceStoreOpener = std::function<std::shared_ptr<PreferenceStore>()>;

// Opens the preference store (throws when it cannot be opened), registers the logger, the cloud, guides and
// localisation services lazily and the navigation-mode service asynchronously, and completes once that one is
// ready. The logger is created here, by the navigation-mode factory.
QCoro::Task<void> configureKeystalDependencies(KeystalConfig config, PreferenceStoreOpener openPreferences = {});

}  // namespace keystal
