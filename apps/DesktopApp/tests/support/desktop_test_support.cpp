/*
 * Gives the desktop tests a clean slate between cases and answers questions about the host. The
 * reset undoes process-wide state, while the other helpers find a usable port and, outside
 * Windows, read processes, addresses and routes from the system itself. Failures to read the
 * address list or route table throw, so a test can't mistake them for an empty result.
 */
#include "desktop_test_support.hpp"

#include "app/bootstrap.hpp"
#include "core/error/error_handler.hpp"
#include "keystal/di/service_registry.hpp"

#include <QTcpServer>

#include <stdexcept>

#ifndef Q_OS_WIN
#include "sopora/testing/ports.hpp"
#include "sopora/testing/program_fence.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace sopora::testing {

void RegistryTest::TearDown() {
    resetDesktopState();
}

void resetDesktopState() {
    // The error handler is a singleton that outlives each test, so it lets go of its logger before
    // the registry is emptied.
    ErrorHandler::instance().setLogger(nullptr);
    Bootstrap::dispose();
    keystal::ServiceRegistry::instance().reset();
}

int freeTcpPort() {
#ifndef Q_OS_WIN
    return leasePort();
#else
    // Under Wine the suites run one at a time; the system's own pick is enough there.
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes when it goes out of scope, which frees the
    // port for the caller.
    if (!probe.listen(QHostAddress::AnyIPv4, 0)) {
        throw std::runtime_error("cannot listen on a loopback port: " + probe.errorString().toStdString());
    }
    return probe.serverPort();
#endif
}

#ifndef Q_OS_WIN
QList<qint64> processesUnder(const QString& folder, const QString& executable) {
    QList<qint64> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        // The added slash keeps sibling folders apart: /tmp/a matches /tmp/a/x but not /tmp/ab/x.
        // Entries without a readable exe link give an empty target and drop out.
        if (executable.isEmpty() ? target.startsWith(folder + '/') : target == folder + '/' + executable) {
            found << pid.toLongLong();
        }
    }
    return found;
}

QList<QPair<QString, QString>> hostIpv4Addresses() {
    QList<QPair<QString, QString>> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        throw std::runtime_error("getifaddrs failed");
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may be listed without an address, so the null test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
        found.append({QString::fromLatin1(entry->ifa_name), QString::fromLatin1(text)});
    }
    ::freeifaddrs(list);
    return found;
}

QStringList defaultRouteInterfaces() {
    QFile table(QStringLiteral("/proc/net/route"));
    if (!table.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read /proc/net/route");
    }
    QStringList interfaces;
    const QList<QByteArray> rows = table.readAll().split('\n');
    // Row 0 holds the column titles. The empty row after the last newline has a single field and
    // fails the size check.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> fields = rows[i].simplified().split(' ');
        const int upFlag = 0x1;
        // An all-zero destination marks a default route, and the flags are hexadecimal: 0003 & 1
        // is 1, so that route counts as up.
        if (fields.size() > 3 && fields[1] == "00000000" && (fields[3].toInt(nullptr, 16) & upFlag) != 0) {
            interfaces << QString::fromLatin1(fields[0]);
        }
    }
    return interfaces;
}

QStringList recordedCalls(const ProgramFence& fence) {
    QStringList lines;
    for (const std::string& line : fence.recorded()) {
        lines << QString::fromStdString(line);
    }
    return lines;
}
#endif

}  // namespace sopora::testing
