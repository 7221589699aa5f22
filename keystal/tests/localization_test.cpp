/*
 * Exercises the path from a locale string to translated text: parsing, the choice of the start
 * locale, the table of languages, the JSON loader, and finally the service with its layer. The
 * first parts are checked as plain functions over tables of cases, where SCOPED_TRACE names the
 * failing row. The service tests share a fixture with a logger, a recorder and a temporary store,
 * and follow a language choice through storage, lookup, widget events and the next start.
 */
#include "keystal/locales/app_locales.hpp"
#include "keystal/locales/locale.hpp"
#include "keystal/services/localization_layer.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/safe_asset_loader.hpp"
#include "test_environment.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

using keystal::AppLocales;
using keystal::Locale;
using keystal::LocalizationLayer;
using keystal::LocalizationService;
using keystal::SafeAssetLoader;

namespace {

// Small translation files of these tests; the application ships its own.
const QString kTestTranslations = QStringLiteral("test-assets/translations");

// Leaves script and country empty; as a supported entry such a locale matches any region of its
// language.
Locale lang(const char* code) {
    return Locale{QString::fromLatin1(code), {}, {}};
}

class LanguageChangeCounter : public QWidget {
public:
    int changes = 0;

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            ++changes;
        }
        QWidget::changeEvent(event);
    }
};

}  // namespace

// Both - and _ separate the parts, a suffix after . or @ is dropped, the language is lowered in
// case, and the old code iw becomes he. A four-letter part such as Hans is the script, while 419
// counts as a country although it is numeric.
TEST(Locale, ParsesLanguageScriptAndCountryInAnySpelling) {
    const struct {
        const char* text;
        Locale expected;
        const char* form;
    } cases[] = {
        {"es-MX", {"es", "", "MX"}, "es_MX"},
        {"pt_BR", {"pt", "", "BR"}, "pt_BR"},
        {"zh-Hans-CN", {"zh", "Hans", "CN"}, "zh_Hans_CN"},
        {"en_US.UTF-8", {"en", "", "US"}, "en_US"},
        {"de_DE@euro", {"de", "", "DE"}, "de_DE"},
        {"ES", {"es", "", ""}, "es"},
        {"iw_IL", {"he", "", "IL"}, "he_IL"},
        {"es-419", {"es", "", "419"}, "es_419"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Locale parsed = Locale::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed, c.expected);
        // The text form joins the non-empty parts with underscores whatever the input looked like:
        // zh-Hans-CN gives zh_Hans_CN, ES gives es.
        EXPECT_EQ(parsed.toString(), c.form);
    }
}

