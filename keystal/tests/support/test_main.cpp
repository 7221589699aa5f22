// The one main() of every Qt test program: no display, and no test can touch the real user's preferences or
// shared data folder, because PROGRAMDATA, HOME and XDG_CONFIG_HOME point into a temporary folder first.

#include "test_environment.hpp"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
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
