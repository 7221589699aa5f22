#pragma once
// One value row: the label on its own line, then an icon, the selectable value ("-" when empty) and, for a
// copyable non-empty value, a copy button that puts the value on the clipboard and says so at the window's bottom.

#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace sopora {

class InfoRow : public QWidget {
    Q_OBJECT

public:
    InfoRow(char16_t icon, QString label, QString value, bool copyable, QWidget* parent = nullptr);

    void render(const QString& label, const QString& value, bool copyable);

    const QString& value() const { return _value; }
    bool hasCopyButton() const;

    void _copyToClipboard();

private:
    QString _label;
    QString _value;
    bool _copyable = false;
    QLabel* _labelView;
    QLabel* _iconView;
    QLabel* _valueView;
    QToolButton* _copy;
};

}  // namespace sopora
