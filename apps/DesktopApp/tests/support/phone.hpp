#pragma once
// A phone for the desktop's tests: a TCP connection to a server on this PC (the embedded server, the standalone
// server, the built app) that collects everything it receives and notices when the server closes. Every wait has
// a deadline; the checks say what did arrive when it was not what was expected.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>

namespace sopora::testing {

class Phone {
public:
    explicit Phone(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost));
    // To 127.0.0.1 from another loopback address, which a server sees as another phone.
    Phone(quint16 port, const QString& from);
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    bool connected(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // Waits for the connection first.
    void send(const QByteArray& bytes);
    // Waits until `text` has arrived after what was already consumed, and consumes it.
    ::testing::AssertionResult expect(const QByteArray& text);
    // Forgets what arrived so far, sends `message` and waits until what arrives, heartbeats left out, is `reply`.
    ::testing::AssertionResult exchange(const QByteArray& message, const QByteArray& reply,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // What arrived, heartbeats left out: they may fall between any two replies.
    QByteArray replies() const;
    bool waitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(5));

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

private:
    void _watch();
};

}  // namespace sopora::testing
