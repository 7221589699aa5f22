/*
 * Pins the behaviour of the registry for its three kinds of entry: a finished instance, a lazy
 * factory run at the first lookup, and an async factory that has to be awaited through ready()
 * before get() can answer. Small named types stand in for services, and their common base reports
 * each destruction to a vector, which makes the teardown order visible. The tests use local
 * registries, so no entry carries over between them.
 */
#include "keystal/di/service_registry.hpp"

#include "test_environment.hpp"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keystal::ServiceRegistry;
using keystal::testing::runTask;

namespace {

// Where the destructor of Named reports; null turns reporting off. It points at a local vector of
// one test, so it has to be cleared before that vector goes away.
std::vector<std::string>* destroyed = nullptr;

struct Named {
    explicit Named(std::string n) : name(std::move(n)) {}
    ~Named() {
        if (destroyed != nullptr) {
            destroyed->push_back(name);
        }
    }
    std::string name;
};
struct First : Named {
    First() : Named("First") {}
};
struct Second : Named {
    Second() : Named("Second") {}
};
struct Third : Named {
    Third() : Named("Third") {}
};
// Never registered, so lookups of it must fail.
struct Missing {};

// The sleep forces a suspension, so the service is certain to be unfinished right after its
// registration.
QCoro::Task<std::shared_ptr<Third>> slowThird() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return std::make_shared<Third>();
}

// Suspends before throwing, so the error arises inside the awaited task and not in the call that
// starts it.
QCoro::Task<std::shared_ptr<Third>> failingThird() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("no host");
}

}  // namespace

TEST(ServiceRegistry, InstanceLazyAndAsyncEntriesEachYieldOneObject) {
    ServiceRegistry registry;
    auto first = std::make_shared<First>();
    registry.registerInstance<First>(first);

    int lazyBuilds = 0;
    registry.registerLazy<Second>([&lazyBuilds] {
        ++lazyBuilds;
        return std::make_shared<Second>();
    });
    EXPECT_EQ(lazyBuilds, 0) << "a lazy entry is built at its first lookup, not at registration";

    registry.registerAsync<Third>([] { return slowThird(); });
    // While the task is still running, get() throws instead of waiting; ready() is the call that
    // waits.
    EXPECT_THROW(registry.get<Third>(), keystal::ServiceNotReady);
    runTask(registry.ready<Third>());

    EXPECT_EQ(&registry.get<First>(), first.get());
    Second& second = registry.get<Second>();
    EXPECT_EQ(&registry.get<Second>(), &second);
    EXPECT_EQ(lazyBuilds, 1);
    EXPECT_EQ(registry.get<Third>().name, "Third");
    EXPECT_EQ(&registry.get<Third>(), &registry.get<Third>());
}

TEST(ServiceRegistry, MissingTypeAndSecondRegistrationAreErrors) {
    ServiceRegistry registry;
    try {
        registry.get<Missing>();
        FAIL() << "lookup of a missing type must throw";
    } catch (const keystal::ServiceNotRegistered& e) {
        // Looks for a part of the text only, since compilers spell type names differently.
        EXPECT_NE(std::string(e.what()).find("Missing"), std::string::npos) << e.what();
    }
    EXPECT_THROW(runTask(registry.ready<Missing>()), keystal::ServiceNotRegistered);

    registry.registerLazy<First>([] { return std::make_shared<First>(); });
    // The type alone decides: the lazy entry blocks all three kinds of registration, although it
    // has not been built yet.
    EXPECT_THROW(registry.registerInstance<First>(std::make_shared<First>()), keystal::ServiceAlreadyRegistered);
    EXPECT_THROW(registry.registerLazy<First>([] { return std::make_shared<First>(); }),
                 keystal::ServiceAlreadyRegistered);
    EXPECT_THROW(registry.registerAsync<First>([] { return QCoro::Task<std::shared_ptr<First>>(); }),
                 keystal::ServiceAlreadyRegistered);
    EXPECT_TRUE(registry.isRegistered<First>());
    EXPECT_FALSE(registry.isRegistered<Missing>());
}

TEST(ServiceRegistry, FailingFactoriesSurfaceTheirErrorToTheCaller) {
    ServiceRegistry registry;
    bool fail = true;
    // Captures fail by reference, so the same factory throws at the first lookup and succeeds at
    // the second.
    registry.registerLazy<First>([&fail] {
        if (fail) {
            throw std::runtime_error("store locked");
        }
        return std::make_shared<First>();
    });
    EXPECT_THROW(registry.get<First>(), std::runtime_error);
    fail = false;
    EXPECT_EQ(registry.get<First>().name, "First") << "a failed lazy build leaves the entry unbuilt, not broken";

    // The factory asks for the type it is building. The inner get() throws ServiceNotReady, which
    // passes through the factory to the outer caller instead of recursing without end, so the
    // return is not reached.
    registry.registerLazy<Second>([&registry]() -> std::shared_ptr<Second> {
        registry.get<Second>();
        return nullptr;
    });
    EXPECT_THROW(registry.get<Second>(), keystal::ServiceNotReady);

    registry.registerAsync<Third>([] { return failingThird(); });
    EXPECT_THROW(runTask(registry.ready<Third>()), std::runtime_error);
    // The failure reaches a later get() too, not just the caller that awaited ready().
    EXPECT_THROW(registry.get<Third>(), std::runtime_error);
}

TEST(ServiceRegistry, ResetDestroysObjectsNewestFirstAndForgetsEntries) {
    std::vector<std::string> order;
    destroyed = &order;
    {
        ServiceRegistry registry;
        registry.registerLazy<First>([] { return std::make_shared<First>(); });
        registry.registerInstance<Second>(std::make_shared<Second>());
        registry.registerAsync<Third>([] { return slowThird(); });
        runTask(registry.ready<Third>());
        registry.get<First>();  // created last
        registry.reset();
        // The order follows creation, not registration: Second existed when registered, Third was
        // finished by ready(), and First was built at the lookup above. Reversed, that gives
        // First, Third, Second.
        EXPECT_EQ(order, (std::vector<std::string>{"First", "Third", "Second"}));
        EXPECT_FALSE(registry.isRegistered<First>());
        // Succeeds only because reset() forgot the earlier entry for First.
        registry.registerInstance<First>(std::make_shared<First>());
    }
    destroyed = nullptr;
}
