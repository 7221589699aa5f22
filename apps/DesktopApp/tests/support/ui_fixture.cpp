#include "ui_fixture.hpp"

#include "keystal/services/safe_asset_loader.hpp"
#include "keystal/wrappers/localization_wrapper.hpp"

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>

namespace sopora::testing {

ScopedLanguage::ScopedLanguage(const QString& code) {
    // A translation file that cannot be loaded fails the running test through this handler, rather
    // than leaving screens without texts unnoticed.
    keystal::SafeAssetLoader loader([](const QString& error) { ADD_FAILURE() << error.toStdString(); });
    _translator.setTexts(loader.load(QString::fromLatin1(keystal::LocalizationWrapper::kTranslationsPath),
                                     keystal::Locale::parse(code)));
    QCoreApplication::installTranslator(&_translator);
}

ScopedLanguage::~ScopedLanguage() {
    QCoreApplication::removeTranslator(&_translator);
}

void UiTest::SetUp() {
    language = std::make_unique<ScopedLanguage>(QStringLiteral("en"));
    logger = std::make_unique<keystal::LoggerService>();
    standIns = std::make_unique<HeaderServiceSet>(*logger);
    ServerState initial;
    initial.port = 8081;
    server = std::make_unique<ScriptedServerBloc>(initial);
    settings = std::make_unique<ScriptedSettingsBloc>(
        SettingsState{.themeMode = ThemeMode::light, .port = 8081, .isLoading = false});
    window = std::make_unique<QWidget>();
    window->setFixedSize(935, 515);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is the view's parent and deletes it, so app is a plain pointer that must not be
    // used after the window is gone.
    app = new DesktopApp(*server, *settings, standIns->services(), nullptr, false, window.get());
    layout->addWidget(app);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void UiTest::TearDown() {
    // The window goes first because the view inside it was given references to the holders and
    // services released below.
    window.reset();
    settings.reset();
    server.reset();
    standIns.reset();
    logger.reset();
    language.reset();
}

void UiTest::show(ServerState state) {
    server->setState(std::move(state));
    QCoreApplication::processEvents();
}

}  // namespace sopora::testing
