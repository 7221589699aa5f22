#pragma once
// A short notice at the bottom of a window that goes away by itself; a new one replaces the one shown.

#include <QLabel>

#include <chrono>

namespace sopora {

class Notice : public QLabel {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDuration{2000};

    // Shows `text` over the bottom of `window` for kDuration.
    static Notice* show(QWidget* window, const QString& text);

private:
    explicit Notice(QWidget* window, const QString& text);
};

}  // namespace sopora
