/*
 * Translates keys in the context "sopora"; an untranslated key comes back unchanged.
 */
#include "presentation/bloc_types.hpp"

#include <QCoreApplication>

namespace sopora {

QString trKey(const char* key) {
    return QCoreApplication::translate("sopora", key);
}

}  // namespace sopora
