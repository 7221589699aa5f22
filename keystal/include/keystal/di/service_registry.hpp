#pragma once
// The one process-wide service registry shared by keystal and the application: maps a type to exactly one
// long-lived object, built at registration (instance), at the first lookup (lazy) or by an asynchronous
// factory started at registration (async). The registry owns every object until reset().

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace keystal {

class ServiceRegistryError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Lookup of a type that has no entry.
class ServiceNotRegistered : public ServiceRegistryError {
public:
    explicit ServiceNotRegistered(const std::string& typeName);
};

// A second registration of the same type.
class ServiceAlreadyRegistered : public ServiceRegistryError {
public:
    explicit ServiceAlreadyRegistered(const std::string& typeName);
};

// Lookup of an asynchronous entry whose factory has not finished, or of a lazy entry that needs itself.
class ServiceNotReady : public ServiceRegistryError {
public:
    explicit ServiceNotReady(const std::string& typeName, const std::string& why);
};

class ServiceRegistry {
public:
    static ServiceRegistry& instance();

    ServiceRegistry() = default;
    ~ServiceRegistry();
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    template <typename T>
    void registerInstance(std::shared_ptr<T> object) {
        auto& entry = _add(typeid(T), Kind::instance);
        entry.object = std::move(object);
        _created.push_back(entry.object);
    }

    // The factory runs at the first lookup; a factory that throws leaves the entry unbuilt and the lookup fails.
    template <typename T>
    void registerLazy(std::function<std::shared_ptr<T>()> factory) {
        auto& entry = _add(typeid(T), Kind::lazy);
        entry.factory = [f = std::move(factory)]() -> std::shared_ptr<void> { return f(); };
    }

    // The factory is started at once; ready<T>() waits for it. The factory must not be a coroutine lambda with
    // captures (its closure would die before the coroutine): return the task of a function instead.
    template <typename T>
    void registerAsync(std::function<QCoro::Task<std::shared_ptr<T>>()> factory) {
        auto& entry = _add(typeid(T), Kind::async);
        auto state = std::make_shared<AsyncState>();
        entry.async = state;
        QCoro::Task<std::shared_ptr<T>> creation;
        try {
            creation = factory();
        } catch (...) {
            state->error = std::current_exception();
            state->done = true;
            return;
        }
        state->task = _runAsync<T>(state, std::move(creation));
    }

    template <typename T>
    T& get() {
        return *static_cast<T*>(_get(typeid(T)));
    }

    template <typename T>
    bool isRegistered() const {
        return _entries.contains(std::type_index(typeid(T)));
    }

    // Completes when T's asynchronous factory has finished; rethrows its failure. Immediate for other kinds.
    template <typename T>
    QCoro::Task<void> ready() {
        return _ready(typeid(T));
    }

    // Destroys every object, newest first, and forgets all entries.
    void reset();

    // Readable form of a type for error messages.
    static std::string typeName(const std::type_info& type);

private:
    enum class Kind { instance, lazy, async };

    struct AsyncState {
        QCoro::Task<void> task;
        std::shared_ptr<void> object;
        std::exception_ptr error;
        bool done = false;
        bool abandoned = false;  // the registry was reset while the factory ran
    };

    struct Entry {
        Kind kind = Kind::instance;
        std::string typeName;
        std::shared_ptr<void> object;
        std::function<std::shared_ptr<void>()> factory;
        std::shared_ptr<AsyncState> async;
        bool building = false;
    };

    // Holds its state weakly: the state owns this coroutine's task, and a strong reference would keep both alive.
    template <typename T>
    QCoro::Task<void> _runAsync(std::weak_ptr<AsyncState> weakState, QCoro::Task<std::shared_ptr<T>> creation) {
        std::shared_ptr<void> object;
        std::exception_ptr error;
        try {
            object = co_await creation;
        } catch (...) {
            error = std::current_exception();
        }
        const auto state = weakState.lock();
        if (!state || state->abandoned) {
            co_return;
        }
        state->object = std::move(object);
        state->error = error;
        state->done = true;
        if (state->object) {
            _created.push_back(state->object);
        }
    }

    Entry& _add(const std::type_info& type, Kind kind);
    void* _get(const std::type_info& type);
    QCoro::Task<void> _ready(const std::type_info& type);

    std::unordered_map<std::type_index, Entry> _entries;
    // Creation order, so that reset() destroys dependants before what they depend on.
    std::vector<std::shared_ptr<void>> _created;
};

}  // namespace keystal
