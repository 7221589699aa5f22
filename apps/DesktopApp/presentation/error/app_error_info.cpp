#include "presentation/error/app_error_info.hpp"

#include "core/desktop_config.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/os.hpp"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QSysInfo>
#include <QtGlobal>

namespace sopora {

namespace {

// Qt 6.4 cannot ask the system for its colour scheme; the palette the platform hands the application is dark
// exactly when the desktop's theme is. Without a GUI there is no theme to report but the light default.
bool systemIsDark() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace

QString AppErrorInfo::collect(const QString& error, const AppLocaleReader& appLocale) {
    QString report;
    const auto line = [&report](const QString& text) { report += text + QLatin1Char('\n'); };
    line(QStringLiteral("Timestamp: ") + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line(QStringLiteral("Version: ") + appVersion());
    line(QStringLiteral("Platform: ") + platform::osName() + QLatin1Char(' ') + QSysInfo::prettyProductName());
    line(QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()));
    line(QStringLiteral("Device locale: ") + QLocale::system().name());
    line(QStringLiteral("Theme: ") + (systemIsDark() ? QStringLiteral("dark") : QStringLiteral("light")));
    if (appLocale) {
        QString locale;
        try {
            locale = appLocale();
        } catch (...) {
            locale = QStringLiteral("unknown");
        }
        line(QStringLiteral("App locale: ") + locale);
    }
    line(QStringLiteral("Error: ") + error);
    return report;
}

QString AppErrorInfo::collect(const std::exception_ptr& error, const AppLocaleReader& appLocale) {
    return collect(keystal::errorText(error), appLocale);
}

QString AppErrorInfo::supportContactLine() {
    return QStringLiteral("Contact the developer: ") + QString::fromLatin1(product::kSupportEmail);
}

}  // namespace sopora
