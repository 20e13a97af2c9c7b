#include "CuemarkKit/Views/CuemarkSettingsView.h"

#include "CuemarkKit/Views/EditorShortcuts.h"

#include "Platform/Ports/UrlOpener.h"
#include "Platform/Symbols.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Cuemark {

namespace {

const QString kSupportAddress = QStringLiteral("support@wavelore.app");

QUrl mailLink(const QString& subject)
{
    QUrl url(QStringLiteral("mailto:") + kSupportAddress);
    url.setQuery(QStringLiteral("subject=") + subject);
    return url;
}

QString keysOf(const QKeySequence& keys)
{
    return keys.toString(QKeySequence::NativeText);
}

} // namespace

QList<CuemarkSettingsView::ShortcutRow> CuemarkSettingsView::shortcutRows()
{
    return {
        {QStringLiteral("Play / Pause"), keysOf(EditorShortcuts::playPause())},
        {QStringLiteral("Add Chapter at Playhead"), keysOf(EditorShortcuts::addChapter())},
        {QStringLiteral("Duplicate"), keysOf(EditorShortcuts::duplicate())},
        {QStringLiteral("Open…"), keysOf(EditorShortcuts::open())},
        {QStringLiteral("Save"), keysOf(EditorShortcuts::save())},
        {QStringLiteral("Close Window"), keysOf(EditorShortcuts::closeWindow())},
    };
}

QList<CuemarkSettingsView::SupportLink> CuemarkSettingsView::supportLinks()
{
    // The beta-test invitation and the developer's store page belong to another platform's
    // stores; a Debian package has neither, so those two rows are not offered.
    return {
        {QStringLiteral("Help & Support"), QStringLiteral("questionmark.circle.fill"),
         mailLink(QStringLiteral("Cuemark%20Support"))},
        {QStringLiteral("Request a Feature"), QStringLiteral("lightbulb.fill"),
         mailLink(QStringLiteral("Cuemark%20Feature%20Request"))},
        {QStringLiteral("Report a Bug"), QStringLiteral("ladybug.fill"), mailLink(QStringLiteral("Cuemark%20Bug%20Report"))},
        {QStringLiteral("Privacy Policy"), QStringLiteral("hand.raised.fill"),
         QUrl(QStringLiteral("https://wavelore.app/privacy"))},
        {QStringLiteral("Instagram"), QStringLiteral("paperplane.fill"),
         QUrl(QStringLiteral("https://www.instagram.com/wavelore.app/"))},
    };
}

CuemarkSettingsView::CuemarkSettingsView(Platform::UrlOpener& urls, QWidget* parent) : QWidget(parent), m_urls(urls)
{
    setWindowTitle(QStringLiteral("Chapter Editor Settings"));
    auto* column = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    column->addWidget(m_tabs);

    auto* shortcuts = new QWidget(m_tabs);
    auto* form = new QFormLayout(shortcuts);
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const ShortcutRow& row : shortcutRows()) {
        auto* keys = new QLabel(row.keys, shortcuts);
        keys->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        keys->setForegroundRole(QPalette::PlaceholderText);
        form->addRow(row.title, keys);
    }
    m_tabs->addTab(shortcuts, Platform::symbolIcon(QStringLiteral("keyboard")), QStringLiteral("Shortcuts"));

    auto* support = new QWidget(m_tabs);
    auto* links = new QVBoxLayout(support);
    const QList<SupportLink> all = supportLinks();
    for (qsizetype i = 0; i < all.size(); ++i) {
        auto* link = new QPushButton(Platform::symbolIcon(all[i].symbol),
                                     QString(all[i].label).replace(QLatin1Char('&'), QStringLiteral("&&")), support);
        link->setFlat(true);
        link->setStyleSheet(QStringLiteral("text-align: left;"));
        link->setCursor(Qt::PointingHandCursor);
        link->setToolTip(all[i].destination.toString());
        connect(link, &QPushButton::clicked, this, [this, i] { openLink(int(i)); });
        links->addWidget(link);
    }
    links->addStretch(1);
    m_tabs->addTab(support, Platform::symbolIcon(QStringLiteral("envelope")), QStringLiteral("Support"));

    setFixedSize(400, 320);
}

void CuemarkSettingsView::openLink(int index)
{
    const QList<SupportLink> all = supportLinks();
    if (index >= 0 && index < all.size()) {
        m_urls.open(all[index].destination);
    }
}

} // namespace Cuemark
