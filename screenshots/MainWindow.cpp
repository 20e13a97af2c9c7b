// The main window in four states: an empty library, a feed with episodes, the same with the
// month's chapter allowance running low, and an import in progress (a download halfway, one still
// preparing, one failed) with the menus of its running and its failed row.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "Platform/Async/Clock.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QTimer>

#include <utility>

using namespace Wavelore;

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    {
        Library library(session.dataHome() + QStringLiteral("/empty"));
        MainWindow& window = library.mainWindow();
        session.save(window, QStringLiteral("MainWindow-empty"), 1280, 760);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/feed"));
        seedFeeds(library);
        MainWindow& window = library.mainWindow();
        session.save(window, QStringLiteral("MainWindow-feed"), 1280, 760);
        // Seven percent of the allowance left: the card at the sidebar's foot warns.
        const QDateTime resets(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC);
        window.sidebar().usageCard().setUsage(ChapterUsageFigures{930000, 1000000, resets.toMSecsSinceEpoch()});
        session.save(window, QStringLiteral("MainWindow-low-allowance"), 1280, 760);
    }
    {
        Library library(session.dataHome() + QStringLiteral("/import"));
        seedFeeds(library);
        library.settings.setString(QStringLiteral("importSource"), QStringLiteral("youtube"));
        const QUuid feedID = *library.controller->selectedFeedID();
        DownloadQueue& queue = library.controller->downloads().downloadQueue();
        auto downloading = std::make_shared<DownloadJob>();
        downloading->setFeedID(feedID);
        downloading->setTitle(QStringLiteral("Keynote: Building for the Next Decade"));
        downloading->setPhase(DownloadJob::Phase::downloading(0.45));
        auto preparing = std::make_shared<DownloadJob>();
        preparing->setFeedID(feedID);
        auto failed = std::make_shared<DownloadJob>();
        failed->setFeedID(feedID);
        failed->setTitle(QStringLiteral("Private rehearsal"));
        // A pasted link whose title was never read before an earlier run ended.
        auto cutShort = std::make_shared<DownloadJob>();
        cutShort->setFeedID(feedID);
        cutShort->setSourceID(QStringLiteral("dQ9xk2LmPqA"));
        cutShort->setSourceURL(QUrl(QStringLiteral("https://www.youtube.com/watch?v=dQ9xk2LmPqA")));
        queue.appendJob(downloading);
        queue.appendJob(preparing);
        queue.appendJob(failed);
        queue.appendJob(cutShort);
        queue.markFailed(failed,
                         QStringLiteral("Join this channel to get access to members-only content like this video, "
                                        "and other exclusive perks. Sign in if you are a member."));
        queue.markFailed(cutShort, DownloadJob::interruptedMessage());
        MainWindow& window = library.mainWindow();
        session.save(window, QStringLiteral("MainWindow-import"), 1280, 760);
        // The menus of the download under way and of the failed one, as the list opens them.
        QListView& list = window.feedDetail().episodeList().list();
        const std::pair<int, QString> menus[] = {{0, QStringLiteral("MainWindow-import-running-menu")},
                                                 {3, QStringLiteral("MainWindow-import-failed-menu")}};
        for (const auto& [row, name] : menus) {
            QTimer::singleShot(300, [&session, name = name] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    session.save(*menu, name, menu->sizeHint().width(), menu->sizeHint().height());
                    menu->close();
                }
            });
            Q_EMIT list.customContextMenuRequested(list.visualRect(list.model()->index(row, 0)).center());
        }
    }
    return session.exitCode();
}
