#pragma once
// The fence's environment for a child process, as Qt starts one.

#include "sopora/testing/program_fence.hpp"

#include <QProcessEnvironment>
#include <QString>

namespace sopora::testing {

inline QProcessEnvironment fencedEnvironment(const ProgramFence& fence, const QString& home) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : fence.environment(home.toStdString())) {
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    return environment;
}

}  // namespace sopora::testing
