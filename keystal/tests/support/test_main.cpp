// The one main() of every Qt test program: no display, and no test can touch the real user's preferences or
// shared data folder, because PROGRAMDATA, HOME and XDG_CONFIG_HOME point into a temporary folder first (on
// Windows the user's preferences live in the registry: there the program refuses to run outside Wine).

#include "test_environment.hpp"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
    // On Windows the tests use the system's own programs and registry for real (the Run key through `reg`, for
    // one); they run only under Wine, whose prefix is thrown away afterwards, never on a real user's Windows.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) {
        std::fprintf(stderr, "These tests change the system they run on: run them under Wine (make windows-test).\n");
        return 2;
    }
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/keystal-tests-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create the temporary test folder\n");
        return 2;
    }
    keystal::testing::pointUserFoldersAt(root.path());

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
