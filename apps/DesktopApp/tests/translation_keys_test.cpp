// Every translation key the code uses resolves in each of the eleven languages, and the files agree on their keys.

#include "keystal/locales/app_locales.hpp"
#include "keystal/services/safe_asset_loader.hpp"
#include "keystal/wrappers/localization_wrapper.hpp"
#include "presentation/wake/wake_texts.hpp"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Listed by hand: a new check must be added here too, or its sentences go untested.
constexpr sopora::wake::CheckId kCheckIds[] = {
    sopora::wake::CheckId::adapter,      sopora::wake::CheckId::medium,     sopora::wake::CheckId::magicSupport,
    sopora::wake::CheckId::magicEnabled, sopora::wake::CheckId::deviceWake, sopora::wake::CheckId::persistence,
    sopora::wake::CheckId::fastStartup,  sopora::wake::CheckId::sleepMode,  sopora::wake::CheckId::firmware};

// Keys written as literals in the application's and the shared library's sources.
QSet<QString> keysUsedInCode() {
    // Matches a whole quoted literal: one of the listed first words, then one or more dotted parts
    // of letters and underscores. "tray.open" is found, while "tray" alone, a key containing a
    // digit and a piece ending in a dot are not. A new first word must be added to the list before
    // its keys are checked.
    static const QRegularExpression keyLiteral(QStringLiteral(
        R"re("((?:header|settings|server|status|info|port|vpn|logs|exit|migration|update|tray|mqtt|wake)(?:\.[A-Za-z_]+)+)")re"));
    QSet<QString> keys;
    for (const char* root : {SOPORA_DESKTOP_SOURCE_DIR, SOPORA_KEYSTAL_SOURCE_DIR}) {
        QDirIterator files(QString::fromUtf8(root), {QStringLiteral("*.cpp"), QStringLiteral("*.hpp")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // Test sources may name keys that the application itself never uses.
            if (path.contains(QStringLiteral("/tests/"))) {
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // The scan goes on after an unreadable file, so one run reports all of them.
                ADD_FAILURE() << "cannot read " << path.toStdString();
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto& match : keyLiteral.globalMatch(text)) {
                // Group 1 is the key without its quotes; the set keeps a key used in several
                // places once.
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
    // With no keys found, the loop over them below would pass without checking anything.
    ASSERT_GT(used.size(), 15) << "the key scan found too little; is the source folder right?";
    const auto english = load(keystal::Locale::parse(u"en"));
    // The shipped English file resolves the keys the tray uses.
    EXPECT_EQ(english.value(QStringLiteral("tray.open")), QStringLiteral("Open Sopora"));
    EXPECT_EQ(english.value(QStringLiteral("tray.exit")), QStringLiteral("Exit"));
    for (const auto& entry : keystal::AppLocales::entries()) {
        // Failures below then carry the language code, as the messages name only the key.
        SCOPED_TRACE(entry.locale.languageCode.toStdString());
        const auto texts = load(entry.locale);
        for (const QString& key : used) {
            // A key absent from the file yields an empty string, so a missing key and an empty
            // translation both fail here.
            EXPECT_FALSE(texts.value(key).isEmpty()) << "missing " << key.toStdString();
        }
        // The screens of the whole application (dialogs, tray) build some keys at run time, so the files must
        // also agree with each other.
        EXPECT_EQ(QSet<QString>(texts.keyBegin(), texts.keyEnd()), QSet<QString>(english.keyBegin(), english.keyEnd()));
        // The version is filled in at this placeholder, so a translation has to keep it spelled
        // exactly so, not translated.
        EXPECT_TRUE(texts.value(QStringLiteral("update.currentVersion")).contains(QStringLiteral("{version}")));
        // The wake check's sentences are chosen at run time, one per check and result.
        for (const auto id : kCheckIds) {
            // The firmware check has a note as its only result here; the other eight have three
            // each. That makes 8 × 3 + 1 = 25 sentences per language.
            const std::vector<sopora::wake::CheckResult> results =
                id == sopora::wake::CheckId::firmware
                    ? std::vector{sopora::wake::CheckResult::note}
                    : std::vector{sopora::wake::CheckResult::ok, sopora::wake::CheckResult::problem,
                                  sopora::wake::CheckResult::unknown};
            for (const auto result : results) {
                // The key comes from the application's own function, so the test follows the
                // naming the screens use instead of repeating it.
                const QString key = QString::fromLatin1(sopora::wakeCheckKey({id, result}));
                EXPECT_FALSE(texts.value(key).isEmpty()) << "missing " << key.toStdString();
            }
        }
        for (const QString& key :
             {QStringLiteral("wake.line.not_ready_because"), QStringLiteral("wake.fix.magic_confirm_network_manager"),
              QStringLiteral("wake.fix.magic_confirm_link"), QStringLiteral("wake.fix.magic_confirm_windows")}) {
            // Only the first key ends in "because" and needs {reason}; the three magic_confirm
            // keys need {adapter}. A key added to this list with another placeholder needs its own
            // case here.
            const QString placeholder =
                key.endsWith(QLatin1String("because")) ? QStringLiteral("{reason}") : QStringLiteral("{adapter}");
            EXPECT_TRUE(texts.value(key).contains(placeholder)) << key.toStdString();
        }
    }
}

}  // namespace
