#pragma once
// Initialisation of the cloud-app platform with the application's options. The desktop build links no cloud
// SDK, so init() reports the platform as unavailable; the start-up sequence logs that and goes on.

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stdexcept>

namespace keystal {

class LoggerService;

// The platform's options record. The values belong to the product's cloud project and come from its
// deployment configuration; none is built into the program.
struct FirebaseOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString storageBucket;
    QString measurementId;
};

class FirebaseOptionsProvider {
public:
    virtual ~FirebaseOptionsProvider() = default;
    virtual FirebaseOptions options() const = 0;
};

class CloudPlatformUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FirebaseService {
public:
    FirebaseService(LoggerService& logger, std::shared_ptr<FirebaseOptionsProvider> optionsProvider);
    virtual ~FirebaseService() = default;

    // Throws CloudPlatformUnavailable: there is no native part to initialise on this host.
    virtual QCoro::Task<void> init();

    static const QString kName;

private:
    static QCoro::Task<void> _initializePlatform(FirebaseOptions options);

    LoggerService& _logger;
    std::shared_ptr<FirebaseOptionsProvider> _optionsProvider;
};

}  // namespace keystal
