#pragma once
// A shown window holding the application view over scripted state holders, with the English texts installed, so
// widget tests find views by object name, click them and read what the screens sent.

#include "header_service_set.hpp"
#include "keystal/services/key_translator.hpp"
#include "keystal/services/logger_service.hpp"
#include "presentation/app/desktop_app.hpp"
#include "scripted_blocs.hpp"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace sopora::testing {

// Installs one language's texts from the application's translation files for the life of the object.
class ScopedLanguage {
public:
    explicit ScopedLanguage(const QString& code);
    ~ScopedLanguage();
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    keystal::KeyTranslator _translator;
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes a state and lets the page redraw.
    void show(ServerState state);

    template <typename T>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    std::unique_ptr<ScopedLanguage> language;
    std::unique_ptr<keystal::LoggerService> logger;
    std::unique_ptr<HeaderServiceSet> standIns;
    std::unique_ptr<ScriptedServerBloc> server;
    std::unique_ptr<ScriptedSettingsBloc> settings;
    std::unique_ptr<QWidget> window;
    DesktopApp* app = nullptr;
};

}  // namespace sopora::testing
