/*
 * Logs that the guides service is initialised; init() does no other work and finishes without
 * waiting for anything.
 */
#include "keystal/services/guides_service.hpp"

#include "keystal/services/logger_service.hpp"

namespace keystal {

GuidesService::GuidesService(LoggerService& logger) : _logger(logger) {}

QCoro::Task<void> GuidesService::init() {
    _logger.log(QStringLiteral("✅ Guides Service initialized"), QStringLiteral("GuidesService"), LogLevel::success);
    co_return;
}

}  // namespace keystal
