#pragma once
// The system's keychain, for the few secrets the app holds (the MQTT broker's password): the Credential Manager on
// Windows, the Secret Service on Linux. Nothing secret ever goes to the preference store or a log. Keychains answer
// asynchronously (the Secret Service may ask the user to unlock it), so every call reports through a callback on
// the Qt loop. Tests install an in-memory fake with ScopedSecretStore; a test must never reach the real one.

#include "platform/seam.hpp"

#include <QString>

#include <functional>
#include <optional>

namespace sopora::platform {

struct SecretResult {
    bool ok = false;
    // The secret read; empty for a write or a removal, and for a read that found no entry (ok and no value).
    std::optional<QString> value{};
    // Why the keychain failed; never holds the secret.
    QString error{};
};

class SecretStore : public Seam<SecretStore> {
public:
    using Done = std::function<void(const SecretResult&)>;

    virtual ~SecretStore() = default;

    // `done` runs once, later or at once, on the thread of the caller's event loop.
    virtual void read(const QString& key, Done done) = 0;
    virtual void write(const QString& key, const QString& secret, Done done) = 0;
    // Removing an entry that does not exist succeeds.
    virtual void remove(const QString& key, Done done) = 0;
};

template <>
SecretStore& Seam<SecretStore>::systemDefault();

// Makes a fake the current SecretStore for the life of this object.
using ScopedSecretStore = Seam<SecretStore>::Scoped;

}  // namespace sopora::platform
