// Every translation key the code uses resolves in each of the eleven languages, and the files agree on their keys.

#include "keystal/locales/app_locales.hpp"
#include "keystal/services/safe_asset_loader.hpp"
#include "keystal/wrappers/localization_wrapper.hpp"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Keys written as literals in the application's and the shared library's sources.
QSet<QString> keysUsedInCode() {
    static const QRegularExpression keyLiteral(QStringLiteral(
        R"re("((?:header|settings|server|status|info|port|vpn|logs|exit|migration|update|tray|mqtt)\.[A-Za-z_]+)")re"));
    QSet<QString> keys;
    for (const char* root : {SOPORA_DESKTOP_SOURCE_DIR, SOPORA_KEYSTAL_SOURCE_DIR}) {
        QDirIterator files(QString::fromUtf8(root), {QStringLiteral("*.cpp"), QStringLiteral("*.hpp")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/tests/"))) {
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << path.toStdString();
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto& match : keyLiteral.globalMatch(text)) {
                keys.insert(match.captured(1));
            }
        }
    }
    return keys;
}

QHash<QString, QString> load(const keystal::Locale& locale) {
    keystal::SafeAssetLoader loader([](const QString& error) { ADD_FAILURE() << error.toStdString(); });
    return loader.load(QString::fromLatin1(keystal::LocalizationWrapper::kTranslationsPath), locale);
}

TEST(TranslationKeys, EveryKeyUsedInTheCodeResolvesInEveryLanguage) {
    const QSet<QString> used = keysUsedInCode();
    ASSERT_GT(used.size(), 15) << "the key scan found too little; is the source folder right?";
    const auto english = load(keystal::Locale::parse(u"en"));
    // The shipped English file resolves the keys the tray uses.
    EXPECT_EQ(english.value(QStringLiteral("tray.open")), QStringLiteral("Open Sopora"));
    EXPECT_EQ(english.value(QStringLiteral("tray.exit")), QStringLiteral("Exit"));
    for (const auto& entry : keystal::AppLocales::entries()) {
        SCOPED_TRACE(entry.locale.languageCode.toStdString());
        const auto texts = load(entry.locale);
        for (const QString& key : used) {
            EXPECT_FALSE(texts.value(key).isEmpty()) << "missing " << key.toStdString();
        }
        // The screens of the whole application (dialogs, tray) build some keys at run time, so the files must
        // also agree with each other.
        EXPECT_EQ(QSet<QString>(texts.keyBegin(), texts.keyEnd()), QSet<QString>(english.keyBegin(), english.keyEnd()));
        EXPECT_TRUE(texts.value(QStringLiteral("update.currentVersion")).contains(QStringLiteral("{version}")));
    }
}

}  // namespace
