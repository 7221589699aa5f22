/*
 * Keeps one type-erased entry per service type and hands out raw pointers while it retains shared
 * ownership. _get returns a ready object, runs a lazy factory on first use, or insists that an
 * asynchronous one has finished; _ready is the awaitable way to reach that last state. Lazily
 * built objects are listed in creation order, and reset() walks that list backwards.
 */
#include "keystal/di/service_registry.hpp"

#include <QtGlobal>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>

#include <cstdlib>
#define KEYSTAL_HAS_CXXABI 1
#endif

namespace keystal {

ServiceNotRegistered::ServiceNotRegistered(const std::string& typeName)
    : ServiceRegistryError("No service registered for type " + typeName) {}

ServiceAlreadyRegistered::ServiceAlreadyRegistered(const std::string& typeName)
    : ServiceRegistryError("Service of type " + typeName + " is already registered") {}

ServiceNotReady::ServiceNotReady(const std::string& typeName, const std::string& why)
    : ServiceRegistryError("Service of type " + typeName + " is not ready: " + why) {}

ServiceRegistry& ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

ServiceRegistry::~ServiceRegistry() {
    reset();
}

// The demangled buffer comes from malloc and belongs to the caller, hence the free on both paths;
// if demangling fails, the raw name is used.
std::string ServiceRegistry::typeName(const std::type_info& type) {
#ifdef KEYSTAL_HAS_CXXABI
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
    std::free(demangled);
#endif
    return type.name();
}

ServiceRegistry::Entry& ServiceRegistry::_add(const std::type_info& type, Kind kind) {
    const auto [it, inserted] = _entries.try_emplace(std::type_index(type));
    if (!inserted) {
        throw ServiceAlreadyRegistered(typeName(type));
    }
    it->second.kind = kind;
    it->second.typeName = typeName(type);
    return it->second;
}

void* ServiceRegistry::_get(const std::type_info& type) {
    const auto it = _entries.find(std::type_index(type));
    if (it == _entries.end()) {
        throw ServiceNotRegistered(typeName(type));
    }
    Entry& entry = it->second;
    switch (entry.kind) {
        case Kind::instance:
            return entry.object.get();
        case Kind::lazy: {
            if (entry.object) {
                return entry.object.get();
            }
            if (entry.building) {
                // A factory that looks itself up would otherwise recurse until the stack overflows.
                throw ServiceNotReady(entry.typeName, "its factory depends on itself");
            }
            // Stays set while the factory runs, so a cycle that passes through another service's
            // factory is caught as well.
            entry.building = true;
            std::shared_ptr<void> object;
            try {
                object = entry.factory();
            } catch (...) {
                // Cleared before rethrowing, so a later lookup tries the factory again instead of
                // reporting a cycle.
                entry.building = false;
                throw;
            }
            entry.building = false;
            entry.object = std::move(object);
            // Lazy services that the factory looked up are already in the list by now, so
            // dependencies stand ahead of their dependents.
            _created.push_back(entry.object);
            return entry.object.get();
        }
        case Kind::async:
            if (!entry.async->done) {
                throw ServiceNotReady(entry.typeName, "its asynchronous factory has not finished");
            }
            if (entry.async->error) {
                std::rethrow_exception(entry.async->error);
            }
            return entry.async->object.get();
    }
    Q_UNREACHABLE();
}

QCoro::Task<void> ServiceRegistry::_ready(const std::type_info& type) {
    const auto it = _entries.find(std::type_index(type));
    if (it == _entries.end()) {
        throw ServiceNotRegistered(typeName(type));
    }
    // The copy keeps the state alive across the wait even if reset() drops the entry. An entry
    // without such state returns at once, and a lazy factory is not run.
    const std::shared_ptr<AsyncState> state = it->second.async;
    if (!state) {
        co_return;
    }
    if (!state->done) {
        co_await state->task;
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
}

void ServiceRegistry::reset() {
    for (auto& [type, entry] : _entries) {
        if (entry.async) {
            entry.async->abandoned = true;
        }
    }
    // Entries hold references to the objects too; drop them before the creation list decides the order.
    auto entries = std::move(_entries);
    // A moved-from map has unspecified contents; clearing it makes sure that a destructor looking
    // up a service gets ServiceNotRegistered.
    _entries.clear();
    for (auto& [type, entry] : entries) {
        entry.object.reset();
        if (entry.async) {
            entry.async->object.reset();
        }
    }
    // Newest first, so a dependent goes before what it uses: if logger, remote config and guides
    // were created in that order, guides is released first and logger last.
    while (!_created.empty()) {
        _created.pop_back();
    }
    entries.clear();
}

}  // namespace keystal
