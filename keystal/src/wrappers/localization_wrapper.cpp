/*
 * Puts a child into a layout without margins, first making sure that translations are running. The
 * localization layer is started only if its service is registered and nothing has started the
 * layer yet.
 */
#include "keystal/wrappers/localization_wrapper.hpp"

#include "keystal/di/service_registry.hpp"
#include "keystal/services/localization_layer.hpp"
#include "keystal/services/localization_service.hpp"

#include <QVBoxLayout>

namespace keystal {

LocalizationWrapper::LocalizationWrapper(QWidget* child, QString path, QWidget* parent)
    : QWidget(parent), _child(child), _path(std::move(path)) {
    auto& registry = ServiceRegistry::instance();
    if (registry.isRegistered<LocalizationService>()) {
        auto& layer = registry.get<LocalizationService>().layer();
        if (!layer.isStarted()) {
            layer.start();
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout reparents the child to this wrapper, which then owns it.
    layout->addWidget(child);
}

}  // namespace keystal
