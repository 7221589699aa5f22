#pragma once
// The product's outlined button: primary border and text, an icon in front of the translated label, full width.

#include <QPushButton>
#include <QString>

namespace keystal {

class SopOutlinedButton : public QPushButton {
    Q_OBJECT

public:
    SopOutlinedButton(QString labelKey, char16_t icon, int iconSize = 18, QWidget* parent = nullptr);

    const QString& labelKey() const { return _labelKey; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    void _restyle();

    QString _labelKey;
    char16_t _icon;
    int _iconSize;
};

}  // namespace keystal
