#pragma once
// The Windows answers: two PowerShell scripts, each printing at most one line, run through the ProcessRunner
// with a time bound.

#include "platform/network_queries.hpp"

#include <QStringList>

namespace sopora::platform {

class WindowsNetworkQueries : public NetworkQueries {
public:
    static const QString kPowerShell;

    QString osName() const override { return QStringLiteral("Windows"); }
    // The script's output when it ended with exit code 0; throws ProcessError when PowerShell cannot run or
    // passes the time bound.
    QCoro::Task<std::optional<QString>> defaultRouteAddress() override;
    // As above; an `ip` that is not a plain dotted-decimal IPv4 address is never put into a script: the answer is
    // then nullopt without running anything.
    QCoro::Task<std::optional<QString>> adapterMacAddress(std::optional<QString> ip) override;

    static QString routeScript();
    static QString macScript(const std::optional<QString>& ip);
    // "-NoProfile", "-Command", the script.
    static QStringList arguments(const QString& script);

private:
    static QCoro::Task<std::optional<QString>> _runScript(QString script);
};

}  // namespace sopora::platform
