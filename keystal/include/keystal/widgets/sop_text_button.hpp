#pragma once
// The product's flat button: the translated label in a muted colour with a rounded press highlight.

#include <QPushButton>
#include <QString>

namespace keystal {

class SopTextButton : public QPushButton {
    Q_OBJECT

public:
    explicit SopTextButton(QString labelKey, QWidget* parent = nullptr);

    const QString& labelKey() const { return _labelKey; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QString _labelKey;
};

}  // namespace keystal
