#pragma once
// The error report the user can select and send to the developer: when, which version, on what system, in which
// language and theme, and what failed. Shown by the fallback window, the failed-part placeholder and the
// translation notice.

#include <QString>

#include <exception>
#include <functional>

namespace sopora {

class AppErrorInfo {
public:
    // Reads the application's current interface language; may throw when there is none to read.
    using AppLocaleReader = std::function<QString()>;

    // Seven lines, each ended by a line break; an eighth, the application's language, when `appLocale` is given.
    static QString collect(const QString& error, const AppLocaleReader& appLocale = {});
    static QString collect(const std::exception_ptr& error, const AppLocaleReader& appLocale = {});

    // "Contact the developer: " and the support address.
    static QString supportContactLine();
};

}  // namespace sopora
