#include "services/wake_check_service.hpp"

#include "services/network_info_service.hpp"

namespace sopora {

const QString WakeCheckService::kTag = QStringLiteral("WakeCheckService");

// Placeholder until the service lands: a report made from no facts.
WakeCheckService::WakeCheckService(keystal::LoggerService& logger, NetworkInfoService& network, QObject* parent)
    : QObject(parent), _logger(logger), _network(network) {}

WakeCheckService::~WakeCheckService() = default;

QCoro::Task<void> WakeCheckService::init() {
    co_await check();
}

QCoro::Task<wake::Report> WakeCheckService::check() {
    _report = wake::evaluate(wake::Facts{});
    emit reportChanged(*_report);
    co_return *_report;
}

QCoro::Task<bool> WakeCheckService::applyFix(wake::FixId) {
    co_return false;
}

QCoro::Task<bool> WakeCheckService::undoFix(wake::FixId) {
    co_return false;
}

std::vector<wake::FixId> WakeCheckService::appliedFixes() const {
    return {};
}

void WakeCheckService::dispose() {
    _disposed = true;
}

}  // namespace sopora
