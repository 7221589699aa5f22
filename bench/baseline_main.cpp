// sopora_bench_baseline --port P --log FILE: the single-threaded epoll status responder that the standalone
// server's status-check rate is compared with. Listens on 127.0.0.1 only; stops with exit code 0 on SIGINT or
// SIGTERM.

#include "baseline_responder.hpp"
#include "bench_support.hpp"
#include "sopora/protocol/protocol.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    sopora::bench::Options options(argc, argv, 1, {"port", "log"});
    const double port = options.number("port", 0);
    const std::string logPath = options.text("log", "");
    if (!options.ok() || port < sopora::protocol::kMinPort || port > sopora::protocol::kMaxPort || logPath.empty()) {
        std::fprintf(stderr, "usage: sopora_bench_baseline --port P --log FILE\n%s\n", options.error().c_str());
        return 2;
    }
    return sopora::bench::BaselineResponder({.port = static_cast<std::uint16_t>(port), .logPath = logPath}).run();
}