// The result is an entry of the supported list, not the requested locale: es_MX yields plain es,
// because the supported es has no country to compare. The C locale matches no supported language
// and so ends at the fallback.
TEST(LocalizationLayer, StartLocaleMatchesLanguageThenFallsBackToEnglish) {
    const QList<Locale> supported = AppLocales::supportedLocales();
    const Locale en = lang("en");
    const struct {
        std::optional<const char*> stored;
        const char* device;
        const char* expected;
    } cases[] = {
        {std::nullopt, "es_MX", "es"}, {std::nullopt, "ja_JP", "en"},
        {std::nullopt, "pt_BR", "pt"}, {std::nullopt, "zh_Hans_CN", "zh"},
        {std::nullopt, "C", "en"},     {"ca", "de_DE", "ca"},  // a stored choice wins over the device
        {"ja", "fr_FR", "en"},  // a stored locale that is not supported is not mixed with the device's
        {"tr_TR", "en_US", "tr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // No stored choice differs from a stored but unsupported one: only nullopt lets the device
        // locale take part.
        const std::optional<Locale> stored =
            c.stored ? std::optional<Locale>(Locale::parse(QString::fromLatin1(*c.stored))) : std::nullopt;
        EXPECT_EQ(
            LocalizationLayer::selectStartLocale(stored, Locale::parse(QString::fromLatin1(c.device)), supported, en),
            lang(c.expected));
    }
    // Script and country count when both sides have one.
    const QList<Locale> regional = {Locale{"pt", "", "PT"}, Locale{"pt", "", "BR"}};
    EXPECT_EQ(LocalizationLayer::selectStartLocale(std::nullopt, Locale{"pt", "", "BR"}, regional, en),
              (Locale{"pt", "", "BR"}));
    // Neither country matches AO, so the language decides and pt_PT, which stands first in the
    // list, is taken instead of the English fallback.
    EXPECT_EQ(LocalizationLayer::selectStartLocale(std::nullopt, Locale{"pt", "", "AO"}, regional, en),
              (Locale{"pt", "", "PT"}));
}

// Unknown input has two outcomes: a locale outside the table maps to the key english, while an
// unknown key gives an empty name.
TEST(AppLocales, KeysAndNamesFollowTheTable) {
    EXPECT_EQ(AppLocales::entries().size(), 11);
    EXPECT_EQ(AppLocales::keyByLocale(lang("es")), "spanish");
    EXPECT_EQ(AppLocales::keyByLocale(lang("ja")), "english");
    EXPECT_EQ(AppLocales::name("hindi"), "हिन्दी");
    EXPECT_EQ(AppLocales::name("klingon"), "");
    QStringList codes;
    for (const Locale& l : AppLocales::supportedLocales()) {
        codes << l.languageCode;
    }
    // The joined string pins the order of the languages as well as the set.
    EXPECT_EQ(codes.join(','), "en,es,ca,fr,de,it,pt,ru,tr,hi,zh");
}

// Nested names are joined with dots, so deep inside nested inside tray becomes tray.nested.deep.
// Numbers and booleans arrive as text, whereas list and nothing get no entry, and leaving them out
// is not reported as an error.
TEST(SafeAssetLoader, FlattensNestedObjectsIntoDottedKeys) {
    QStringList errors;
    SafeAssetLoader loader([&errors](const QString& e) { errors << e; });
    const auto texts = loader.load("test-assets/translations", lang("zz"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(texts.value("flat.key"), "Flat");
    EXPECT_EQ(texts.value("tray.open"), "Open");
    EXPECT_EQ(texts.value("tray.nested.deep"), "Deep");
    EXPECT_EQ(texts.value("count"), "3");
    EXPECT_EQ(texts.value("enabled"), "true");
    EXPECT_FALSE(texts.contains("list"));
    EXPECT_FALSE(texts.contains("nothing"));
}

// A failure shows as an empty result plus exactly one message through the callback, not as an
// exception. The rows cover a missing file, text that does not parse, and valid JSON whose root is
// not an object.
TEST(SafeAssetLoader, ReportsEveryFailureAndReturnsNoTexts) {
    const struct {
        const char* path;
        const char* code;
        const char* mentions;
    } cases[] = {
        {"assets/translations", "xq", "assets/translations/xq.json"},  // no such language file
        {"test-assets/translations", "xx", "not valid JSON"},
        {"test-assets/translations", "yy", "does not hold a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        QStringList errors;
        SafeAssetLoader loader([&errors](const QString& e) { errors << e; });
        EXPECT_TRUE(loader.load(c.path, lang(c.code)).isEmpty());
        // ASSERT stops here when no message came, because front() needs a non-empty list.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.front().contains(c.mentions)) << errors.front().toStdString();
    }
}

// Declaration order matters: the recorder attaches to a logger that already exists, and it is
// destroyed before the logger, so it can still detach its sink.
class LocalizationServiceTest : public ::testing::Test {
protected:
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
};

TEST_F(LocalizationServiceTest, InitPreparesAndLoadErrorsAreRememberedAndLogged) {
    LocalizationService service(logger, AppLocales::supportedLocales(), lang("en"), *prefs);
    keystal::testing::runTask(service.init());
    EXPECT_EQ(recorder.messages(), QStringList{"✅ Localization Service initialized"});
    EXPECT_FALSE(service.loadError().has_value());

    service.reportLoadError("first");
    service.reportLoadError("second");
    // loadError() holds just the latest error, while the log keeps both.
    EXPECT_EQ(service.loadError(), QString("second"));
    const auto warnings = recorder.startingWith("⚠️ Translation load error: ");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].message, "⚠️ Translation load error: second");
    EXPECT_EQ(warnings[1].tag, "Localization Service");
    EXPECT_EQ(warnings[1].level, keystal::LogLevel::warning);
}

TEST_F(LocalizationServiceTest, ChosenLanguageIsStoredTranslatesKeysAndRetranslatesWidgets) {
    // "xq" is supported here but has no translation file.
    const QList<Locale> supported = {lang("en"), lang("ca"), lang("xq")};
    // A stored locale makes the start independent of the language of the machine running the test.
    prefs->setString("locale", "en");
    LocalizationService service(logger, supported, lang("en"), *prefs, kTestTranslations);
    LocalizationLayer& layer = service.layer();
    layer.start();
    EXPECT_EQ(layer.currentLocale(), lang("en"));
    // Started, the layer also answers Qt's own translate(), and the context plays no part:
    // AnyWidget finds the key as well.
    EXPECT_EQ(QCoreApplication::translate("AnyWidget", "tray.open"), "Open the app");
    EXPECT_EQ(layer.translate("update.currentVersion", {{"version", "2.2.0"}}), "Current version: 2.2.0");
    // A key without a text comes back unchanged.
    EXPECT_EQ(layer.translate("no.such.key"), "no.such.key");

    // ca_ES is not in the supported list, so the layer settles on its entry ca and stores that
    // instead of the request.
    layer.setLocale(Locale{"ca", "", "ES"});
    EXPECT_EQ(layer.currentLocale(), lang("ca"));
    EXPECT_EQ(prefs->getString("locale"), QString("ca"));

    LanguageChangeCounter widget;
    layer.setLocale(lang("xq"));
    // Widgets receive the change as a posted event and no event loop is running here, so the queue
    // is flushed before the count is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_GE(widget.changes, 1) << "widgets must be told to retranslate even when the new file failed";
    // The Catalan text must not linger after the failed load, so the lookup returns the bare key.
    EXPECT_EQ(QCoreApplication::translate("AnyWidget", "tray.open"), "tray.open");
    ASSERT_TRUE(service.loadError().has_value());
    EXPECT_TRUE(service.loadError()->contains("xq.json"));

    // The next start begins in the stored language.
    LocalizationService next(logger, supported, lang("en"), *prefs, kTestTranslations);
    keystal::testing::runTask(next.init());
    next.layer().start();
    // The choice was stored although its file failed to load, so a new service on the same store
    // begins with xq and not with the fallback en.
    EXPECT_EQ(next.layer().currentLocale(), lang("xq"));
}
