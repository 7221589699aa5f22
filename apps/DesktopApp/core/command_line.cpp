/*
 * Turns the program's arguments into a single request and, for help, version or the wake check,
 * answers it on the console and yields an exit code; an empty optional tells the caller to go on
 * starting. An answer first attaches the parent console and then prints, because a windowed
 * program's lines would otherwise have nowhere to go. The wake check reads the machine's facts,
 * evaluates them into one report and takes both the printed text and the exit code from that
 * report, so the two cannot disagree.
 */
#include "core/command_line.hpp"

#include "core/console.hpp"
#include "core/desktop_config.hpp"
#include "platform/os.hpp"
#include "platform/wake_system.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstring>

namespace sopora {

// Scans from index 1, since argv[0] is the program, and returns at the first match: "--version
// --help" asks for the version. Words it does not know, --minimized among them, are skipped
// without an error. The comparison is exact, so "--Help" is not recognised.
DesktopRequest desktopRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
            std::strcmp(argument, "/?") == 0) {
            return DesktopRequest::printHelp;
        }
        if (std::strcmp(argument, "--version") == 0) {
            return DesktopRequest::printVersion;
        }
        if (std::strcmp(argument, "--wake-check") == 0) {
            return DesktopRequest::wakeCheck;
        }
    }
    return DesktopRequest::run;
}

// The text must end with a line feed: answerCommandLine chops the last character before printing
// and would otherwise cut a visible one.
QString desktopHelpText() {
    return QStringLiteral(
        "Usage: sopora_desktop [--minimized | --quit | --wake-check | --help | --version]\n"
        "\n"
        "Lets the Sopora phone app shut down, restart or put this PC to sleep. Shows what the phone needs to\n"
        "pair, starts and stops the server and keeps a log of what happened. One copy runs per user: starting\n"
        "it again brings the running window to the front.\n"
        "\n"
        "  --minimized   start in the tray, with the server already started\n"
        "  --quit        end the copy that runs for this user, as its tray exit does, without asking\n"
        "  --wake-check  print whether the phone can wake this PC from sleep and from shutdown, and why;\n"
        "                exit 0 when it can, 1 when it cannot, 2 when that cannot be told\n"
        "  --help        print this help and exit\n"
        "  --version     print the version and exit\n"
        "\n"
        "Environment:\n"
        "  SOPORA_MINIMIZED=true  the same as --minimized\n");
}

QString desktopVersionText() {
    return QString::fromLatin1(window::kTitle) + QLatin1Char(' ') + appVersion();
}

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString verdictWords(wake::Verdict verdict) {
    return text(wake::verdictText(verdict));
}

// Each mark is padded to nine characters, so that the sentences printed after them line up.
QString resultMark(wake::CheckResult result) {
    switch (result) {
        case wake::CheckResult::ok:
            return QStringLiteral("[ok]     ");
        case wake::CheckResult::problem:
            return QStringLiteral("[problem]");
        case wake::CheckResult::unknown:
            return QStringLiteral("[unknown]");
        case wake::CheckResult::note:
            break;
    }
    return QStringLiteral("[note]   ");
}

QString orNone(const std::string& value) {
    return value.empty() ? QStringLiteral("(none)") : text(value);
}

// The same read as the running app's, on an event loop of its own: the reads run on a worker, and NetworkManager
// answers over D-Bus.
int runWakeCheck(int argc, const char* const* argv) {
    // QCoreApplication keeps a reference to the count, so it needs a variable that outlives the
    // application object; declared before it, this copy is destroyed after it.
    int count = argc;
    const QCoreApplication app(count, const_cast<char**>(argv));
    const wake::Facts facts = QCoro::waitFor(platform::WakeSystem::current().read(wake::AdapterHint{}));
    const wake::Report report = wake::evaluate(facts);
    printLine(wakeCheckText(report).chopped(1));
    return wake::exitCode(wake::overall(report));
}

}  // namespace

// Built from the report alone, without reading the system again. A missing device description
// drops its line, while a missing adapter name, MAC or broadcast address stays visible as
// "(none)". Every line ends with a line feed, the last of which runWakeCheck removes.
QString wakeCheckText(const wake::Report& report) {
    const wake::Facts& facts = report.facts;
    QString out = QStringLiteral("Wake from phone: %1\n").arg(verdictWords(wake::overall(report)));
    out += QStringLiteral("  From sleep:     %1\n").arg(verdictWords(report.fromSleep));
    out += QStringLiteral("  From shutdown:  %1\n").arg(verdictWords(report.fromShutdown));
    out += QStringLiteral("Adapter:          %1\n").arg(orNone(facts.interfaceName));
    if (!facts.deviceDescription.empty()) {
        out += QStringLiteral("Device:           %1\n").arg(text(facts.deviceDescription));
    }
    out += QStringLiteral("MAC address:      %1\n").arg(orNone(facts.mac));
    out += QStringLiteral("Broadcast:        %1\n").arg(orNone(facts.broadcast));
    if (!report.checks.empty()) {
        out += QStringLiteral("Checks:\n");
    }
    for (const wake::Check& check : report.checks) {
        out += QStringLiteral("  %1 %2\n").arg(resultMark(check.result), text(wake::checkText(check, facts)));
    }
    return out;
}

std::optional<int> answerCommandLine(int argc, const char* const* argv) {
    switch (desktopRequest(argc, argv)) {
        case DesktopRequest::printHelp:
            attachParentConsole();
            printLine(desktopHelpText().chopped(1));
            return 0;
        case DesktopRequest::printVersion:
            attachParentConsole();
            printLine(desktopVersionText());
            return 0;
        case DesktopRequest::wakeCheck:
            attachParentConsole();
            return runWakeCheck(argc, argv);
        // Leaves the switch without touching the console, so a normal start attaches and prints
        // nothing here.
        case DesktopRequest::run:
            break;
    }
    return std::nullopt;
}

}  // namespace sopora
