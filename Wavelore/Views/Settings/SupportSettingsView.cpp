#include "Wavelore/Views/Settings/SupportSettingsView.h"

#include "Platform/Ports/UrlOpener.h"
#include "Platform/Ports/WindowRegistry.h"
#include "Platform/Symbols.h"
#include "Platform/Widgets/SymbolButton.h"

#include <QCommandLinkButton>
#include <QPushButton>
#include <QVBoxLayout>

namespace Wavelore {

namespace {
QPushButton* linkRow(const QString& title, const QString& symbol, QWidget* parent)
{
    QPushButton* button = Platform::symbolButton(title, symbol, parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
    return button;
}
} // namespace

const QUrl& SupportSettingsView::sponsorBlockWebsite()
{
    static const QUrl url(QStringLiteral("https://sponsor.ajay.app/"));
    return url;
}

SupportSettingsView::SupportSettingsView(Platform::WindowRegistry& windows, Platform::UrlOpener& urls,
                                         QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    QPushButton* onboarding = linkRow(tr("Redo Onboarding"), QStringLiteral("hand.wave.fill"), this);
    onboarding->setObjectName(QStringLiteral("redoOnboarding"));
    connect(onboarding, &QPushButton::clicked, this,
            [&windows] { windows.openWindow(QStringLiteral("onboarding")); });
    layout->addWidget(onboarding);
    QPushButton* sponsorBlock = linkRow(tr("SponsorBlock"), QStringLiteral("link"), this);
    sponsorBlock->setObjectName(QStringLiteral("sponsorBlock"));
    connect(sponsorBlock, &QPushButton::clicked, this, [&urls] { urls.open(sponsorBlockWebsite()); });
    layout->addWidget(sponsorBlock);
    layout->addStretch();
}

} // namespace Wavelore
