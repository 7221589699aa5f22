#include "platform/windows/windows_server_process.hpp"

#include "platform/host_system.hpp"
#include "platform/process_runner.hpp"

#include <QStringDecoder>

namespace sopora::platform {

namespace {

QString fromSystemCodePage(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

}  // namespace

const QString WindowsServerProcess::kImageName = windowsConventions().serverExecutableName;

QStringList WindowsServerProcess::tasklistArguments() {
    return {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ") + kImageName, QStringLiteral("/NH"),
            QStringLiteral("/FO"), QStringLiteral("CSV")};
}

QStringList WindowsServerProcess::typeArguments(const QString& path) {
    // /d: a command processor AutoRun the user configured (clink, conda and the like set one) runs before the
    // command and would put its own output into the log. `type` would read a slash as the start of a switch.
    return {QStringLiteral("/d"), QStringLiteral("/c"), QStringLiteral("type"), QString(path).replace(u'/', u'\\')};
}

QCoro::Task<bool> WindowsServerProcess::isServerRunning() {
    const ProcessResult result = co_await ProcessRunner::current().run(QStringLiteral("tasklist"), tasklistArguments());
    // With no match tasklist prints an information line instead, which never holds the name.
    co_return fromSystemCodePage(result.standardOutput).contains(serverProgramName());
}

QCoro::Task<std::optional<ServerProcessBackend::LogRead>> WindowsServerProcess::readLogFrom(QString path,
                                                                                            qint64 position) {
    const ProcessResult result = co_await ProcessRunner::current().run(QStringLiteral("cmd"), typeArguments(path));
    if (result.crashed || result.exitCode != 0) {
        co_return std::nullopt;
    }
    // `type` passes the file's bytes through unchanged, and the server writes its log in UTF-8: read in the
    // system's code page, every emoji of its lines would turn into several wrong characters.
    const QString text = QString::fromUtf8(result.standardOutput);
    // A file shorter than what was already shown was emptied or replaced: everything in it is new.
    const qint64 from = text.size() < position ? 0 : position;
    const qint64 lineEnd = text.lastIndexOf(QLatin1Char('\n')) + 1;
    if (lineEnd <= from) {
        co_return LogRead{QString(), from};
    }
    co_return LogRead{text.mid(from, lineEnd - from), lineEnd};
}

}  // namespace sopora::platform
