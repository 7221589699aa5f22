#pragma once
// An on/off switch: a rounded track with a round knob, the track in the primary colour when on.

#include <QAbstractButton>

namespace sopora {

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace sopora
