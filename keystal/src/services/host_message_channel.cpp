/*
 * Delivers messages to handlers registered by channel name in one process-wide table. send() runs
 * the handler and returns its reply, while a channel without a handler gives nullopt, which
 * differs from an empty list.
 */
#include "keystal/services/host_message_channel.hpp"

namespace keystal {

namespace {

// All three values go in with one arg() call, so a "%2" inside the message text is not replaced in
// turn.
std::string composeText(const QString& code, const QString& message, const QVariant& details) {
    return QStringLiteral("PlatformException(%1, %2, %3)")
        .arg(code, message, details.isValid() ? details.toString() : QStringLiteral("null"))
        .toStdString();
}

}  // namespace

// The base class is initialised before the members, so composeText reads the strings before they
// are moved from.
PlatformException::PlatformException(QString code, QString message, QVariant details)
    : std::runtime_error(composeText(code, message, details)),
      _code(std::move(code)),
      _message(std::move(message)),
      _details(std::move(details)) {}

QCoro::Task<std::optional<QVariantList>> HostMessageChannel::send(QString channel, QVariantList message) {
    const auto it = _handlers().constFind(channel);
    if (it == _handlers().cend()) {
        co_return std::nullopt;
    }
    co_return (*it)(message);
}

void HostMessageChannel::setHandler(const QString& channel, const Handler& handler) {
    if (handler) {
        _handlers().insert(channel, handler);
    } else {
        _handlers().remove(channel);
    }
}

QHash<QString, HostMessageChannel::Handler>& HostMessageChannel::_handlers() {
    static QHash<QString, Handler> handlers;
    return handlers;
}

}  // namespace keystal
