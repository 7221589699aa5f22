#pragma once
// A fixed empty gap between stacked views.

#include <QWidget>

namespace keystal {

class SOPSeparator : public QWidget {
    Q_OBJECT

public:
    explicit SOPSeparator(int width = 0, int height = 0, QWidget* parent = nullptr);
};

}  // namespace keystal
