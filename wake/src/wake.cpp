#include "sopora/wake/wake.hpp"

namespace sopora::wake {

// Placeholder until the verdict logic lands.
Report evaluate(const Facts& facts) {
    Report report;
    report.facts = facts;
    return report;
}

Verdict overall(const Report& report) {
    if (report.fromSleep == Verdict::ready && report.fromShutdown == Verdict::ready) {
        return Verdict::ready;
    }
    if (report.fromSleep == Verdict::notReady || report.fromShutdown == Verdict::notReady) {
        return Verdict::notReady;
    }
    return Verdict::unknown;
}

int exitCode(Verdict verdict) {
    switch (verdict) {
    case Verdict::ready:
        return 0;
    case Verdict::notReady:
        return 1;
    case Verdict::unknown:
        break;
    }
    return 2;
}

std::string verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::ready:
        return "ready";
    case Verdict::notReady:
        return "not ready";
    case Verdict::unknown:
        break;
    }
    return "unknown";
}

std::string checkText(const Check&, const Facts&) {
    return {};
}

std::string logLine(const Report& report) {
    return "Wake-on-LAN: " + verdictText(overall(report));
}

std::string broadcastAddress(std::string_view, int) {
    return {};
}

}  // namespace sopora::wake
