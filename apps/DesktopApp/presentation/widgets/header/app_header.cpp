#include "presentation/widgets/header/app_header.hpp"

#include "keystal/widgets/sop_text_button.hpp"

#include <QHBoxLayout>

namespace sopora {

AppHeader::AppHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appHeader"));
    setProperty("sopRole", QStringLiteral("headerBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 1);
    layout->setSpacing(4);
    _guides = new keystal::SopTextButton(QStringLiteral("header.guides"), this);
    _guides->setObjectName(QStringLiteral("guidesButton"));
    _mobileApp = new keystal::SopTextButton(QStringLiteral("header.mobileApp"), this);
    _mobileApp->setObjectName(QStringLiteral("mobileAppButton"));
    _settings = new keystal::SopTextButton(QStringLiteral("header.settings"), this);
    _settings->setObjectName(QStringLiteral("settingsButton"));
    layout->addWidget(_guides);
    layout->addWidget(_mobileApp);
    layout->addWidget(_settings);
    layout->addStretch(1);
    connect(_guides, &QPushButton::clicked, this, &AppHeader::guidesClicked);
    connect(_mobileApp, &QPushButton::clicked, this, &AppHeader::mobileAppClicked);
    connect(_settings, &QPushButton::clicked, this, &AppHeader::settingsClicked);
}

}  // namespace sopora
