/*
 * Asks the host platform over a message channel which navigation mode is in use and keeps the
 * answer. setup creates the service and awaits init, which runs the detection; NavigationModeAPI
 * sends the request and checks the reply. A failed query ends in a log line and the three-button
 * mode, so it does not stop the start-up.
 */
#include "keystal/services/navigation_mode_service.hpp"

#include "keystal/services/host_message_channel.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"

namespace keystal {

namespace {
const QString kTag = QStringLiteral("Navigation Mode Service");
}  // namespace

QString navigationModeName(NavigationMode mode) {
    switch (mode) {
        case NavigationMode::threeButton:
            return QStringLiteral("threeButton");
        case NavigationMode::twoButton:
            return QStringLiteral("twoButton");
        case NavigationMode::gesture:
            return QStringLiteral("gesture");
    }
    return QStringLiteral("threeButton");
}

const QString NavigationModeAPI::kChannelPrefix = QStringLiteral("keystal.host_api.keystal.");

NavigationModeAPI::NavigationModeAPI(QString channelSuffix) : _channelSuffix(std::move(channelSuffix)) {}

QString NavigationModeAPI::channelName() const {
    // The suffix is appended with no separator, and the whole name has to match the one the host
    // listens on.
    return kChannelPrefix + QStringLiteral("NavigationModeAPI.getNavigationMode") + _channelSuffix;
}

QCoro::Task<NavigationMode> NavigationModeAPI::getNavigationMode() {
    const QString channel = channelName();
    // The reply's shape tells its meaning: no list means nobody answered, two or more items are an
    // error's code, message and optional details, and a single item is the mode.
    const std::optional<QVariantList> reply = co_await HostMessageChannel::send(channel, {});
    if (!reply) {
        throw PlatformException(QStringLiteral("channel-error"),
                                QStringLiteral("No handler answered on channel \"%1\".").arg(channel));
    }
    if (reply->size() > 1) {
        throw PlatformException(reply->at(0).toString(), reply->at(1).toString(),
                                reply->size() > 2 ? reply->at(2) : QVariant());
    }
    if (reply->isEmpty() || reply->at(0).isNull() || !reply->at(0).isValid()) {
        throw PlatformException(QStringLiteral("null-error"),
                                QStringLiteral("Host platform returned null value for non-null return value."));
    }
    // toInt reports text that is not a number through ok, so such a reply ends in decode-error
    // instead of passing as position 0.
    bool ok = false;
    const int position = reply->at(0).toInt(&ok);
    // The order of this table is the contract with the host: 0, 1 and 2 select the entries in
    // turn, whatever numbers the enum itself uses. A reply of 3 is refused below.
    static const NavigationMode kModes[] = {NavigationMode::threeButton, NavigationMode::twoButton,
                                            NavigationMode::gesture};
    if (!ok || position < 0 || position >= static_cast<int>(std::size(kModes))) {
        throw PlatformException(QStringLiteral("decode-error"),
                                QStringLiteral("Unknown navigation mode: %1").arg(reply->at(0).toString()));
    }
    co_return kModes[position];
}

NavigationModeService::NavigationModeService(LoggerService& logger) : _logger(logger) {}

// The service keeps a reference to the logger, so the logger must outlive both this coroutine and
// the returned service.
QCoro::Task<std::shared_ptr<NavigationModeService>> NavigationModeService::setup(LoggerService& logger) {
    auto service = std::make_shared<NavigationModeService>(logger);
    co_await service->init();
    co_return service;
}

QCoro::Task<void> NavigationModeService::init() {
    co_await _detectNavigationMode();
    _logger.log(QStringLiteral("✅ Navigation Mode Service initialized"), kTag, LogLevel::info);
}

QCoro::Task<void> NavigationModeService::_detectNavigationMode() {
    try {
        _mode = co_await _api.getNavigationMode();
        _logger.log(QStringLiteral("Navigation mode: ") + navigationModeName(_mode), kTag, LogLevel::info);
    } catch (...) {
        _logger.log(QStringLiteral("Error detecting navigation mode: ") + errorText(std::current_exception()), kTag,
                    LogLevel::info);
        // Set here as well as by any initial value, so a failed detection also discards a mode
        // found by an earlier one.
        _mode = NavigationMode::threeButton;
    }
}

}  // namespace keystal
