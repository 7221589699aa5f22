#pragma once
// Puts the localisation layer around a view: starts the registry's localisation layer (start locale, texts,
// translator) if it is not running yet and shows the child filling the wrapper.

#include <QString>
#include <QWidget>

namespace keystal {

class LocalizationWrapper : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTranslationsPath = "assets/translations";

    LocalizationWrapper(QWidget* child, QString path = QString::fromLatin1(kTranslationsPath),
                        QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    const QString& path() const { return _path; }

private:
    QWidget* _child;
    QString _path;
};

}  // namespace keystal
