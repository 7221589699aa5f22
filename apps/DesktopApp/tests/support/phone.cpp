/*
 * Drives a real TCP socket the way a phone would and lets a test wait on what comes back. Socket
 * signals gather bytes in one shared buffer and note the close; the waits poll that state until it
 * fits or the deadline passes. One check consumes the buffer piece by piece, the other empties it
 * first and compares the whole.
 */
#include "phone.hpp"

#include "test_environment.hpp"

namespace sopora::testing {

using keystal::testing::waitUntil;

Phone::Phone(quint16 port, const QHostAddress& host) {
    _watch();
    socket.connectToHost(host, port);
}

Phone::Phone(quint16 port, const QString& from) {
    _watch();
    // Binding before connecting fixes the source address; the system still picks the source port.
    socket.bind(QHostAddress(from));
    socket.connectToHost(QHostAddress::LocalHost, port);
}

void Phone::_watch() {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
}

bool Phone::connected(std::chrono::milliseconds deadline) {
    return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, deadline);
}

void Phone::send(const QByteArray& bytes) {
    if (socket.state() != QAbstractSocket::ConnectedState) {
        connected();  // a phone writes once it is through; what it cannot write shows in what comes back
    }
    socket.write(bytes);
    socket.flush();
}

::testing::AssertionResult Phone::expect(const QByteArray& text) {
    const bool arrived = waitUntil([&] { return received.size() >= text.size(); }, std::chrono::seconds(5));
    // After a timeout this takes whatever did arrive, so the failure message can show it. Only the
    // compared bytes are consumed: with "ABC" received and "AB" expected, "C" stays for the next
    // call. Heartbeats are not filtered out here.
    const QByteArray got = received.left(text.size());
    received.remove(0, got.size());
    if (arrived && got == text) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected \"" << text.toStdString() << "\", received \""
                                         << got.toStdString() << "\"";
}

::testing::AssertionResult Phone::exchange(const QByteArray& message, const QByteArray& reply,
                                           std::chrono::milliseconds deadline) {
    if (!connected(deadline)) {
        return ::testing::AssertionFailure() << "not connected: " << socket.errorString().toStdString();
    }
    received.clear();
    send(message);
    if (waitUntil([&] { return replies() == reply; }, deadline)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "to \"" << message.toStdString() << "\" expected \"" << reply.toStdString()
                                         << "\", received \"" << received.toStdString() << "\"";
}

QByteArray Phone::replies() const {
    // Works on a copy, so the buffer keeps its heartbeats. One that has only partly arrived is not
    // removed until its newline comes; exchange() simply polls on until then.
    return QByteArray(received).replace("SOPR:heartbeat\n", "");
}

bool Phone::waitClosed(std::chrono::milliseconds deadline) {
    // The state check covers a connection that was never established, for which the socket emits
    // no disconnected signal.
    return waitUntil([this] { return closed || socket.state() == QAbstractSocket::UnconnectedState; }, deadline);
}

}  // namespace sopora::testing
