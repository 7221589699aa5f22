#pragma once
// The application's registrations, after keystal's: every service is built at once, in a fixed order in which
// each factory finds its dependencies already registered.

#include <QCoro/QCoroTask>

namespace sopora {

QCoro::Task<void> configureDependencies();

}  // namespace sopora
