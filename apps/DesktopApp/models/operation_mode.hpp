#pragma once
// Whether the desktop serves the phone itself (embedded) or supervises the standalone server (standalone).

#include <QString>

namespace sopora {

enum class OperationMode { embedded, standalone };

// The bare member name, as log lines show it.
QString operationModeName(OperationMode mode);

}  // namespace sopora
