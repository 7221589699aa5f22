#pragma once
// The product's filled, full-width button: primary fill, translated label, a spinner in place of the label while
// busy, and a faded (not grey) look when disabled. It reacts to clicks only when enabled and not busy.

#include <QAbstractButton>
#include <QString>

class QVariantAnimation;

namespace keystal {

class SopButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SopButton(QString labelKey, QWidget* parent = nullptr);

    void setLabelKey(const QString& labelKey);
    const QString& labelKey() const { return _labelKey; }
    // The enabled input; the widget itself is enabled only when this is set and the button is not busy.
    void setEnabledFlag(bool enabled);
    bool enabledFlag() const { return _enabledFlag; }
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    void setCornerRadius(int radius);

    QSize sizeHint() const override;

    // Fill and label colours as drawn: faded when the enabled input is off.
    QColor fillColor() const;
    QColor labelColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _sync();

    QString _labelKey;
    bool _enabledFlag = true;
    bool _busy = false;
    int _cornerRadius = 12;
    QVariantAnimation* _spin = nullptr;
};

}  // namespace keystal
