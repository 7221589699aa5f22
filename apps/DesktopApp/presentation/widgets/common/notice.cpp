/*
 * Places a label over its window's bottom edge and lets a single-shot timer delete it.
 */
#include "presentation/widgets/common/notice.hpp"

#include "keystal/theme/app_theme.hpp"

#include <QTimer>

namespace sopora {

Notice::Notice(QWidget* window, const QString& text) : QLabel(text, window) {
    setObjectName(QStringLiteral("notice"));
    setProperty("sopRole", QStringLiteral("toast"));
    setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
    // Clicks go through to the page underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    adjustSize();
    move((window->width() - width()) / 2, window->height() - height() - 24);
    raise();
    QTimer::singleShot(kDuration, this, &QObject::deleteLater);
}

Notice* Notice::show(QWidget* window, const QString& text) {
    for (auto* previous : window->findChildren<Notice*>(QString(), Qt::FindDirectChildrenOnly)) {
        previous->deleteLater();
        // Deletion waits for the event loop, so hiding is what takes the old notice away at once.
        previous->hide();
    }
    auto* notice = new Notice(window, text);
    // Named through QLabel because the static show above hides the inherited one.
    notice->QLabel::show();
    return notice;
}

}  // namespace sopora
