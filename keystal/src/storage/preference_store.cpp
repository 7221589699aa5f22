/*
 * Wraps QSettings in a store with typed reads and immediate saves. Both open functions go through
 * _open, which throws PreferenceStoreError when the store cannot be used. The setters and remove
 * change QSettings first and then call _flush, which writes the change out and throws if that
 * fails. The typed getters answer a missing key or an unfit value with an empty optional.
 */
#include "keystal/storage/preference_store.hpp"

#include "platform/user_store.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace keystal {

namespace {

QString statusText(QSettings::Status status) {
    switch (status) {
        case QSettings::NoError:
            return QStringLiteral("no error");
        case QSettings::AccessError:
            return QStringLiteral("access denied");
        case QSettings::FormatError:
            return QStringLiteral("the stored data is malformed");
    }
    return QStringLiteral("unknown error");
}

}  // namespace

PreferenceStore::PreferenceStore(std::unique_ptr<QSettings> settings) : _settings(std::move(settings)) {}

PreferenceStore::~PreferenceStore() = default;

std::shared_ptr<PreferenceStore> PreferenceStore::openUserStore(const QString& organization,
                                                                const QString& application) {
    auto settings =
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organization, application);
    // NativeFormat means the registry on Windows, where the location is no file path and the
    // folder check in _open would make no sense, so the platform decides whether it applies.
    return _open(std::move(settings), platform::userStoreIsFileBacked());
}

std::shared_ptr<PreferenceStore> PreferenceStore::openFile(const QString& path) {
    return _open(std::make_unique<QSettings>(path, QSettings::IniFormat), true);
}

std::shared_ptr<PreferenceStore> PreferenceStore::_open(std::unique_ptr<QSettings> settings, bool fileBacked) {
    const QString location = settings->fileName();
    if (settings->status() != QSettings::NoError) {
        throw PreferenceStoreError(QStringLiteral("Cannot open the preference store %1: %2")
                                       .arg(location, statusText(settings->status()))
                                       .toStdString());
    }
    // QSettings accepts a folder it can never write to and only fails silently at the first save, so a
    // store whose folder cannot exist is refused here, where the start-up can still report it.
    if (fileBacked) {
        const QFileInfo file(location);
        // mkpath also succeeds when the folder already exists. The isDir test catches a location
        // that itself names a folder, which could not be opened as a settings file.
        if (!QDir().mkpath(file.absolutePath()) || file.isDir()) {
            throw PreferenceStoreError(
                QStringLiteral("Cannot open the preference store %1: its folder cannot be created")
                    .arg(location)
                    .toStdString());
        }
    }
    return std::shared_ptr<PreferenceStore>(new PreferenceStore(std::move(settings)));
}

// Text is parsed because INI files hand numbers back as strings: " 42 " gives 42 and "abc" gives
// nothing. A stored bool is refused, since QVariant would otherwise turn true into 1.
std::optional<int> PreferenceStore::getInt(const QString& key) const {
    const QVariant value = _settings->value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    int number = 0;
    if (value.typeId() == QMetaType::QString) {
        number = value.toString().trimmed().toInt(&ok);
    } else if (value.typeId() != QMetaType::Bool) {
        number = value.toInt(&ok);
    }
    return ok ? std::optional<int>(number) : std::nullopt;
}

// Accepts a real bool or exactly "true" or "false", the text form QSettings uses for bools in INI
// files. "True", "1" and a missing key all give an empty optional.
std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    const QVariant value = _settings->value(key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true")) {
            return true;
        }
        if (text == QLatin1String("false")) {
            return false;
        }
    }
    return std::nullopt;
}

// Does not convert: a value held as an int or bool gives nothing, though a number that the storage
// hands back as text, such as "5", is returned.
std::optional<QString> PreferenceStore::getString(const QString& key) const {
    const QVariant value = _settings->value(key);
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return std::nullopt;
}

// Can be true while a typed getter returns nothing, because it ignores the type of the value.
bool PreferenceStore::contains(const QString& key) const {
    return _settings->contains(key);
}

void PreferenceStore::setInt(const QString& key, int value) {
    // If _flush throws, QSettings has already taken the new value and nothing here rolls it back.
    // The same holds for the other setters and remove.
    _settings->setValue(key, value);
    _flush(key);
}

void PreferenceStore::setBool(const QString& key, bool value) {
    _settings->setValue(key, value);
    _flush(key);
}

void PreferenceStore::setString(const QString& key, const QString& value) {
    _settings->setValue(key, value);
    _flush(key);
}

void PreferenceStore::remove(const QString& key) {
    // QSettings also removes everything below the key, so "a" takes "a/b" with it, and an empty
    // key clears all entries.
    _settings->remove(key);
    _flush(key);
}

QString PreferenceStore::location() const {
    return _settings->fileName();
}

void PreferenceStore::_flush(const QString& key) {
    // setValue and remove may only change memory. The status tells about the write only after sync
    // has run.
    _settings->sync();
    if (_settings->status() != QSettings::NoError) {
        throw PreferenceStoreError(QStringLiteral("Cannot save the preference \"%1\" in %2: %3")
                                       .arg(key, location(), statusText(_settings->status()))
                                       .toStdString());
    }
}

}  // namespace keystal
