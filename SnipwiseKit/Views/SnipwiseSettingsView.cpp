/*
 * Lays out a window of fixed size with two tabs, one holding the default category boxes and one a
 * link to the segment database's site. The category section loads its own starting set and stores
 * its own changes, so there is no apply step here. The link goes through the UrlOpener that the
 * caller passes in.
 */
#include "SnipwiseKit/Views/SnipwiseSettingsView.h"

#include "Platform/Ports/UrlOpener.h"
#include "Platform/Symbols.h"
#include "Platform/Widgets/SymbolButton.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "SnipwiseKit/Views/SponsorCategoryDefaultsSection.h"

#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Snipwise {

SnipwiseSettingsView::SnipwiseSettingsView(Platform::UrlOpener& urls, QWidget* parent)
    : QWidget(parent), m_tabs(new QTabWidget(this))
{
    setWindowTitle(tr("Snipwise Settings"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_tabs);

    auto* categories = new QWidget(m_tabs);
    auto* categoriesColumn = new QVBoxLayout(categories);
    m_categories = new SponsorCategoryDefaultsSection(SponsorCategories::defaultCategories(), categories);
    categoriesColumn->addWidget(m_categories);
    categoriesColumn->addStretch();
    m_tabs->addTab(categories, Platform::symbolIcon(QStringLiteral("scissors")), tr("Categories"));

    // Only the segment database has a web site of its own; the cutter has no support address,
    // store page or account for a link to lead to.
    auto* support = new QWidget(m_tabs);
    auto* supportColumn = new QVBoxLayout(support);
    QPushButton* sponsorBlock = Platform::linkRowButton(tr("SponsorBlock"), QStringLiteral("link"), support);
    sponsorBlock->setObjectName(QStringLiteral("sponsorBlock"));
    // The opener is captured by reference and must outlive this widget; the connection itself ends
    // with the widget, its context object.
    connect(sponsorBlock, &QPushButton::clicked, this, [&urls] { urls.open(SponsorBlockClient::website()); });
    supportColumn->addWidget(sponsorBlock);
    supportColumn->addStretch();
    m_tabs->addTab(support, Platform::symbolIcon(QStringLiteral("envelope")), tr("Support"));

    // Both pages end in a stretch, which takes up the height left over in the fixed size.
    setFixedSize(400, 450);
}

} // namespace Snipwise
