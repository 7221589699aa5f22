#include "app/single_instance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace sopora {

namespace {

constexpr int kAnswerTimeoutMs = 1000;
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kQuietRequest = QByteArrayLiteral("quiet\n");
const QByteArray kQuitRequest = QByteArrayLiteral("quit\n");

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketName() {
    // Per user: two users of one machine each run their own copy.
    const QByteArray home = QDir::homePath().toUtf8();
    return QStringLiteral("sopora_desktop-") +
           QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(16));
}

bool SingleInstance::claim(bool askToShow) {
    const QString name = socketName();
    // Two copies started at the same moment take turns here, so that exactly one ends up listening. A lock
    // left by a crashed copy is stale and taken over by QLockFile.
    QLockFile claiming(QDir(QDir::tempPath()).filePath(name + QStringLiteral(".lock")));
    claiming.lock();

    QLocalSocket other;
    other.connectToServer(name);
    if (other.waitForConnected(kAnswerTimeoutMs)) {
        other.write(askToShow ? kShowRequest : kQuietRequest);
        other.waitForBytesWritten(kAnswerTimeoutMs);
        other.disconnectFromServer();
        return false;
    }

    // Nobody answers: whatever socket is left there belonged to a copy that is gone.
    QLocalServer::removeServer(name);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(name)) {
        // Without the socket a later copy cannot find this one; this one still runs.
        return true;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const auto read = [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray request = socket->readLine();
                    if (request == kShowRequest) {
                        emit showRequested();
                    } else if (request == kQuitRequest) {
                        emit quitRequested();
                    }
                }
            };
            connect(socket, &QLocalSocket::readyRead, this, read);
            read();
        }
    });
    return true;
}

bool SingleInstance::askRunningCopyToQuit(int timeoutMs) {
    QLocalSocket other;
    other.connectToServer(socketName());
    if (!other.waitForConnected(kAnswerTimeoutMs)) {
        return true;
    }
    other.write(kQuitRequest);
    if (!other.waitForBytesWritten(kAnswerTimeoutMs)) {
        return false;
    }
    // The copy closes its end only as it goes; a copy that dies on the way closes it too.
    return other.state() == QLocalSocket::UnconnectedState || other.waitForDisconnected(timeoutMs);
}

}  // namespace sopora
