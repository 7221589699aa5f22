#pragma once
// The status card's left column: the power indicator with the status text under it.

#include "models/server_status.hpp"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace sopora {

class PowerStatusIndicator;

class PowerStatusSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 160;

    explicit PowerStatusSection(ServerStatus status, QWidget* parent = nullptr);

    // `reason` is shown under the status text while the status is error.
    void render(ServerStatus status, const std::optional<QString>& reason = std::nullopt);
    // Power requests are answered but not carried out: said under the status so nobody wonders why the PC stays on.
    void setTestMode(bool on);
    bool showsTestMode() const;

    // The translation key of the status text.
    static const char* _getStatusText(ServerStatus status);

    PowerStatusIndicator* indicator() const { return _indicator; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _retranslateTestMode();
    void _styleTestMode();
    ServerStatus _status;
    PowerStatusIndicator* _indicator;
    QLabel* _text;
    QLabel* _reason;
    QLabel* _testMode;
};

}  // namespace sopora
