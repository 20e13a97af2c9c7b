// The application shell: the main window with its menu bar, its Edit menu open over a focused
// episode list with one episode selected, and the tray menu with recent episodes and feeds.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/AppMenus.h"
#include "Wavelore/App/TrayMenu.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QMenuBar>

using namespace Wavelore;

// Fills a library under the session's data folder with seven feeds and six episodes, then saves
// three pictures: the main window, its Edit menu and the tray menu. The data goes in first, then
// the selection, then the pictures, since a picture shows the state at the moment it is taken. The
// menus are opened with popup, which returns at once, so the program can go on to settle, save and
// hide each in turn.
int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    Library library(session.dataHome() + QStringLiteral("/shell"));
    AppController& controller = *library.controller;
    ModelContext& context = library.context();
    const QStringList feedTitles{QStringLiteral("Conference Talks"), QStringLiteral("Morning News"),
                                 QStringLiteral("General"),          QStringLiteral("Field Recordings"),
                                 QStringLiteral("Book Club"),        QStringLiteral("Language Lessons"),
                                 QStringLiteral("Old Radio Plays")};
    std::vector<PodcastFeed*> feeds;
    for (int i = 0; i < feedTitles.size(); ++i) {
        auto feed = std::make_unique<PodcastFeed>();
        feed->setTitle(feedTitles[i]);
        feed->setSlug(QStringLiteral("feed-%1").arg(i));
        feed->setSortIndex(i);
        feeds.push_back(context.insert(std::move(feed)));
    }
    const QStringList episodeTitles{QStringLiteral("Designing Calm Interfaces"),
                                    QStringLiteral("The Long Road to Reproducible Builds, and What Each Step Cost"),
                                    QStringLiteral("Sound Design for Small Spaces"),
                                    QStringLiteral("What We Learned Shipping Offline Sync"),
                                    QStringLiteral("An Hour with the Archive Team"),
                                    QStringLiteral("Older Episode")};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Episode* first = nullptr;
    for (int i = 0; i < episodeTitles.size(); ++i) {
        auto episode = std::make_unique<Episode>();
        episode->setTitle(episodeTitles[i]);
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setDurationSeconds(1800 + i * 300);
        // The ages grow quadratically, 1, 2, 5, 10, 17 and 26 hours, so the list holds recent
        // episodes and one over a day old.
        episode->setCreatedAt(now.addSecs(-3600 * (i * i + 1)));
        episode->setPublishedAt(now.addDays(-i));
        Episode* added = context.insert(std::move(episode));
        // Even numbers go to Conference Talks and odd ones to Morning News, three each; the other
        // five feeds stay without episodes.
        added->setFeed(feeds[i % 2]);
        // Keeps the episode of the first round, which belongs to feeds[0], so the feed and the
        // episode selected below match.
        first = first ? first : added;
    }
    context.save();
    controller.setSelectedFeedID(feeds[0]->id());
    controller.setSelectedEpisodeIDs({first->id()});

    AppDelegate& delegate = library.program->delegate();
    MainWindow& window = library.mainWindow();
    AppMenus* menus = window.findChild<AppMenus*>();
    session.save(window, QStringLiteral("AppShell-main"), 1280, 760);

    // The Edit menu as it reads with the keyboard in the episode list.
    QApplication::setActiveWindow(&window);
    // Focus takes effect only in the active window, hence the activation before it; the menus are
    // refreshed after the pause, once the list can have the focus.
    window.feedDetail().episodeList().list().setFocus();
    session.settle(200);
    menus->refresh();
    // Menus are counted from zero, so this takes the second on the bar; a menu put in before it
    // would change which one is pictured.
    QMenu* edit = window.menuBar()->actions().at(1)->menu();
    edit->popup(window.mapToGlobal(QPoint(60, 30)));
    session.settle(300);
    session.save(*edit, QStringLiteral("AppShell-edit-menu"), edit->sizeHint().width(), edit->sizeHint().height());
    edit->hide();

    QMenu& tray = delegate.trayMenu().menu();
    tray.popup(QPoint(200, 200));
    session.settle(300);
    session.save(tray, QStringLiteral("AppShell-tray-menu"), tray.sizeHint().width(), tray.sizeHint().height());
    tray.hide();
    return session.exitCode();
}
