#pragma once
// Will the phone wake this PC? Checks the adapter whose MAC the main page shows, at start, whenever the address or
// the adapter changes and on request (never on the network monitor's tick), and publishes the report. Fixes what
// it can on the user's click, logging what it changed, and checks again afterwards.

#include "sopora/wake/wake.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace keystal {
class LoggerService;
}

namespace sopora {

class NetworkInfoService;

class WakeCheckService : public QObject {
    Q_OBJECT

public:
    static const QString kTag;

    WakeCheckService(keystal::LoggerService& logger, NetworkInfoService& network, QObject* parent = nullptr);
    ~WakeCheckService() override;

    // The first check; from then on follows the network monitor's records.
    virtual QCoro::Task<void> init();
    // A check now; publishes its report.
    virtual QCoro::Task<wake::Report> check();
    // The last report, none before the first check ended.
    virtual const std::optional<wake::Report>& report() const { return _report; }
    virtual bool isChecking() const { return _checking; }
    // The fixes carried out in this run and not undone since: each can still be undone.
    virtual std::vector<wake::FixId> appliedFixes() const;

    // Carries out a fix the report offers (or undoes it), logs what changed or why not, then checks again.
    virtual QCoro::Task<bool> applyFix(wake::FixId fix);
    virtual QCoro::Task<bool> undoFix(wake::FixId fix);

    // Stops following the network monitor; checks that end later are dropped.
    void dispose();

signals:
    void reportChanged(const sopora::wake::Report& report);
    void checkingChanged(bool checking);

private:
    keystal::LoggerService& _logger;
    NetworkInfoService& _network;
    std::optional<wake::Report> _report;
    bool _checking = false;
    bool _disposed = false;
};

}  // namespace sopora
