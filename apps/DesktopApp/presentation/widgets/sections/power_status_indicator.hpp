#pragma once
// The round power sign in the status colour: a ring, a glow while running, a dimmed icon while starting or
// stopping, and while running a ring that pulses out from the disc every 1.5 s. The pulse runs only while the
// indicator is on screen: a window hidden in the tray or minimised wakes nothing.

#include "models/server_status.hpp"

#include <QColor>
#include <QEasingCurve>
#include <QWidget>

class QVariantAnimation;

namespace sopora {

class PowerStatusIndicator : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 120;
    static constexpr int kDisc = 100;
    static constexpr int kPulseMs = 1500;
    static constexpr int kTransitionMs = 300;

    explicit PowerStatusIndicator(ServerStatus status, QWidget* parent = nullptr);

    void setStatus(ServerStatus status);
    ServerStatus status() const { return _status; }

    static QColor _getColor(ServerStatus status);

    bool isPulsing() const;
    // The pulse driver's raw value (0 to 1) and that value through the ease-out curve.
    double pulseControllerValue() const;
    double pulseValue() const;
    // Targets of the 300 ms transitions.
    double targetIconOpacity() const;
    bool hasGlow() const { return _status == ServerStatus::running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The top-level window's minimising, which a window started minimised reports with no hide event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _updateAnimation();
    bool _seen() const;

    ServerStatus _status;
    QVariantAnimation* _pulseController;
    QEasingCurve _pulseAnimation;
    QVariantAnimation* _transition;
    QColor _fromColor, _toColor;
    double _fromGlow = 0, _toGlow = 0;
    double _fromOpacity = 1, _toOpacity = 1;
    // Between a show and a hide event, spontaneous ones included (a minimised window stays "visible").
    bool _onScreen = false;
};

}  // namespace sopora
