/*
 * Lays out the status card and passes data on to its two columns, where the information column
 * takes the spare width. Server state arrives through render() and wake reports through
 * renderWake(), while test mode bypasses both and follows the security service's signal.
 */
#include "presentation/widgets/main_card/main_card_section.hpp"

#include "keystal/theme/app_theme.hpp"
#include "presentation/widgets/sections/power_status_section.hpp"
#include "presentation/widgets/sections/server_info_section.hpp"
#include "services/security_service.hpp"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>

namespace sopora {

// The effect stores its own copy of the colour, so a theme change has to set it again. The card
// owns the effect, and using the effect as the connection's context ends the connection when it is
// destroyed. A widget holds one graphics effect, so this replaces an earlier one.
void addCardShadow(QWidget* card) {
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 2);
    shadow->setColor(keystal::AppTheme::current().shadow);
    card->setGraphicsEffect(shadow);
    QObject::connect(&keystal::ThemeNotifier::instance(), &keystal::ThemeNotifier::changed, shadow,
                     [shadow] { shadow->setColor(keystal::AppTheme::current().shadow); });
}

MainCardSection::MainCardSection(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, SecurityService& security,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("mainCard"));
    setProperty("sopRole", QStringLiteral("card"));
    setAttribute(Qt::WA_StyledBackground);
    setMinimumHeight(kMinHeight);
    addCardShadow(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _power = new PowerStatusSection(serverBloc.state().status, this);
    _info = new ServerInfoSection(serverBloc, settingsBloc, this);
    layout->addWidget(_power);
    layout->addWidget(_info, 1);
    // Read once here, because the signal connected next reports only later changes.
    _power->setTestMode(security.testMode());
    connect(&security, &SecurityService::changed, this,
            [this, &security] { _power->setTestMode(security.testMode()); });
}

void MainCardSection::render(const ServerState& state) {
    _power->render(state.status, state.statusReason);
    _info->render(state.ipAddress, state.macAddress, state.port, state.status);
}

void MainCardSection::renderWake(const std::optional<wake::Report>& report, bool checking) {
    _info->renderWake(report, checking);
}

}  // namespace sopora
