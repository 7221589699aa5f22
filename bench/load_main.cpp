// sopora_bench_load: the load generator behind `make bench`.
//
//   sopora_bench_load status    --port P [--connections 64] [--warmup 1] [--duration 5] [--pid PID]
//   sopora_bench_load subscribe --port P [--clients 10000] [--duration 20] [--settle 2.5] [--in-flight 256]
//                               [--gap-min 1.0] [--gap-max 1.15] [--pid PID]
//   sopora_bench_load free-port
//
// Every mode talks to 127.0.0.1 only. The last line of a run is "RESULT key=value ..." for the runner script;
// the lines before it are for people. Exit code 0 when the run itself worked (whether the figures meet a
// target is the script's call), 1 when it could not run, 2 on a usage error.

#include "bench_support.hpp"
#include "sopora/protocol/protocol.hpp"
#include "status_load.hpp"
#include "subscribe_load.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using sopora::bench::Options;

// Goes to stderr, so the usage text never mixes with the output a script reads from stdout.
void printUsage() {
    std::fputs(
        "usage: sopora_bench_load status --port P [--connections N] [--warmup S] [--duration S] [--pid PID]\n"
        "       sopora_bench_load subscribe --port P [--clients N] [--duration S] [--settle S] [--in-flight N]\n"
        "                         [--gap-min S] [--gap-max S] [--pid PID]\n"
        "       sopora_bench_load free-port\n",
        stderr);
}

// Fills port and returns true only when the value is a number in range; otherwise port is left
// untouched. A false result covers both a recorded option error and a port that is absent or out
// of range, which reportOptionError() tells apart by options.ok().
bool readPort(Options& options, std::uint16_t& port) {
    const double value = options.number("port", 0);
    if (!options.ok() || value < sopora::protocol::kMinPort || value > sopora::protocol::kMaxPort) {
        return false;
    }
    // The range is checked as a double first, because converting a value that does not fit is
    // undefined. A fraction is cut off: 5000.7 becomes 5000.
    port = static_cast<std::uint16_t>(value);
    return true;
}

void reportOptionError(const Options& options) {
    // No recorded error means that the options could be read but the port was absent or out of
    // range.
    if (options.ok()) {
        std::fprintf(stderr, "--port %d..%d is required\n", sopora::protocol::kMinPort, sopora::protocol::kMaxPort);
    } else {
        std::fprintf(stderr, "%s\n", options.error().c_str());
    }
}

// Returns the exit code: 2 before any load is started if the options are refused, 1 if the run
// fails, 0 otherwise, whatever the error counts say.
int runStatus(int argc, char** argv) {
    // Reading starts at index 2, after the program name and the mode word.
    Options options(argc, argv, 2, {"port", "connections", "warmup", "duration", "timeout", "pid"});
    sopora::bench::StatusLoad::Config config;
    if (!options.ok() || !readPort(options, config.port)) {
        reportOptionError(options);
        return 2;
    }
    // Each fallback here is the value config already holds, so the defaults stay in one place, the
    // Config struct.
    config.connections = static_cast<int>(options.number("connections", config.connections));
    config.warmupSeconds = options.number("warmup", config.warmupSeconds);
    config.durationSeconds = options.number("duration", config.durationSeconds);
    config.timeoutSeconds = options.number("timeout", config.timeoutSeconds);
    config.targetPid = static_cast<int>(options.number("pid", 0));
    // ok() is checked again because number() records a bad value and carries on with the fallback.
    // The cast cuts off fractions, so --connections 0.5 becomes 0 and is refused here; --warmup 0
    // passes.
    if (!options.ok() || config.connections < 1 || config.durationSeconds <= 0) {
        std::fprintf(stderr, "%s\n",
                     options.ok() ? "--connections and --duration must be positive" : options.error().c_str());
        return 2;
    }

    sopora::bench::StatusLoad::Result result;
    // result is printed only when run() returns true, so a failed run leaves no RESULT line for
    // the script.
    if (!sopora::bench::StatusLoad(config).run(result)) {
        return 1;
    }
    std::printf("status checks on 127.0.0.1:%u, %d connections, %.1f s: %.0f checks/s\n", config.port,
                config.connections, result.windowSeconds, result.checksPerSecond);
    std::printf("errors: connect %lld, bad reply %lld, reset %lld, timeout %lld\n", result.connectErrors,
                result.badReplies, result.resets, result.timeouts);
    // The pairs hold no spaces inside, so a script can split the line at blanks. Anything printed
    // after it would break the rule that RESULT comes last.
    std::printf(
        "RESULT checks_per_sec=%.1f ok=%lld connect_errors=%lld bad_replies=%lld resets=%lld timeouts=%lld "
        "target_cpu_pct=%.1f load_cpu_pct=%.1f\n",
        result.checksPerSecond, result.ok, result.connectErrors, result.badReplies, result.resets, result.timeouts,
        result.targetCpuPercent, result.ownCpuPercent);
    return 0;
}

