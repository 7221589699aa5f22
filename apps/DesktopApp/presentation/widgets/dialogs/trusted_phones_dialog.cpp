/*
 * Shows two lists of phones, those trusted and those merely seen, and lets a button move a phone
 * in or out of trust. The view keeps no copy of either list: render() reads both from
 * SecurityService and builds every row anew. A click only starts a detached task on the service;
 * the view itself changes when the service signals, which leads back to render(). The builder puts
 * the view in a DesktopDialog, and the coroutine shows it and waits for its end.
 */
#include "presentation/widgets/dialogs/trusted_phones_dialog.hpp"

#include "core/detached.hpp"
#include "keystal/services/key_translator.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "services/security_service.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace sopora {

namespace {

// A negative `weight` keeps the style's own weight; a value such as 600 overrides it.
QLabel* label(const QString& text, keystal::TextStyle style, QWidget* parent, int weight = -1) {
    auto* line = new QLabel(text, parent);
    line->setFont(weight < 0 ? keystal::AppTheme::font(style) : keystal::AppTheme::font(style, weight));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return line;
}

// One phone: its name (or address) over the MAC and address, and a button at the right.
QWidget* phoneRow(const QString& title, const QString& details, const QString& buttonText, const QString& objectName,
                  QWidget* parent, std::function<void()> onClick) {
    auto* row = new QWidget(parent);
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* text = new QVBoxLayout();
    text->setSpacing(0);
    text->addWidget(label(title, keystal::TextStyle::bodyMedium, row, 600));
    QLabel* small = label(details, keystal::TextStyle::bodySmall, row);
    small->setProperty("sopRole", QStringLiteral("muted"));
    text->addWidget(small);
    layout->addLayout(text, 1);
    auto* button = new QPushButton(buttonText, row);
    button->setObjectName(objectName + QStringLiteral("_button"));
    button->setProperty("sopRole", QStringLiteral("text"));  // the app's own flat button, in light and dark
    button->setCursor(Qt::PointingHandCursor);
    // The row is the connection's context, so the callback goes with it. Callbacks that capture
    // the view are sound because the row is the view's child and cannot outlive it.
    QObject::connect(button, &QPushButton::clicked, row, std::move(onClick));
    layout->addWidget(button);
    return row;
}

// By value: the row that asked may be gone before the change is stored.
QCoro::Task<void> removeTrusted(SecurityService& security, QString key) {
    co_await security.removeTrusted(key);
}

// Keeps the details line in shape for a phone without a MAC: a text stands where the MAC would be.
QString macText(const QString& mac) {
    return mac.isEmpty() ? trKey("trusted.no_mac") : mac;
}

// The dialog's content: rebuilt whenever the settings or the phones seen change.
class TrustedPhonesView : public QWidget {
public:
    explicit TrustedPhonesView(SecurityService& security) : _security(security) {
        setObjectName(QStringLiteral("trustedPhonesView"));
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(6);
        // Both signals need a full render: a change of trust also moves a phone between the lists,
        // since the lower one leaves out what is trusted.
        connect(&_security, &SecurityService::changed, this, &TrustedPhonesView::render);
        connect(&_security, &SecurityService::seenPhonesChanged, this, &TrustedPhonesView::render);
        render();
    }

    void render() {
        while (QLayoutItem* item = _layout->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                // Deferred, because the click that led here may still be running in a button of
                // this very row.
                widget->deleteLater();
            }
            // takeAt hands the item over, so it is deleted here; spacings have no widget and end
            // with their item.
            delete item;
        }
        const QList<TrustedPhone> trusted = _security.trustedPhones();
        if (trusted.isEmpty()) {
            _addMuted(trKey("trusted.none"));
        }
        for (const TrustedPhone& phone : trusted) {
            // Copied into the callback, as `trusted` is gone by the time of a click.
            const QString key = phone.key();
            _layout->addWidget(phoneRow(phone.name.isEmpty() ? phone.ip : phone.name,
                                        macText(phone.mac) + QStringLiteral(" · ") + phone.ip, trKey("trusted.remove"),
                                        QStringLiteral("trusted_") + key, this,
                                        [this, key] { startDetached(removeTrusted(_security, key)); }));
        }
        _layout->addSpacing(8);
        _layout->addWidget(label(trKey("trusted.seen_title"), keystal::TextStyle::bodyMedium, this, 600));
        int shown = 0;
        for (const SeenPhone& phone : _security.seenPhones()) {
            // Asked with both MAC and address, so the service decides what counts as the same
            // phone.
            if (_security.isTrusted(phone.mac, phone.ip)) {
                continue;  // already in the list above, or the local host
            }
            ++shown;
            // The row is titled with the address, but what gets trusted carries the default name,
            // with the MAC and address as seen at this render.
            TrustedPhone candidate{trKey("trusted.default_name"), phone.mac, phone.ip};
            const QString details = macText(phone.mac) + QStringLiteral(" · ") +
                                    phone.lastSeen.toLocalTime().toString(QStringLiteral("HH:mm"));
            _layout->addWidget(phoneRow(phone.ip, details, trKey("trusted.trust"),
                                        QStringLiteral("seen_") + phone.key(), this,
                                        [this, candidate] { startDetached(_security.trust(candidate)); }));
        }
        // Counts rows, not phones seen: with three seen and all three trusted, `shown` stays 0 and
        // the empty text appears.
        if (shown == 0) {
            _addMuted(trKey("trusted.none_seen"));
        }
    }

private:
    void _addMuted(const QString& text) {
        QLabel* line = label(text, keystal::TextStyle::bodySmall, this);
        line->setProperty("sopRole", QStringLiteral("muted"));
        line->setWordWrap(true);
        _layout->addWidget(line);
    }

    // Held by reference, also by the detached tasks, so the service must outlive the dialog and
    // any change still under way.
    SecurityService& _security;
    QVBoxLayout* _layout = nullptr;
};

}  // namespace

DesktopDialog* buildTrustedPhonesDialog(SecurityService& security) {
    auto* dialog =
        new DesktopDialog(keystal::MaterialIcons::security, trKey("trusted.title"), new TrustedPhonesView(security),
                          trKey("trusted.close"), [](DesktopDialog& d) { d.done(); });
    dialog->setObjectName(QStringLiteral("trustedPhonesDialog"));
    return dialog;
}

QCoro::Task<void> showTrustedPhonesDialog(QWidget* parent, SecurityService& security) {
    co_await showDesktopDialog(parent, buildTrustedPhonesDialog(security), true);
}

}  // namespace sopora
