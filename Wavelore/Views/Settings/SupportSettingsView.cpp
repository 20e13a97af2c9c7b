/*
 * Fills the Support tab with two link rows whose clicks go out through the ports given to the
 * constructor: the window registry opens "onboarding", and the URL opener receives the
 * SponsorBlock website.
 */
#include "Wavelore/Views/Settings/SupportSettingsView.h"

#include "Platform/Ports/UrlOpener.h"
#include "Platform/Ports/WindowRegistry.h"
#include "Platform/Symbols.h"
#include "Platform/Widgets/SymbolButton.h"
#include "SnipwiseKit/SponsorBlockClient.h"

#include <QCommandLinkButton>
#include <QPushButton>
#include <QVBoxLayout>

namespace Wavelore {

const QUrl& SupportSettingsView::sponsorBlockWebsite()
{
    // Made on the first call and kept, so the returned reference stays valid afterwards.
    static const QUrl url = Snipwise::SponsorBlockClient::website();
    return url;
}

SupportSettingsView::SupportSettingsView(Platform::WindowRegistry& windows, Platform::UrlOpener& urls,
                                         QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    QPushButton* onboarding = Platform::linkRowButton(tr("Redo Onboarding"), QStringLiteral("hand.wave.fill"), this);
    onboarding->setObjectName(QStringLiteral("redoOnboarding"));
    // Both click handlers hold references to their ports, so the registry and the opener must
    // outlive this view.
    connect(onboarding, &QPushButton::clicked, this,
            [&windows] { windows.openWindow(QStringLiteral("onboarding")); });
    layout->addWidget(onboarding);
    QPushButton* sponsorBlock = Platform::linkRowButton(tr("SponsorBlock"), QStringLiteral("link"), this);
    sponsorBlock->setObjectName(QStringLiteral("sponsorBlock"));
    connect(sponsorBlock, &QPushButton::clicked, this, [&urls] { urls.open(sponsorBlockWebsite()); });
    layout->addWidget(sponsorBlock);
    // Takes up the spare height, keeping the rows at the top.
    layout->addStretch();
}

} // namespace Wavelore
