/*
 * Checks how the operation mode is decided, from the bottom up: the list of places where the
 * server may lie, the search for it on disk, the detection that combines it with the marker file,
 * and the start that stores and logs the result. The path test compares strings only, so Windows
 * paths can be checked on any system; the others build temporary install trees. Log records are
 * part of what is checked, since falling back with a marker present must warn.
 */
#include "core/app_mode_service.hpp"

#include "fake_host_system.hpp"
#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

using sopora::AppModeService;
using sopora::OperationMode;
using sopora::platform::linuxConventions;
using sopora::platform::windowsConventions;
using sopora::testing::TempInstall;

namespace {

// The using-declarations make the inherited helpers public, so the tests can call each stage by
// itself; the last one takes over the constructors.
struct AppModeProbe : AppModeService {
    using AppModeService::_detect;
    using AppModeService::_resolveServerPath;
    using AppModeService::_serverPathCandidates;
    using AppModeService::AppModeService;
};

class AppModeServiceTest : public ::testing::Test {
protected:
    // Declared before the recorder, which is built on it, and so destroyed after it.
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
};

}  // namespace

TEST(AppModeCandidates, WindowsPathsAreJoinedWithBackslashesAndFindTheCodeFolder) {
    const QString exe = QStringLiteral("Sopora Server.exe");
    const struct {
        const char* directory;
        // Empty when only the two fixed places are expected.
        std::optional<const char*> developmentCandidate;
    } cases[] = {
        {R"(C:\Apps\X)", std::nullopt},
        {R"(C:\Work\Code\proj\build\Release)", R"(C:\Work\Code\server\Sopora Server.exe)"},
        {R"(C:\code\build)", R"(C:\code\server\Sopora Server.exe)"},
        {R"(D:\CODE\a\code\b)", R"(D:\CODE\server\Sopora Server.exe)"},  // first occurrence, own case
        {R"(C:\src\code)", std::nullopt},                                // needs a backslash after "code"
        {R"(C:\mycode\x)", std::nullopt},
        {R"(C:\codex\x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        const QString dir = QString::fromUtf8(c.directory);
        // Whole lists are compared, so the order counts too. For C:\code\build the places are that
        // folder, its "server" sub-folder, and then C:\code\server, found by cutting the path
        // after the "code" folder.
        QStringList expected{dir + "\\" + exe, dir + "\\server\\" + exe};
        if (c.developmentCandidate) {
            expected << QString::fromUtf8(*c.developmentCandidate);
        }
        EXPECT_EQ(AppModeProbe::_serverPathCandidates(dir, windowsConventions()), expected);
    }
}

TEST_F(AppModeServiceTest, ResolvesTheServerBesideInServerFolderOrInTheDevelopmentLayout) {
    const struct {
        const char* name;
        const char* installPath;
        const char* serverFile;  // relative to the temporary root
        bool found;
    } cases[] = {
        {"beside", "app", "app/Sopora Server", true},
        {"server sub-folder", "app", "app/server/Sopora Server", true},
        {"development layout", "code/build", "code/server/Sopora Server", true},
        {"development layout, any case", "Work/Code/build", "Work/Code/server/Sopora Server", true},
        {"server deeper than the code folder", "Work/Code/proj/build/Release", "Work/Code/proj/server/Sopora Server",
         false},
        {"nothing", "app", "elsewhere/Sopora Server", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so a server left by one case cannot be found in the next.
        TempInstall install(QString::fromUtf8(c.installPath));
        // Opening a file for writing creates the file but not its folders, so these are made
        // first. The server stays empty, as only its presence as a file matters.
        QDir(install.root()).mkpath(QFileInfo(install.root() + "/" + c.serverFile).absolutePath());
        QFile server(install.root() + "/" + c.serverFile);
        ASSERT_TRUE(server.open(QIODevice::WriteOnly));
        // In the "deeper" case the third place is Work/Code/server, so a server under
        // Work/Code/proj/server is not found.
        const auto path = AppModeProbe::_resolveServerPath(install.directory(), linuxConventions());
        EXPECT_EQ(path.has_value(), c.found);
        // A failed expectation above does not end the test, so the path is tested again before it
        // is read.
        if (c.found && path) {
            EXPECT_TRUE(QFileInfo(*path).isFile()) << path->toStdString();
        }
    }

    TempInstall install;
    install.addFolder("Sopora Server");  // a folder with the server's name is not the server
    EXPECT_FALSE(AppModeProbe::_resolveServerPath(install.directory(), linuxConventions()).has_value());
}

TEST_F(AppModeServiceTest, DetectsStandaloneOnlyWithTheMarkerFileAndAServer) {
    const struct {
        const char* name;
        bool marker;
        bool markerIsFolder;
        bool server;
        OperationMode expected;
        bool warns;
    } cases[] = {
        {"marker and server", true, false, true, OperationMode::standalone, false},
        {"no marker", false, false, true, OperationMode::embedded, false},
        {"marker without server", true, false, false, OperationMode::embedded, true},
        {"folder named like the marker", false, true, true, OperationMode::embedded, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by all rounds; without this, the warning of "marker without
        // server" would be counted in the round after it.
        recorder.clear();
        TempInstall install;
        if (c.marker) {
            install.addMarker();
        }
        if (c.markerIsFolder) {
            install.addFolder("standalone.mode");
        }
        if (c.server) {
            install.addServer();
        }
        AppModeProbe service(logger);
        EXPECT_EQ(service._detect(), c.expected);
        // Only a marker without a server warns. A folder in the marker's place counts as no
        // marker, so that case stays silent.
        EXPECT_EQ(recorder.records().size(), c.warns ? 1u : 0u);
        if (c.warns && !recorder.records().empty()) {
            EXPECT_EQ(recorder.records()[0].message,
                      "⚠️ Marker file found but server exe missing, falling back to embedded");
            EXPECT_EQ(recorder.records()[0].level, keystal::LogLevel::warning);
        }
    }
}

TEST_F(AppModeServiceTest, ModeIsEmbeddedUntilInitDetectsIt) {
    TempInstall install;
    install.addMarker();
    // In the sub-folder rather than beside the application, so the start also passes through the
    // second search place.
    install.addFile("server/Sopora Server");
    AppModeService service(logger);
    // Marker and server are both there already, so this shows that construction alone detects
    // nothing.
    EXPECT_EQ(service.mode(), OperationMode::embedded);
    keystal::testing::runTask(service.init());
    EXPECT_TRUE(service.isStandalone());
    // A successful detection logs nothing of its own, so the start message is the only record.
    // Fatal, because the next lines read record 0.
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].message, "✅ AppModeService initialized (mode: standalone)");
    EXPECT_EQ(recorder.records()[0].tag, "AppModeService");
    EXPECT_EQ(recorder.records()[0].level, keystal::LogLevel::success);
}
