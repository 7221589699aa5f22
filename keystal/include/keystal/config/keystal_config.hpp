#pragma once
// What an application hands keystal when it registers keystal's services.

#include "keystal/locales/locale.hpp"

#include <QList>
#include <QString>

#include <memory>

namespace keystal {

class FirebaseOptionsProvider;

struct KeystalConfig {
    std::shared_ptr<FirebaseOptionsProvider> optionsProvider;
    QList<Locale> supportedLocales;
    Locale fallbackLocale;
    QString translationsPath;
    bool flag = false;  // given by every app; nothing in keystal reads it yet
    // Where the user's preference store lives: the application's maker and its own name.
    QString organizationName;
    QString applicationName;
};

}  // namespace keystal
