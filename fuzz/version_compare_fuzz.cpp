// The update check's version comparison, on whatever text the release feed or the running build holds. The
// input is two versions separated by the first NUL byte. The comparison must be a consistent order: each side
// reads the other's answer negated, a version equals itself, and a missing position counts as 0.

#include "fuzz_support.hpp"
#include "models/update_info.hpp"

#include <QByteArray>
#include <QString>

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = bytes.indexOf('\0');
    const QString a = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString b = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));

    const int ab = sopora::compareVersions(a, b);
    const int ba = sopora::compareVersions(b, a);
    sopora::fuzz::require(sign(ab) == -sign(ba), "compare(a, b) and compare(b, a) agree");
    sopora::fuzz::require(sopora::compareVersions(a, a) == 0, "a version is never newer than itself");
    sopora::fuzz::require(sopora::compareVersions(a, QString(a)) == 0, "equal texts are equal versions");
    // Trailing zero positions change nothing, so "2.2" reads as "2.2.0".
    sopora::fuzz::require(sopora::compareVersions(a + QStringLiteral(".0"), a) == 0, "a missing position is 0");
    sopora::fuzz::require(sign(sopora::compareVersions(a + QStringLiteral(".0"), b)) == sign(ab),
                          "a trailing .0 keeps the order");
    return 0;
}
