#pragma once
// An in-memory keychain: tests install it with ScopedSecretStore so that no test reaches the Secret Service or
// the Credential Manager. It answers at once, or fails every call when `failing` is set.

#include "platform/secret_store.hpp"

#include <QMap>

namespace sopora::testing {

class FakeSecretStore : public platform::SecretStore {
public:
    void read(const QString& key, Done done) override {
        ++reads;
        if (failing) {
            done({.ok = false, .value = std::nullopt, .error = QStringLiteral("the keychain is locked")});
        } else {
            done({.ok = true, .value = entries.contains(key) ? std::optional(entries.value(key)) : std::nullopt});
        }
    }
    void write(const QString& key, const QString& secret, Done done) override {
        if (!failing) {
            entries.insert(key, secret);
        }
        done({.ok = !failing, .error = failing ? QStringLiteral("the keychain is locked") : QString()});
    }
    void remove(const QString& key, Done done) override {
        if (!failing) {
            entries.remove(key);
        }
        done({.ok = !failing, .error = failing ? QStringLiteral("the keychain is locked") : QString()});
    }

    QMap<QString, QString> entries;
    bool failing = false;
    int reads = 0;
};

}  // namespace sopora::testing
