#pragma once
// The per-user preference store: typed values by key, persisted by QSettings (the registry on Windows, an
// INI file under the user's configuration folder elsewhere). A value of the wrong type reads as absent.

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

namespace keystal {

class PreferenceStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PreferenceStore {
public:
    // The current user's store of `application` by `organization`. Throws PreferenceStoreError when it cannot be
    // opened.
    static std::shared_ptr<PreferenceStore> openUserStore(const QString& organization, const QString& application);
    // A store kept in one INI file (tests, portable set-ups). Throws PreferenceStoreError like openUserStore.
    static std::shared_ptr<PreferenceStore> openFile(const QString& path);

    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    std::optional<int> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    bool contains(const QString& key) const;

    // Each write is flushed at once; a write the platform refuses throws PreferenceStoreError.
    void setInt(const QString& key, int value);
    void setBool(const QString& key, bool value);
    void setString(const QString& key, const QString& value);
    void remove(const QString& key);

    // Where the values live: a file path, or a registry path on Windows.
    QString location() const;

private:
    explicit PreferenceStore(std::unique_ptr<QSettings> settings);
    static std::shared_ptr<PreferenceStore> _open(std::unique_ptr<QSettings> settings, bool fileBacked);
    void _flush(const QString& key);

    std::unique_ptr<QSettings> _settings;
};

}  // namespace keystal
