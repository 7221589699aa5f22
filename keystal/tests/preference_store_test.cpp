/*
 * Checks that preferences persist in an INI file and that reads are strict: a value that does not
 * fit the requested type reads as absent and is not converted. Each test works in its own
 * temporary folder, which is removed at the end.
 */
#include "keystal/storage/preference_store.hpp"

#include "test_environment.hpp"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using keystal::PreferenceStore;

TEST(PreferenceStore, TypedValuesPersistAndWrongTypesReadAsAbsent) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    {
        // The inner scope closes this store before the file is opened a second time.
        auto store = PreferenceStore::openFile(path);
        EXPECT_FALSE(store->getInt("server_port").has_value());
        store->setInt("server_port", 9000);
        store->setBool("migration_popup_shown", true);
        store->setString("locale", "es");
    }
    auto store = PreferenceStore::openFile(path);
    EXPECT_EQ(store->getInt("server_port"), 9000);
    EXPECT_EQ(store->getBool("migration_popup_shown"), true);
    EXPECT_EQ(store->getString("locale"), QString("es"));

    EXPECT_FALSE(store->getInt("locale").has_value());
    EXPECT_FALSE(store->getBool("locale").has_value());
    // 9000 must not pass for true just because it is non-zero.
    EXPECT_FALSE(store->getBool("server_port").has_value());

    store->remove("locale");
    EXPECT_FALSE(store->contains("locale"));
}

TEST(PreferenceStore, ValuesWrittenByHandAreReadStrictly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    {
        QSettings raw(path, QSettings::IniFormat);
        // QSettings writes past the typed setters. 90x must not be read as 90, nor yes as true.
        raw.setValue("server_port", "90x");
        raw.setValue("flag", "yes");
    }
    auto store = PreferenceStore::openFile(path);
    EXPECT_FALSE(store->getInt("server_port").has_value());
    EXPECT_FALSE(store->getBool("flag").has_value());
}

TEST(PreferenceStore, AStoreWhoseFolderCannotExistDoesNotOpen) {
    QTemporaryDir dir;
    // An ordinary file takes the name that the path needs as a folder, so creating the folder
    // fails without relying on permissions.
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(PreferenceStore::openFile(dir.filePath("not-a-folder/prefs.ini")), keystal::PreferenceStoreError);
}