// Takes the same steps and gives the same exit codes as runStatus(), with the settings and figures
// of the subscribe run.
int runSubscribe(int argc, char** argv) {
    Options options(
        argc, argv, 2,
        {"port", "clients", "duration", "settle", "in-flight", "setup-timeout", "gap-min", "gap-max", "pid"});
    sopora::bench::SubscribeLoad::Config config;
    if (!options.ok() || !readPort(options, config.port)) {
        reportOptionError(options);
        return 2;
    }
    config.clients = static_cast<int>(options.number("clients", config.clients));
    config.durationSeconds = options.number("duration", config.durationSeconds);
    config.settleSeconds = options.number("settle", config.settleSeconds);
    config.connectsInFlight = static_cast<int>(options.number("in-flight", config.connectsInFlight));
    config.setupTimeoutSeconds = options.number("setup-timeout", config.setupTimeoutSeconds);
    config.gapMin = options.number("gap-min", config.gapMin);
    config.gapMax = options.number("gap-max", config.gapMax);
    config.targetPid = static_cast<int>(options.number("pid", 0));
    // Only these have to be above zero; settle time, gap bounds, setup timeout and pid may be 0,
    // and number() has already refused negative values.
    if (!options.ok() || config.clients < 1 || config.connectsInFlight < 1 || config.durationSeconds <= 0) {
        std::fprintf(stderr, "%s\n",
                     options.ok() ? "--clients, --in-flight and --duration must be positive" : options.error().c_str());
        return 2;
    }

    sopora::bench::SubscribeLoad::Result result;
    if (!sopora::bench::SubscribeLoad(config).run(result)) {
        return 1;
    }
    std::printf("%lld of %d clients subscribed in %.1f s (%lld failed attempts)\n", result.subscribed, config.clients,
                result.setupSeconds, result.connectFailures);
    // A kernelTimestamps count of 1 is enough for the report to name kernel receive timestamps as
    // the source.
    std::printf("heartbeat gaps over %.0f s: %lld gaps, min %.4f s, p50 %.4f s, p99 %.4f s, max %.4f s (%s)\n",
                config.durationSeconds, result.gaps, result.gapMin, result.gapP50, result.gapP99, result.gapMax,
                result.kernelTimestamps > 0 ? "kernel receive timestamps" : "read times");
    std::printf("heartbeat passes: %lld, first to last heartbeat %.1f ms on average, %.1f ms at most\n", result.passes,
                result.passMeanMs, result.passMaxMs);
    std::printf("clients outside %.3f-%.3f s: %lld, missed a heartbeat: %lld, disconnected: %lld, unexpected: %lld\n",
                config.gapMin, config.gapMax, result.clientsOutside, result.clientsMissed, result.disconnected,
                result.unexpectedMessages);
    // A negative idle figure drops this line for people; RESULT still prints the raw number, which
    // keeps its keys the same in every completed run.
    if (result.rssIdleKib >= 0) {
        std::printf("target VmRSS: idle %lld KiB, with the clients held %lld KiB\n", result.rssIdleKib,
                    result.rssLoadedKib);
    }
    std::printf(
        "RESULT subscribed=%lld clients=%d setup_s=%.2f gaps=%lld gap_min=%.4f gap_p50=%.4f gap_p99=%.4f "
        "gap_max=%.4f clients_outside=%lld clients_missed=%lld disconnected=%lld unexpected=%lld "
        "rss_idle_kib=%lld rss_loaded_kib=%lld pass_mean_ms=%.1f pass_max_ms=%.1f\n",
        result.subscribed, config.clients, result.setupSeconds, result.gaps, result.gapMin, result.gapP50,
        result.gapP99, result.gapMax, result.clientsOutside, result.clientsMissed, result.disconnected,
        result.unexpectedMessages, result.rssIdleKib, result.rssLoadedKib, result.passMeanMs, result.passMaxMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[1] is null without a mode word, and a std::string must not be built from a null
    // pointer.
    if (argc < 2) {
        printUsage();
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "status") {
        return runStatus(argc, argv);
    }
    if (mode == "subscribe") {
        return runSubscribe(argc, argv);
    }
    // free-port takes no options; with more arguments it falls through to the usage text and exit
    // code 2, as an unknown mode does.
    if (mode == "free-port" && argc == 2) {
        const auto port = sopora::bench::findFreeLoopbackPort();
        if (!port) {
            std::perror("free-port");
            return 1;
        }
        // Prints the bare number, so that a script can take the output as it stands.
        std::printf("%u\n", *port);
        return 0;
    }
    printUsage();
    return 2;
}
