#include "mosquitto_broker.hpp"

#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>

namespace sopora::testing {

namespace {

// Blocks until the command ends, for at most 30 seconds. A failure is added to the running test
// with the command's merged output, but the test goes on, so callers must check the result.
bool run(const QString& program, const QStringList& args, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString()
                      << " failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

std::unique_ptr<TestCertificates> makeCertificates(const QString& folder) {
    const QString openssl = inheritedTool(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        ADD_FAILURE() << "the openssl command is not installed";
        return nullptr;
    }
    // "-nodes" leaves the private keys unencrypted, so neither openssl nor the broker asks for a
    // passphrase.
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QFile extensions(QDir(folder).filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n") < 0) {
        ADD_FAILURE() << "cannot write " << extensions.fileName().toStdString();
        return nullptr;
    }
    extensions.close();
    // Two separate authorities: "ca" signs the server certificate below, while "other-ca" signs
    // nothing, so a client that trusts only the latter must refuse the broker.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        if (!run(openssl,
                 QStringList{"req", "-x509"} + ecKey +
                     QStringList{"-keyout", ca + ".key", "-out", ca + ".crt", "-days", "2", "-subj",
                                 "/CN=Sopora test " + ca},
                 folder)) {
            return nullptr;
        }
    }
    if (!run(openssl,
             QStringList{"req"} + ecKey +
                 QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
             folder) ||
        !run(openssl,
             {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
              "server.crt", "-days", "2", "-extfile", "server.ext"},
             folder)) {
        return nullptr;
    }
    const QDir dir(folder);
    return std::make_unique<TestCertificates>(TestCertificates{
        .caFile = dir.filePath("ca.crt"),
        .serverCertificate = dir.filePath("server.crt"),
        .serverKey = dir.filePath("server.key"),
        .otherCaFile = dir.filePath("other-ca.crt"),
    });
}

}  // namespace

QString inheritedTool(const QString& name) {
    QStringList folders = QString::fromStdString(inheritedPath()).split(':', Qt::SkipEmptyParts);
    // The broker is often installed in /usr/sbin, which an ordinary user's PATH may lack. These
    // folders come last, so a tool on the inherited path wins. The result is empty when the tool
    // is found nowhere.
    folders << QStringLiteral("/usr/sbin") << QStringLiteral("/usr/bin");
    return QStandardPaths::findExecutable(name, folders);
}

const TestCertificates* testCertificates() {
    // Declared before the certificates and kept until the program ends, since the paths handed out
    // point into it. A failed attempt is kept too: later calls return null without trying again.
    static QTemporaryDir folder;
    static std::unique_ptr<TestCertificates> made = folder.isValid() ? makeCertificates(folder.path()) : nullptr;
    return made.get();
}

MosquittoBroker::MosquittoBroker(Options options) : _options(std::move(options)) {
    _process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

bool MosquittoBroker::_writeConfig(quint16 port) {
    const QDir dir(_dir.path());
    // The log goes to stderr because _startOn() reads it there to learn that the broker runs, and
    // start() to learn that the port was taken.
    QString config = QStringLiteral(
                         "per_listener_settings false\n"
                         "persistence false\n"
                         "log_dest stderr\n"
                         "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                         "listener %1 127.0.0.1\n"
                         // Run as root (CI), the broker would switch to its own user and lose the test's files.
                         "user %2\n")
                         .arg(port)
                         .arg(QString::fromLocal8Bit(getpwuid(geteuid())->pw_name));
    if (_options.user.isEmpty()) {
        config += QStringLiteral("allow_anonymous true\n");
    } else {
        const QString passwords = dir.filePath("passwords");
        // Starts from an empty file on each start, because mosquitto_passwd without "-c" updates a
        // file that must already exist.
        QFile::remove(passwords);
        QFile file(passwords);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.close();
        if (!run(inheritedTool("mosquitto_passwd"), {"-b", passwords, _options.user, _options.password}, _dir.path())) {
            return false;
        }
        config += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    }
    if (_options.tls) {
        const TestCertificates* certificates = testCertificates();
        if (certificates == nullptr) {
            return false;
        }
        config += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                      .arg(certificates->caFile, certificates->serverCertificate, certificates->serverKey);
    }
    QFile file(dir.filePath("mosquitto.conf"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(config.toUtf8()) == config.size();
}

bool MosquittoBroker::start() {
    if (!_dir.isValid()) {
        ADD_FAILURE() << "no temporary folder for the broker";
        return false;
    }
    if (_port != 0) {
        // A restart keeps its port: clients come back to the address they knew.
        return _startOn(_port);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            continue;
        }
        const quint16 port = probe.serverPort();
        // The probe only finds a free port and must let go of it before the broker can bind it.
        probe.close();
        if (_startOn(port)) {
            // Stored only after success, so a failed first start leaves 0 and the next call probes
            // afresh.
            _port = port;
            return true;
        }
        // Another program took the port in between: try a fresh one.
        if (!_output.contains("Address already in use")) {
            break;
        }
    }
    ADD_FAILURE() << "mosquitto did not start: " << _output.toStdString();
    return false;
}

bool MosquittoBroker::_startOn(quint16 port) {
    stop();
    // Cleared after stop(), which appends the old broker's last output. A "running" left over from
    // it would end the wait below too early.
    _output.clear();
    const QString program = inheritedTool(QStringLiteral("mosquitto"));
    if (program.isEmpty()) {
        ADD_FAILURE() << "the mosquitto broker is not installed";
        return false;
    }
    if (!_writeConfig(port)) {
        ADD_FAILURE() << "cannot write the broker's configuration";
        return false;
    }
    _process.setWorkingDirectory(_dir.path());
    _process.start(program, {"-c", QDir(_dir.path()).filePath("mosquitto.conf")});
    if (!_process.waitForStarted(10000)) {
        return false;
    }
    const bool up = keystal::testing::waitUntil(
        [&] {
            _output += QString::fromUtf8(_process.readAll());
            // An ended process also ends the wait, so a broker that cannot bind its port does not
            // cost the full 10 seconds. The state check after the wait tells the two cases apart.
            return _output.contains(QStringLiteral("running")) || _process.state() != QProcess::Running;
        },
        std::chrono::seconds(10));
    return up && _process.state() == QProcess::Running;
}

// Does nothing when no broker runs, so start and destructor can call it freely. The port is kept
// for a later start().
void MosquittoBroker::stop() {
    if (_process.state() != QProcess::NotRunning) {
        // Killed outright, as persistence is off and the broker has no state to save. Waiting for
        // its end frees the port before a restart binds it again.
        _process.kill();
        _process.waitForFinished(5000);
        _output += QString::fromUtf8(_process.readAll());
    }
}

}  // namespace sopora::testing
