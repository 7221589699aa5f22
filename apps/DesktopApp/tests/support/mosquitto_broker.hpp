#pragma once
// A real mosquitto broker for the MQTT link's tests, on 127.0.0.1 and a port the kernel handed out: the port is
// taken from a socket bound to port 0 and the broker started on it; should another program take it in between,
// the broker fails to bind and is started again on a fresh one. Options: a password file (made with
// mosquitto_passwd) and a TLS listener with a certificate for 127.0.0.1 signed by a CA the test makes with the
// openssl command. The broker runs in a temporary folder with no state kept between starts.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace sopora::testing {

// A CA and a server certificate for 127.0.0.1 signed by it, made once per test program.
struct TestCertificates {
    QString caFile;
    QString serverCertificate;
    QString serverKey;
    // A second CA that signed nothing the broker shows: trusting it alone must fail.
    QString otherCaFile;
};

// Null when the openssl command failed; the failure is added to the running test.
const TestCertificates* testCertificates();

// The program of that name on the PATH the test run started with (and /usr/sbin, where Debian puts the broker);
// empty when it is not installed.
QString inheritedTool(const QString& name);

class MosquittoBroker {
public:
    struct Options {
        // user → password; empty: anonymous clients are let in.
        QString user{};
        QString password{};
        bool tls = false;
    };

    explicit MosquittoBroker(Options options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker (again on the same port after stop()); false, with the reason added to the test, when
    // it did not come up.
    bool start();
    // Ends it at once (SIGKILL): its clients see the connection drop as in a crash.
    void stop();
    bool running() const { return _process.state() == QProcess::Running; }
    quint16 port() const { return _port; }
    QString output() const { return _output; }

private:
    bool _startOn(quint16 port);
    bool _writeConfig(quint16 port);

    Options _options;
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
    QString _output;
};

}  // namespace sopora::testing
