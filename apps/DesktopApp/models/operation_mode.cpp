/*
 * Maps the mode to its log word; a value outside the enum comes out as "embedded".
 */
#include "models/operation_mode.hpp"

namespace sopora {

QString operationModeName(OperationMode mode) {
    switch (mode) {
        case OperationMode::embedded:
            return QStringLiteral("embedded");
        case OperationMode::standalone:
            return QStringLiteral("standalone");
    }
    return QStringLiteral("embedded");
}

}  // namespace sopora
