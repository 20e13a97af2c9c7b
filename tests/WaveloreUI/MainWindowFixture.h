#pragma once

#include "Wavelore/Controller/ImportFixture.h"

#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Acquisition/DownloadQueue.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
#include "Wavelore/Views/Sidebar/FeedListModel.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QAbstractItemModelTester>

namespace MainWindowFixture {

// The main window over a temporary library with the fake downloader. Confirmations are
// answered by `confirmAnswer` and recorded; deletions of episodes are recorded by id.
class MainWindowTest : public ImportFixture::ImportTest {
protected:
    Wavelore::MainWindow& makeWindow()
    {
        // A controller the test has already made is kept, so it can be set up before the window
        // exists.
        if (!controller) {
            makeController();
        }
        Wavelore::LibraryOperations operations;
        // The episodes stay in the library: their ids are noted in the order the window passed
        // them, so a test can check that order too.
        operations.deleteEpisodes = [this](const std::vector<Wavelore::Episode*>& episodes) {
            for (const Wavelore::Episode* episode : episodes) {
                deletedEpisodeIDs.append(episode->id());
            }
        };
        operations.syncAll = [this] { ++syncRequests; };
        // Subscription rows say and do what the program's rows do.
        operations.subscriptionStatusText = [this](const Wavelore::ChannelSubscription& subscription) {
            return controller->subscriptionStatusText(subscription);
        };
        operations.deleteSubscription = [this](Wavelore::ChannelSubscription& subscription) {
            controller->deleteSubscription(&subscription);
        };
        window = std::make_unique<Wavelore::MainWindow>(
            *controller, operations, [this](QWidget*, const QString& title, const QString&, const QString&) {
                askedTitles.append(title);
                return confirmAnswer;
            });
        // The testers check the models' signals and indexes on every change. In Fatal mode a
        // broken model rule aborts the run at the change that caused it.
        feedTester = std::make_unique<QAbstractItemModelTester>(&feedModel(),
                                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
        episodeTester = std::make_unique<QAbstractItemModelTester>(
            &episodeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        window->resize(1200, 700);
        window->show();
        settle();
        return *window;
    }
    void TearDown() override
    {
        // The testers watch models reached through the window, so they go first. The window was
        // built over the controller, so it goes before the base fixture is torn down.
        episodeTester.reset();
        feedTester.reset();
        window.reset();
        ImportTest::TearDown();
    }

    // Lets the coalesced model updates of this turn arrive.
    static void settle()
    {
        // Handling one event can post another, so a few passes are made. Work on other threads is
        // not waited for here; tests use spinUntil for that.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    Wavelore::FeedListModel& feedModel() { return window->sidebar().model(); }
    Wavelore::EpisodeListModel& episodeModel() { return window->feedDetail().episodeList().model(); }
    Wavelore::ImportBar& importBar() { return window->feedDetail().importBar(); }
    QVariant episodeData(int row, int role) { return episodeModel().index(row).data(role); }

    std::unique_ptr<Wavelore::MainWindow> window;
    std::unique_ptr<QAbstractItemModelTester> feedTester;
    std::unique_ptr<QAbstractItemModelTester> episodeTester;
    bool confirmAnswer = false;
    QStringList askedTitles;
    QList<QUuid> deletedEpisodeIDs;
    int syncRequests = 0;
};

} // namespace MainWindowFixture
