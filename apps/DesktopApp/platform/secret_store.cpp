/*
 * Keeps secrets in the system keychain through QtKeychain. Each call creates one job, starts it
 * and returns; the job's finished signal later turns its error code into a SecretResult for the
 * callback. Jobs are independent, so nothing here orders a read after a write still under way:
 * wait for the first callback.
 */
#include "platform/secret_store.hpp"

#include <qt6keychain/keychain.h>

namespace sopora::platform {

namespace {

// Entries are filed under the product's name; the key names the entry within it.
const QString kService = QStringLiteral("Sopora");

class SystemKeychain : public SecretStore {
public:
    void read(const QString& key, Done done) override {
        auto* job = new QKeychain::ReadPasswordJob(kService);
        job->setKey(key);
        // Never a plain-text file beside the settings when no keychain answers.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [job, done = std::move(done)] {
            if (job->error() == QKeychain::EntryNotFound) {
                // A missing entry is a successful read without a value, which lets callers tell
                // "nothing stored" from a keychain failure.
                done({.ok = true});
            } else if (job->error() != QKeychain::NoError) {
                done({.error = job->errorString()});
            } else {
                done({.ok = true, .value = job->textData()});
            }
        });
        job->start();
    }

    void write(const QString& key, const QString& secret, Done done) override {
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setKey(key);
        job->setInsecureFallback(false);
        job->setTextData(secret);
        _finish(job, std::move(done));
    }

    void remove(const QString& key, Done done) override {
        auto* job = new QKeychain::DeletePasswordJob(kService);
        job->setKey(key);
        job->setInsecureFallback(false);
        _finish(job, std::move(done), /*missingIsFine=*/true);
    }

private:
    // Jobs delete themselves after `finished`.
    static void _finish(QKeychain::Job* job, Done done, bool missingIsFine = false) {
        QObject::connect(job, &QKeychain::Job::finished, job, [job, missingIsFine, done = std::move(done)] {
            // Removing an absent key gives EntryNotFound with missingIsFine set, so ok is true and
            // the error stays empty; the same code from a write is a failure.
            const bool ok =
                job->error() == QKeychain::NoError || (missingIsFine && job->error() == QKeychain::EntryNotFound);
            done({.ok = ok, .error = ok ? QString() : job->errorString()});
        });
        job->start();
    }
};

}  // namespace

template <>
SecretStore& Seam<SecretStore>::systemDefault() {
    static SystemKeychain keychain;
    return keychain;
}

}  // namespace sopora::platform
