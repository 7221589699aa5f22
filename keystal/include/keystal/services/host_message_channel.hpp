#pragma once
// Named message channels to the host program: a message is a list of values, answered by whichever handler
// the host installed under the channel's name. A channel without a handler gets no reply.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace keystal {

// A failed or error reply on a host channel; its text has the code, the message and the details.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details = {});

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    const QVariant& details() const { return _details; }

private:
    QString _code;
    QString _message;
    QVariant _details;
};

class HostMessageChannel {
public:
    using Handler = std::function<std::optional<QVariantList>(const QVariantList& message)>;

    // Sends `message` on `channel`; nullopt when no handler answers.
    static QCoro::Task<std::optional<QVariantList>> send(QString channel, QVariantList message);

    // Installs (or, with an empty handler, removes) the host side of a channel.
    static void setHandler(const QString& channel, const Handler& handler);

private:
    static QHash<QString, Handler>& _handlers();
};

}  // namespace keystal
