#pragma once
// A small indeterminate progress ring. It turns only while shown, so a hidden spinner costs nothing.

#include <QTimer>
#include <QWidget>

namespace sopora {

class BusySpinner : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer _tick;
    int _angle = 0;
};

}  // namespace sopora
