#include "Wavelore/App/TrayMenu.h"

#include "Platform/Symbols.h"
#include "Platform/Widgets/DesktopConventions.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <utility>

namespace Wavelore {

namespace {
QString literal(const QString& text)
{
    return Platform::literalMenuText(text);
}
// A section's title as an item that cannot be chosen: desktop trays that read the menu over
// the bus drop the titles of sections, but show such an item.
void addHeading(QMenu& menu, const QString& title)
{
    menu.addSeparator();
    menu.addAction(literal(title))->setEnabled(false);
}
} // namespace

TrayMenu::TrayMenu(AppController& controller, TrayMenuActions actions, QObject* parent)
    : QObject(parent), m_controller(controller), m_actions(std::move(actions)), m_menu(std::make_unique<QMenu>()),
      m_changes(new ChangeCoalescer(controller.context(), controller.downloads(), this)), m_recent(controller.context())
{
    connect(m_changes, &ChangeCoalescer::changed, this, [this](const QSet<QUuid>& objectIDs, bool jobsChanged) {
        m_recent.takeChanges(objectIDs);
        // The menu shows nothing of the download jobs; rebuilding on their progress would
        // replace its items several times a second, under the pointer of someone choosing one.
        const bool wanted = std::exchange(m_rebuildWanted, false);
        if (jobsChanged && objectIDs.isEmpty() && !wanted) {
            return;
        }
        rebuild();
    });
    connect(&controller.downloads(), &DownloadCoordinator::downloadsPausedChanged, this, &TrayMenu::scheduleRebuild);
    connect(&controller, &AppController::isSyncingChanged, this, &TrayMenu::scheduleRebuild);
    // The ages of the recent episodes ("5 minutes ago") move on with the clock, not with the
    // library: they are brought up to date as the menu opens, with no timer while it is closed.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayMenu::rebuild);
    rebuild();
}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::showInTray(bool trayAvailable)
{
    if (!trayAvailable) {
        return false;
    }
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(this);
        const QIcon icon = Platform::symbolIcon(QStringLiteral("waveform"));
        m_tray->setIcon(icon.isNull() ? QApplication::windowIcon() : icon);
        m_tray->setToolTip(QStringLiteral("Wavelore"));
        m_tray->setContextMenu(m_menu.get());
    }
    m_tray->show();
    return true;
}

void TrayMenu::scheduleRebuild()
{
    m_rebuildWanted = true;
    m_changes->poke();
}

void TrayMenu::rebuild()
{
    TrayMenuContent content = trayMenuContent(m_controller.context(), m_recent,
                                              m_controller.downloads().areDownloadsPaused(), m_controller.isSyncing());
    // Every rebuild tells the desktop's tray host over the bus that the layout changed; an
    // import changes the library many times a second while the menu's content stays the same.
    if (m_built && content == m_content) {
        return;
    }
    // Only the ages moved on: the items stay in place and change their texts.
    if (m_built && onlyAgesDiffer(content, m_content) && m_recentItems.size() == content.recentEpisodes.size()) {
        m_content = std::move(content);
        for (qsizetype i = 0; i < m_recentItems.size(); ++i) {
            showRecentEpisode(*m_recentItems[i], m_content.recentEpisodes[i]);
        }
        return;
    }
    m_built = true;
    m_recentItems.clear();
    m_content = std::move(content);
    QMenu& menu = *m_menu;
    // clear() deletes only the items the menu owns; a submenu belongs to the menu as a child
    // object and would outlive every rebuild.
    for (QAction* action : menu.actions()) {
        if (QMenu* submenu = action->menu()) {
            submenu->deleteLater();
        }
    }
    menu.clear();
    menu.addAction(tr("Open Wavelore"), this, [this] { m_actions.bringForward(); });
    menu.addAction(literal(tr("Paste YouTube URL")), this, [this] { m_controller.pasteAndImport({}); });
    menu.addAction(literal(m_content.pauseTitle), this, [this] {
        DownloadCoordinator& downloads = m_controller.downloads();
        downloads.setDownloadsPaused(!downloads.areDownloadsPaused());
    });
    QAction* sync = menu.addAction(tr("Sync Channels Now"), this, [this] {
        if (m_actions.syncAll) {
            m_actions.syncAll();
        }
    });
    sync->setEnabled(m_content.syncEnabled && m_actions.syncAll);
    menu.addAction(literal(tr("Show Downloads & Processing")), this, [this] { m_actions.showDownloads(); });

    if (!m_content.recentEpisodes.isEmpty()) {
        addHeading(menu, tr("Recently Added"));
        for (const TrayEpisodeEntry& entry : m_content.recentEpisodes) {
            QAction* item = menu.addAction(QString(), this, [this, id = entry.id] { chooseEpisode(id); });
            showRecentEpisode(*item, entry);
            m_recentItems.append(item);
        }
    }
    if (!m_content.feeds.isEmpty()) {
        addHeading(menu, tr("Feeds"));
        for (const TrayFeedEntry& entry : m_content.feeds) {
            menu.addAction(literal(entry.title), this, [this, id = entry.id] { chooseFeed(id); });
        }
        if (!m_content.otherFeeds.isEmpty()) {
            QMenu* others = menu.addMenu(tr("Others"));
            for (const TrayFeedEntry& entry : m_content.otherFeeds) {
                others->addAction(literal(entry.title), this, [this, id = entry.id] { chooseFeed(id); });
            }
        }
    }
    menu.addSeparator();
    QAction* quit = menu.addAction(tr("Quit Wavelore"), this, [this] { m_actions.quit(); });
    quit->setShortcuts(Platform::quitKeys());
}

void TrayMenu::showRecentEpisode(QAction& item, const TrayEpisodeEntry& entry)
{
    // Menus hold one line per item: the title, and the feed with the age in the column where a
    // menu shows its keys.
    item.setText(literal(entry.title) + QLatin1Char('\t') + literal(entry.subtitle));
    item.setToolTip(entry.subtitle);
}

void TrayMenu::chooseEpisode(const QUuid& id)
{
    const Episode* episode = m_controller.context().object<Episode>(id);
    if (!episode) {
        return;
    }
    m_controller.selectEpisode(*episode);
    m_actions.bringForward();
}

void TrayMenu::chooseFeed(const QUuid& id)
{
    if (!m_controller.context().object<PodcastFeed>(id)) {
        return;
    }
    m_controller.setSelectedFeedID(id);
    m_controller.setSelectedEpisodeIDs({});
    m_actions.bringForward();
}

} // namespace Wavelore
