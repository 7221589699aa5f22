/*
 * Assembles the page from parts that can fail one at a time, and redraws them from the server
 * holder's state. The constructor sends each part through _buildPart(), which leaves either a live
 * pointer or a null one with a placeholder in the layout. A new state or a language change runs
 * _render(), which hands each part its share of the state through _renderPart(); the wake check's
 * signals redraw the main card alone. Null parts are skipped, so a failed part stays replaced
 * while the others keep updating.
 */
#include "presentation/pages/server_control_page.hpp"

#include "core/detached.hpp"
#include "core/error/error_handler.hpp"
#include "keystal/widgets/sop_separator.hpp"
#include "presentation/error/error_widget_screen.hpp"
#include "presentation/widgets/dialogs/wake_details_dialog.hpp"
#include "presentation/widgets/header/app_header.hpp"
#include "presentation/widgets/logs/logs_drawer.hpp"
#include "presentation/widgets/main_card/main_card_section.hpp"
#include "presentation/widgets/sections/server_info_section.hpp"
#include "presentation/widgets/server_action_button.hpp"
#include "presentation/widgets/vpn/vpn_info_card.hpp"
#include "services/wake_check_service.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sopora {

// The check runs inside the guard, so its exceptions count as build failures. If it throws for
// "vpnInfoCard", _vpnCard stays null, the placeholder goes into the layout in its place, and later
// renders pass it by.
template <typename Part, typename Build>
QWidget* ServerControlPage::_buildPart(Part*& part, const QString& name, QWidget* parent, Build build) {
    // The member pointers have no initial value, and a builder that throws never assigns one.
    part = nullptr;
    QWidget* widget = buildGuarded(
        [&]() -> QWidget* {
            if (_beforeEachPart) {
                _beforeEachPart(name);
            }
            part = build();
            return part;
        },
        parent);
    // A part of the content column that failed keeps the whole report in view: the column scrolls instead.
    if (part == nullptr && parent != nullptr && parent->objectName() == QLatin1String("contentColumn")) {
        // Placeholders for the header and the log panel get no such minimum and scroll within
        // themselves.
        widget->setMinimumHeight(widget->sizeHint().height());
    }
    return widget;
}

// A part gets no second try: the first exception from its render replaces it for good and clears
// the member pointer.
template <typename Part, typename Render>
void ServerControlPage::_renderPart(Part*& part, Render render) {
    if (part == nullptr) {
        return;
    }
    std::exception_ptr failure;
    try {
        render(*part);
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::instance().handleError(failure);
    QWidget* parent = part->parentWidget();
    auto* placeholder = new ErrorWidgetScreen(failure, parent);
    if (parent != nullptr && parent->layout() != nullptr) {
        // replaceWidget() hands back the old layout item, which the caller must delete; the widget
        // itself is not deleted with it.
        delete parent->layout()->replaceWidget(part, placeholder);
    }
    // A child added to a parent that is already visible stays hidden until it is shown.
    placeholder->show();
    part->hide();
    // Deletion waits for the event loop, since the render may have been set off by a signal from
    // the part itself, whose code is then still running.
    part->deleteLater();
    part = nullptr;
}

ServerControlPage::ServerControlPage(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc,
                                     const HeaderServices& services, QWidget* parent, PartCheck beforeEachPart)
    : QWidget(parent), _beforeEachPart(std::move(beforeEachPart)), _serverBloc(serverBloc), _wake(services.wake) {
    setObjectName(QStringLiteral("serverControlPage"));
    setProperty("sopRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->addWidget(_buildPart(_header, QStringLiteral("appHeader"), left, [&settingsBloc, &services, left] {
        return new AppHeader(settingsBloc, services, left);
    }));

    // The column scrolls only when a part grew past the window, as a failed part's report can.
    auto* scroller = new QScrollArea(left);
    scroller->setObjectName(QStringLiteral("contentScroll"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroller);
    body->setAutoFillBackground(false);
    scroller->setWidget(body);

    auto* content = new QWidget(body);
    content->setObjectName(QStringLiteral("contentColumn"));
    // The margins lie inside the widget: 500 + 2 * 16 = 532 pixels at most, which leaves 500 for
    // the cards.
    content->setMaximumWidth(kContentMaxWidth + 2 * kContentMargin);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(_buildPart(_mainCard, QStringLiteral("mainCardSection"), content, [&] {
        return new MainCardSection(serverBloc, settingsBloc, services.security);
    }));
    contentLayout->addWidget(new keystal::SOPSeparator(0, kGap, content));
    // Created without a parent; buildGuarded() puts it under the content column.
    contentLayout->addWidget(
        _buildPart(_vpnCard, QStringLiteral("vpnInfoCard"), content, [] { return new VpnInfoCard(); }));
    contentLayout->addWidget(new keystal::SOPSeparator(0, kGap, content));
    contentLayout->addWidget(_buildPart(_actionButton, QStringLiteral("serverActionButton"), content,
                                        [&] { return new ServerActionButton(serverBloc.state().status, serverBloc); }));
    contentLayout->addStretch(1);

    // Stretched up to its maximum width and centred in whatever the column has left.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* centring = new QHBoxLayout(body);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch(1);
    // The weight of 1000 against 1 on either side gives the column nearly all the width until it
    // reaches its maximum. In a body 900 wide it stops at 532, and the sides get 184 each.
    centring->addWidget(content, 1000);
    centring->addStretch(1);
    leftLayout->addWidget(scroller, 1);
    row->addWidget(left, 1);

    // Added without a stretch factor, so spare width goes to the left side.
    row->addWidget(
        _buildPart(_logsDrawer, QStringLiteral("logsDrawer"), this, [&] { return new LogsDrawer(serverBloc); }));

    // Connected after every part is built, so a render finds each pointer either set or null.
    connect(&serverBloc, &BlocBase::stateChanged, this, &ServerControlPage::_render);
    if (_wake != nullptr) {
        connect(_wake, &WakeCheckService::reportChanged, this, &ServerControlPage::_renderWake);
        connect(_wake, &WakeCheckService::checkingChanged, this, &ServerControlPage::_renderWake);
        // The signal comes from a section inside the main card, so a card that failed to build has
        // nothing to connect.
        if (_mainCard != nullptr) {
            connect(_mainCard->serverInfo(), &ServerInfoSection::wakeDetailsRequested, this,
                    [this] { startDetached(showWakeDetailsDialog(this, *_wake)); });
        }
    }
    // The signals announce only later changes; this draws the state that already exists.
    _render();
}

void ServerControlPage::_render() {
    const ServerState& state = _serverBloc.state();
    _renderPart(_mainCard, [&](MainCardSection& card) { card.render(state); });
    _renderPart(_vpnCard, [&](VpnInfoCard& card) { card.render(state.vpnInfo); });
    _renderPart(_actionButton, [&](ServerActionButton& button) { button.render(state.status); });
    _renderPart(_logsDrawer, [&](LogsDrawer& drawer) { drawer.render(state.logs); });
    // Comes after the main card's own render: if that one threw, the pointer is null by now and
    // the wake result is skipped.
    _renderWake();
}

void ServerControlPage::_renderWake() {
    if (_wake != nullptr) {
        _renderPart(_mainCard,
                    [this](MainCardSection& card) { card.renderWake(_wake->report(), _wake->isChecking()); });
    }
}

void ServerControlPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Redraws from the unchanged state, so that texts set during a render are set again in the
        // new language.
        _render();
    }
    QWidget::changeEvent(event);
}

}  // namespace sopora
