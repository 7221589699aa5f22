#include "services/wake_check_service.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/wake_system.hpp"
#include "services/network_info_service.hpp"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>

#include <utility>

namespace sopora {

namespace {

QString fixName(wake::FixId fix, bool undo) {
    switch (fix) {
        case wake::FixId::enableMagicPacket:
            return undo ? QStringLiteral("switch wake on magic packet off")
                        : QStringLiteral("enable wake on magic packet");
        case wake::FixId::disableFastStartup:
            return undo ? QStringLiteral("switch fast startup back on") : QStringLiteral("switch fast startup off");
    }
    return QStringLiteral("change the wake settings");
}

bool sameHint(const wake::AdapterHint& a, const wake::AdapterHint& b) {
    return a.mac == b.mac && a.ipv4 == b.ipv4;
}

}  // namespace

const QString WakeCheckService::kTag = QStringLiteral("WakeCheckService");

WakeCheckService::WakeCheckService(keystal::LoggerService& logger, NetworkInfoService& network, QObject* parent)
    : QObject(parent), _logger(logger), _network(network) {}

WakeCheckService::~WakeCheckService() = default;

QCoro::Task<void> WakeCheckService::init() {
    const QPointer self(this);
    if (!_following && !_disposed) {
        _following = true;
        connect(&_network, &NetworkInfoService::networkInfoStream, this, &WakeCheckService::_onNetworkInfo);
        if (!_latest) {
            _latest = _network.lastPublished();
        }
    }
    co_await check();
    ensureAlive(self);
    _logger.log(QStringLiteral("✅ WakeCheckService initialized"), kTag, keystal::LogLevel::success);
}

QCoro::Task<wake::Report> WakeCheckService::check() {
    const QPointer self(this);
    if (_checking) {
        // Joins the one queued check: the running one may have read the adapter before this request.
        if (!_queued) {
            _queued = std::make_shared<QPromise<void>>();
            _queued->start();
        }
        const QFuture<void> queuedDone = _queued->future();
        co_await queuedDone;
        ensureAlive(self);
        co_return _report.value_or(wake::evaluate(wake::Facts{}));
    }
    _checking = true;
    emit checkingChanged(true);
    wake::Report report;
    std::shared_ptr<QPromise<void>> answered;
    do {
        // The requests that came while the last check ran are answered by this one.
        answered = std::exchange(_queued, nullptr);
        const wake::AdapterHint hint = _currentHint();
        _checkedHint = hint;
        wake::Facts facts;
        try {
            facts = co_await platform::WakeSystem::current().read(hint);
        } catch (...) {
            // The seam never throws by contract; should it, the check says "unknown" rather than ending here.
            _logger.log(QStringLiteral("⚠️ The wake check could not read the adapter: ") +
                            keystal::errorText(std::current_exception()),
                        kTag, keystal::LogLevel::warning);
        }
        ensureAlive(self);
        report = wake::evaluate(facts);
        if (!_disposed) {
            _publish(report);
        }
        if (answered) {
            answered->finish();
        }
    } while (_queued && !_disposed);
    // After dispose nothing more is read; whoever still waits gets the last report.
    if (_queued) {
        std::exchange(_queued, nullptr)->finish();
    }
    _checking = false;
    emit checkingChanged(false);
    co_return report;
}

QCoro::Task<bool> WakeCheckService::applyFix(wake::FixId fix) {
    co_return co_await _runFix(fix, false);
}

QCoro::Task<bool> WakeCheckService::undoFix(wake::FixId fix) {
    co_return co_await _runFix(fix, true);
}

QCoro::Task<bool> WakeCheckService::_runFix(wake::FixId fix, bool undo) {
    const QPointer self(this);
    // The adapter of the last report; with none yet, the one the main page shows now.
    wake::Facts facts;
    if (_report) {
        facts = _report->facts;
    } else {
        const wake::AdapterHint hint = _currentHint();
        facts.mac = hint.mac;
        facts.ipv4 = hint.ipv4;
    }
    platform::WakeFixResult result;
    try {
        result = co_await platform::WakeSystem::current().apply(fix, facts, undo);
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        result.done = false;
        result.error = keystal::errorText(std::current_exception());
    }
    ensureAlive(self);
    if (result.done) {
        _logger.log(QStringLiteral("🔧 ") + result.changed, kTag, keystal::LogLevel::success);
    } else {
        _logger.log(QStringLiteral("⚠️ Could not %1: %2").arg(fixName(fix, undo), result.error), kTag,
                    keystal::LogLevel::warning);
    }
    // What the system says now, whether or not the change went through.
    co_await check();
    ensureAlive(self);
    co_return result.done;
}

std::vector<wake::FixId> WakeCheckService::appliedFixes() const {
    return {};
}

void WakeCheckService::dispose() {
    _disposed = true;
    if (_following) {
        disconnect(&_network, &NetworkInfoService::networkInfoStream, this, &WakeCheckService::_onNetworkInfo);
        _following = false;
    }
}

QString WakeCheckService::verdictLine(const wake::Report& report) {
    const wake::Verdict verdict = wake::overall(report);
    QString line = QStringLiteral("🔌 Wake from phone: ") + QString::fromStdString(wake::verdictText(verdict));
    if (verdict == wake::Verdict::ready) {
        return line + QStringLiteral(" on ") + QString::fromStdString(report.facts.interfaceName);
    }
    // The first check that explains the verdict: a problem for "not ready", an unknown for "unknown".
    const wake::CheckResult wanted =
        verdict == wake::Verdict::notReady ? wake::CheckResult::problem : wake::CheckResult::unknown;
    for (const wake::Check& check : report.checks) {
        if (check.result == wanted) {
            const std::string reason = wake::checkText(check, report.facts);
            if (!reason.empty()) {
                return line + QStringLiteral(": ") + QString::fromStdString(reason);
            }
        }
    }
    return line;
}

wake::AdapterHint WakeCheckService::_currentHint() const {
    wake::AdapterHint hint;
    if (_latest) {
        hint.mac = _latest->macAddress.value_or(QString()).toStdString();
        hint.ipv4 = _latest->ipAddress.value_or(QString()).toStdString();
    }
    return hint;
}

void WakeCheckService::_onNetworkInfo(const NetworkInfo& info) {
    if (_disposed) {
        return;
    }
    _latest = info;
    const wake::AdapterHint hint{.mac = info.macAddress.value_or(QString()).toStdString(),
                                 .ipv4 = info.ipAddress.value_or(QString()).toStdString()};
    // The monitor publishes a VPN change too; only another address or adapter is worth a new check.
    if (_checkedHint && sameHint(*_checkedHint, hint)) {
        return;
    }
    // Marked at once, so a second record with the same address while this one waits asks for nothing more.
    _checkedHint = hint;
    startDetached([](QPointer<WakeCheckService> self) -> QCoro::Task<void> {
        if (self) {
            co_await self->check();
        }
    }(QPointer(this)));
}

void WakeCheckService::_publish(const wake::Report& report) {
    const QString line = verdictLine(report);
    if (line != _lastVerdictLine) {
        _lastVerdictLine = line;
        const wake::Verdict verdict = wake::overall(report);
        _logger.log(line, kTag,
                    verdict == wake::Verdict::ready      ? keystal::LogLevel::success
                    : verdict == wake::Verdict::notReady ? keystal::LogLevel::warning
                                                         : keystal::LogLevel::info);
    }
    const bool changed = !_report || *_report != report;
    _report = report;
    if (changed) {
        emit reportChanged(report);
    }
}

}  // namespace sopora
