#pragma once
// Tells the user that a translation file could not be loaded, with the error report to send to the developer.
// Its texts are fixed English: the translations are what failed.

#include "presentation/error/app_error_info.hpp"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace sopora {

class DesktopDialog;

// `error` is the localisation layer's recorded load error; `appLocale` reads the interface language for the
// report.
DesktopDialog* buildTranslationErrorDialog(const QString& error, const AppErrorInfo::AppLocaleReader& appLocale);

// Shows it over the window of `parent` and completes once it is closed (also by a click beside it).
QCoro::Task<void> showTranslationErrorDialog(QWidget* parent, const QString& error,
                                             AppErrorInfo::AppLocaleReader appLocale);

}  // namespace sopora
