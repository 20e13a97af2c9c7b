#include "MainWindowFixture.h"

#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/App/AppCommandState.h"
#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/AppMenus.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/App/QuitGuard.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/App/TrayMenu.h"
#include "Wavelore/App/TrayMenuModel.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include "support/MainThreadHolds.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

using namespace Wavelore;
using MainWindowFixture::MainWindowTest;

namespace {

QStringList enabledTitles(const QList<AppCommandState>& states, AppMenu menu)
{
    QStringList titles;
    for (const AppCommandState& state : states) {
        if (state.menu == menu && state.enabled) {
            titles.append(state.title);
        }
    }
    return titles;
}

// A menu item's text as the menu shows it ("&&" stands for "&").
QString shown(const QAction* action)
{
    return action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// What a menu shows, one line per entry: titles, "--" for separators, "[Section]" for section
// headers and "Submenu > a, b" for submenus.
QStringList menuLines(const QMenu& menu)
{
    QStringList lines;
    for (const QAction* action : menu.actions()) {
        if (action->menu()) {
            QStringList entries;
            for (const QAction* inner : action->menu()->actions()) {
                entries.append(shown(inner));
            }
            lines.append(shown(action) + QStringLiteral(" > ") + entries.join(QStringLiteral(", ")));
        } else if (action->isSeparator()) {
            lines.append(action->text().isEmpty() ? QStringLiteral("--")
                                                  : QLatin1Char('[') + action->text() + QLatin1Char(']'));
        } else {
            lines.append(shown(action));
        }
    }
    return lines;
}

QAction* menuAction(const QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions()) {
        if (shown(action) == title) {
            return action;
        }
        if (action->menu()) {
            if (QAction* inner = menuAction(*action->menu(), title)) {
                return inner;
            }
        }
    }
    return nullptr;
}

} // namespace

// Command states ----------------------------------------------------------------------------

TEST(AppCommandState, EpisodeCommandsFollowTheFocusedListAndTheSelectionCount)
{
    const QString all = QStringLiteral("Play or Pause|Edit Metadata…|Process Again|Select All Episodes|"
                                       "Deselect All Episodes|Delete Episode");
    struct Case {
        bool focusedFeed;
        int selected;
        QString enabled;
    } cases[] = {
        // Focus in the sidebar or another window: nothing, whatever is selected.
        {false, 0, {}},
        {false, 1, {}},
        {false, 3, {}},
        {true, 0, QStringLiteral("Select All Episodes")},
        {true, 1, all},
        {true, 3, QStringLiteral("Process Again|Select All Episodes|Deselect All Episodes|Delete Episodes")},
    };
    for (const Case& test : cases) {
        const QList<AppCommandState> states = appCommandStates({test.focusedFeed, test.selected});
        EXPECT_EQ(enabledTitles(states, AppMenu::edit).join(QLatin1Char('|')), test.enabled)
            << test.focusedFeed << " " << test.selected;
        // The other menus' commands are always there to choose.
        for (const AppMenu menu : {AppMenu::file, AppMenu::view, AppMenu::help}) {
            for (const AppCommandState& state : states) {
                if (state.menu == menu) {
                    EXPECT_TRUE(state.enabled) << state.title.toStdString();
                }
            }
        }
    }
}

TEST(AppCommandState, DeleteTitleNamesOneEpisodeOnlyForExactlyOne)
{
    EXPECT_EQ(deleteEpisodesTitle(0), QStringLiteral("Delete Episodes"));
    EXPECT_EQ(deleteEpisodesTitle(1), QStringLiteral("Delete Episode"));
    EXPECT_EQ(deleteEpisodesTitle(2), QStringLiteral("Delete Episodes"));
}

TEST(AppCommandState, EveryShortcutBelongsToOneCommandAndEveryCommandHasASymbol)
{
    QHash<QKeySequence, QString> owners;
    for (const AppCommandState& state : appCommandStates({true, 1})) {
        EXPECT_FALSE(state.symbol.isEmpty()) << state.title.toStdString();
        if (state.shortcut.isEmpty()) {
            continue;
        }
        EXPECT_FALSE(owners.contains(state.shortcut))
            << state.shortcut.toString().toStdString() << " is also " << owners.value(state.shortcut).toStdString();
        owners.insert(state.shortcut, state.title);
    }
    EXPECT_EQ(owners.value(QKeySequence(Qt::CTRL | Qt::Key_A)), QStringLiteral("Select All Episodes"));
    EXPECT_FALSE(owners.contains(QKeySequence::Quit));
}

TEST(AppCommandState, CommandsWithAStandardKeyTakeTheDesktopsKey)
{
    std::map<AppCommand, QKeySequence> keys;
    for (const AppCommandState& state : appCommandStates({true, 1})) {
        keys[state.command] = state.shortcut;
    }
    const auto desktops = [](QKeySequence::StandardKey key, const QKeySequence& linux) {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
        return bindings.isEmpty() ? linux : bindings.front();
    };
    EXPECT_EQ(keys[AppCommand::newFeed], desktops(QKeySequence::New, QKeySequence()));
    EXPECT_EQ(keys[AppCommand::selectAllEpisodes], desktops(QKeySequence::SelectAll, QKeySequence()));
    // Every Linux desktop deselects with Ctrl+Shift+A.
    EXPECT_EQ(keys[AppCommand::deselectAllEpisodes],
              desktops(QKeySequence::Deselect, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)));
}

// Quit guard -------------------------------------------------------------------------------

TEST(QuitGuard, AsksExceptFromTheTrayAndAskesAgainAfterACancelledQuit)
{
    int asked = 0;
    bool answer = false;
    bool windowsClose = true;
    int quits = 0;
    QuitGuard guard({[&] {
                         ++asked;
                         return answer;
                     },
                     [&] { return windowsClose; }, [&] { ++quits; }});

    // Ctrl+Q, answered Cancel: still running.
    EXPECT_FALSE(guard.requestQuit());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(quits, 0);

    // The tray's quit does not ask; a window refuses (an unsaved editor), so nothing quits.
    windowsClose = false;
    EXPECT_FALSE(guard.quitFromTray());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(guard.isQuittingFromTray());

    // So a later Ctrl+Q asks again.
    windowsClose = true;
    EXPECT_FALSE(guard.requestQuit());
    EXPECT_EQ(asked, 2);

    answer = true;
    EXPECT_TRUE(guard.requestQuit());
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(quits, 1);

    EXPECT_TRUE(guard.quitFromTray());
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(quits, 2);

    // A signal or the session's end neither asks nor waits for windows.
    windowsClose = false;
    guard.quitWithoutAsking();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(quits, 3);
}

// The question warns that the local server stops; when it does not run (its port was taken),
// there is nothing to warn about and the quit goes ahead unasked.
TEST(QuitGuard, WarnsThatTheServerStopsOnlyWhileItRuns)
{
    bool running = false;
    int asked = 0;
    const std::function<bool()> confirm = QuitGuard::askedWhileServerRuns([&] { return running; }, [&] {
        ++asked;
        return false;
    });
    EXPECT_TRUE(confirm());
    EXPECT_EQ(asked, 0);
    running = true;
    EXPECT_FALSE(confirm());
    EXPECT_EQ(asked, 1);
}

// A window that answers a close as an editor might: refusing (unsaved edits kept), or hiding
// itself to finish its work first.
class AnsweringWindow : public QWidget {
public:
    enum class Answer { accept, refuse, hide } answer = Answer::accept;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (answer == Answer::hide) {
            hide();
        }
        event->setAccepted(answer == Answer::accept);
    }
};

TEST(AppDelegate, QuittingClosesEveryWindowUnlessOneRefuses)
{
    QWidget plain;
    AnsweringWindow editor;
    plain.show();
    editor.show();
    editor.answer = AnsweringWindow::Answer::refuse;
    EXPECT_FALSE(AppDelegate::closeAllWindows());
    EXPECT_TRUE(editor.isVisible());
    // A window that hides itself to finish its work is out of the way.
    editor.answer = AnsweringWindow::Answer::hide;
    plain.show();
    EXPECT_TRUE(AppDelegate::closeAllWindows());
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(plain.isVisible());
}

// Window registry --------------------------------------------------------------------------

TEST(AppWindowRegistry, EqualRequestsShareAWindowAndAnAbsentVideoLinkIsNotAnEmptyOne)
{
    AppWindowRegistry windows;
    int made = 0;
    windows.registerWindow(QStringLiteral("snipwise"), [&](const QVariant&) {
        ++made;
        return new QWidget;
    });
    const QUuid episode = QUuid::createUuid();
    const Snipwise::SnipwiseRequest withoutVideo{episode, QUrl::fromLocalFile(QStringLiteral("/a.mp3")), {}, {}};
    Snipwise::SnipwiseRequest emptyVideo = withoutVideo;
    emptyVideo.videoInput = QString();

    windows.openWindow(QStringLiteral("snipwise"), QVariant::fromValue(withoutVideo));
    windows.openWindow(QStringLiteral("snipwise"), QVariant::fromValue(withoutVideo));
    EXPECT_EQ(made, 1);
    // No video link and an empty one are different requests.
    windows.openWindow(QStringLiteral("snipwise"), QVariant::fromValue(emptyVideo));
    EXPECT_EQ(made, 2);
    QWidget* first = windows.window(QStringLiteral("snipwise"), QVariant::fromValue(withoutVideo));
    QWidget* second = windows.window(QStringLiteral("snipwise"), QVariant::fromValue(emptyVideo));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);

    while (windows.closeWindow(QStringLiteral("snipwise"))) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(AppWindowRegistry, PlacesANewWindowWhollyWithinTheScreenShrinkingItToFit)
{
    struct Case {
        const char* name;
        QSize size;
        QSize minimum;
        QRect available;
        QRect expected;
    };
    const QRect screen(0, 0, 1920, 1200);
    const QList<Case> cases{
        {"fits: centred below the title bar", QSize(1280, 780), QSize(), screen, QRect(320, 222, 1280, 780)},
        {"too tall: shrunk to the screen", QSize(620, 1400), QSize(), screen, QRect(650, 32, 620, 1160)},
        {"second screen to the right", QSize(800, 600), QSize(), QRect(1920, 0, 1280, 1024),
         QRect(2160, 224, 800, 600)},
        {"minimum larger than the screen: top left stays visible", QSize(900, 900), QSize(900, 900),
         QRect(0, 0, 800, 600), QRect(8, 32, 900, 900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppWindowRegistry::placedWithin(c.size, c.minimum, c.available), c.expected);
    }
}

TEST(AppWindowRegistry, OpensANewWindowWhollyOnTheScreen)
{
    AppWindowRegistry windows;
    windows.registerWindow(QStringLiteral("large"), [](const QVariant&) {
        auto* widget = new QWidget;
        widget->resize(1280, 1400);
        return widget;
    });
    windows.openWindow(QStringLiteral("large"));
    QWidget* opened = windows.window(QStringLiteral("large"));
    ASSERT_NE(opened, nullptr);
    const QRect available = opened->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(opened->geometry())) << opened->geometry().x() << "," << opened->geometry().y()
                                                         << " " << opened->width() << "x" << opened->height();
    opened->close();
}

TEST(AppWindowRegistry, TheKeyTurnsWhatCallersHandInIntoTheValueThatTellsWindowsApart)
{
    AppWindowRegistry windows;
    QList<QVariant> madeFor;
    windows.registerWindow(
        QStringLiteral("tool"),
        [&](const QVariant& key) {
            madeFor.append(key);
            return new QWidget;
        },
        [](const QVariant& value) { return value.toInt() > 0 ? QVariant(value.toInt() % 10) : QVariant(); });
    windows.openWindow(QStringLiteral("tool"), 3);
    windows.openWindow(QStringLiteral("tool"), 13); // the same window
    windows.openWindow(QStringLiteral("tool"), -1); // nothing to show
    ASSERT_EQ(madeFor.size(), 1);
    EXPECT_EQ(madeFor.front(), QVariant(3));
    EXPECT_NE(windows.window(QStringLiteral("tool"), 23), nullptr);
    while (windows.closeWindow(QStringLiteral("tool"))) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Tool windows and the tray, over a library --------------------------------------------------

class ShellTest : public MainWindowTest {
protected:
    Episode* episodeWithSound(PodcastFeed* feed, const QString& title)
    {
        Episode* episode = addEpisode(feed, title);
        const std::optional<QUrl> url = controller->mediaURL(*episode, MediaKind::audio);
        QDir().mkpath(QFileInfo(url->toLocalFile()).path());
        QFile file(url->toLocalFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return episode;
    }
};

TEST_F(ShellTest, WithoutATrayClosingTheLastWindowAsksFirstAndQuitsOnlyOnQuit)
{
    makeController();
    AppWindowRegistry windows;
    int asked = 0;
    int quits = 0;
    bool answer = false;
    AppDelegateHooks hooks;
    hooks.confirmQuit = [&] {
        ++asked;
        return answer;
    };
    hooks.quit = [&] { ++quits; };
    AppDelegate delegate(*controller, windows, preferences, hooks);
    // The offscreen desktop has no tray, as stock GNOME.
    delegate.start();
    ASSERT_FALSE(delegate.livesInTray());

    QWidget main;
    AnsweringWindow editor;
    main.show();
    editor.show();
    // Another window stays open: no question.
    EXPECT_TRUE(TestSupport::closeByUser(editor));
    EXPECT_EQ(asked, 0);

    // The last one: asked, and Cancel keeps it and the program.
    EXPECT_FALSE(TestSupport::closeByUser(main));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(quits, 0);

    // Quit, but the last window is an editor that refuses to lose its edits: nothing ends.
    answer = true;
    editor.show();
    editor.answer = AnsweringWindow::Answer::refuse;
    EXPECT_TRUE(TestSupport::closeByUser(main));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(TestSupport::closeByUser(editor));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(quits, 0);

    editor.answer = AnsweringWindow::Answer::accept;
    EXPECT_TRUE(TestSupport::closeByUser(editor));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(quits, 1);

    // The program's own close of a window (completing onboarding) asks nothing.
    main.show();
    main.close();
    EXPECT_EQ(asked, 3);
}

// A tray host that goes away during the session leaves nothing to reach the program by: the
// last window's close then asks and quits as on a desktop without a tray.
TEST_F(ShellTest, WhenTheTrayHostGoesAwayClosingTheLastWindowAsksAndQuits)
{
    makeController();
    AppWindowRegistry windows;
    int asked = 0;
    int quits = 0;
    bool trayThere = true;
    AppDelegateHooks hooks;
    hooks.confirmQuit = [&] {
        ++asked;
        return true;
    };
    hooks.quit = [&] { ++quits; };
    hooks.trayAvailable = [&] { return trayThere; };
    AppDelegate delegate(*controller, windows, preferences, hooks);
    delegate.start();
    ASSERT_TRUE(delegate.livesInTray());

    QWidget main;
    main.show();
    EXPECT_TRUE(TestSupport::closeByUser(main)) << "with the tray, the program lives on there";
    EXPECT_EQ(asked, 0);

    trayThere = false;
    EXPECT_FALSE(delegate.livesInTray());
    main.show();
    EXPECT_TRUE(TestSupport::closeByUser(main));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(ShellTest, ToolWindowsAreKeyedByTheRequestAnEpisodeMakes)
{
    makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    feed->setLanguage(FeedLanguage::german);
    Episode* episode = episodeWithSound(feed, QStringLiteral("One"));
    Episode* silent = addEpisode(feed, QStringLiteral("No file"));
    silent->setAudioFileName(std::nullopt);
    const QString path = controller->mediaURL(*episode, MediaKind::audio)->toLocalFile();

    const QVariant transcript = transcriptWindowKey(*controller, episode->id());
    const auto request = transcript.value<Tallyloom::TallyloomRequest>();
    EXPECT_EQ(request.episodeID, episode->id());
    EXPECT_EQ(request.mediaPath, path);
    EXPECT_FALSE(request.transcriptOnly);
    // Transcribed in the episode's language (its feed's unless it names its own), whatever the
    // desktop's locale.
    EXPECT_EQ(request.localeIdentifier, QStringLiteral("de-DE"));
    episode->setLanguage(FeedLanguage::french);
    EXPECT_EQ(transcriptWindowKey(*controller, episode->id()).value<Tallyloom::TallyloomRequest>().localeIdentifier,
              QStringLiteral("fr-FR"));
    episode->setLanguage(std::nullopt);
    // A request handed in keeps its own fields: flipping transcriptOnly is another window.
    Tallyloom::TallyloomRequest only = request;
    only.transcriptOnly = true;
    EXPECT_NE(transcriptWindowKey(*controller, QVariant::fromValue(only)), transcript);

    const auto cut = cutEditorWindowKey(*controller, episode->id()).value<Snipwise::SnipwiseRequest>();
    EXPECT_EQ(cut.episodeID, episode->id());
    EXPECT_EQ(cut.mediaURL, QUrl::fromLocalFile(path));
    EXPECT_EQ(cut.videoInput, std::nullopt);

    EXPECT_EQ(chapterEditorWindowKey(*controller, episode->id()).toString(), path);
    EXPECT_EQ(chapterEditorWindowKey(*controller, path).toString(), path);

    // Nothing to show: an unknown episode, one without a sound file, no value at all.
    for (const QVariant& nothing : {QVariant(QUuid::createUuid()), QVariant(silent->id()), QVariant()}) {
        EXPECT_FALSE(transcriptWindowKey(*controller, nothing).isValid());
        EXPECT_FALSE(cutEditorWindowKey(*controller, nothing).isValid());
        EXPECT_FALSE(chapterEditorWindowKey(*controller, nothing).isValid());
    }
}

TEST_F(ShellTest, TheCutEditorReportsItsExportByEpisodeIdAndAToolWindowWithoutAValueOpensNothing)
{
    makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = episodeWithSound(feed, QStringLiteral("One"));
    AppWindowRegistry windows;
    ToolWindowHooks hooks;
    registerToolWindows(windows, *controller, hooks, {clipboard, fileDialogs, urlOpener});

    windows.openWindow(kCutEditorWindowID);
    windows.openWindow(kTranscriptWindowID);
    windows.openWindow(kChapterEditorWindowID);
    EXPECT_EQ(windows.window(kCutEditorWindowID), nullptr);
    EXPECT_EQ(windows.window(kTranscriptWindowID), nullptr);
    EXPECT_EQ(windows.window(kChapterEditorWindowID), nullptr);

    windows.openWindow(kCutEditorWindowID, episode->id());
    QWidget* cutter = windows.window(kCutEditorWindowID, episode->id());
    ASSERT_NE(cutter, nullptr);
    windows.openWindow(kCutEditorWindowID, episode->id());
    EXPECT_EQ(windows.window(kCutEditorWindowID, episode->id()), cutter);
    // A request for the same file made at another time (other chapters read) raises that
    // window too: two cut editors never edit one file.
    auto later = cutEditorWindowKey(*controller, episode->id()).value<Snipwise::SnipwiseRequest>();
    later.chapterText = QStringLiteral("00:00:00 Intro");
    windows.openWindow(kCutEditorWindowID, QVariant::fromValue(later));
    EXPECT_EQ(windows.window(kCutEditorWindowID, QVariant::fromValue(later)), cutter);
    // The same episode on another of its files (its kept original, say) is still that window.
    Snipwise::SnipwiseRequest original = later;
    original.mediaURL = QUrl::fromLocalFile(later.mediaURL.toLocalFile() + QStringLiteral(".original"));
    windows.openWindow(kCutEditorWindowID, QVariant::fromValue(original));
    EXPECT_EQ(windows.window(kCutEditorWindowID, QVariant::fromValue(original)), cutter);
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(topLevels.begin(), topLevels.end(),
                            [](QWidget* widget) { return qobject_cast<Snipwise::MainSnipwiseView*>(widget); }),
              1);
    cutter->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.window(kCutEditorWindowID, episode->id()), nullptr);
}

// The transcript window and the cut editor close on the desktop's keys, and two transcript
// windows are told apart by their episodes.
TEST_F(ShellTest, ToolWindowsCloseOnCtrlWAndEscAndTranscriptWindowsAreNamedAfterTheirEpisodes)
{
    makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* one = episodeWithSound(feed, QStringLiteral("Harbour Lights"));
    Episode* two = episodeWithSound(feed, QStringLiteral("Night Ferry"));
    AppWindowRegistry windows;
    registerToolWindows(windows, *controller, ToolWindowHooks{}, {clipboard, fileDialogs, urlOpener});

    windows.openWindow(kTranscriptWindowID, one->id());
    windows.openWindow(kTranscriptWindowID, two->id());
    QWidget* first = windows.window(kTranscriptWindowID, one->id());
    QWidget* second = windows.window(kTranscriptWindowID, two->id());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Harbour Lights — Tallyloom"));
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Night Ferry — Tallyloom"));

    windows.openWindow(kCutEditorWindowID, one->id());
    QWidget* cutter = windows.window(kCutEditorWindowID, one->id());
    ASSERT_NE(cutter, nullptr);

    const std::pair<QWidget*, QKeyCombination> presses[] = {
        {first, QKeyCombination(Qt::ControlModifier, Qt::Key_W)},
        {second, QKeyCombination(Qt::Key_Escape)},
        {cutter, QKeyCombination(Qt::Key_Escape)},
    };
    for (const auto& press : presses) {
        QWidget* window = press.first;
        const QKeyCombination key = press.second;
        SCOPED_TRACE(window->windowTitle().toStdString());
        const QPointer<QWidget> shown(window);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(TestSupport::spinUntil([&] { return QApplication::activeWindow() == window; }));
        QTest::keyClick(window, key.key(), key.keyboardModifiers());
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !shown || !shown->isVisible(); }));
    }
}

TEST_F(ShellTest, ACutEditorOpenedAgainDuringItsExportStaysWhenTheExportEnds)
{
    makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(feed, QStringLiteral("One"));
    const QString path = controller->mediaURL(*episode, MediaKind::audio)->toLocalFile();
    QDir().mkpath(QFileInfo(path).path());
    const QString sound = TestSupport::fixtureMedia(
        QStringLiteral("shell-sine-40.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=40"),
         QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
         QStringLiteral("-b:a"), QStringLiteral("32k")});
    ASSERT_TRUE(QFile::copy(sound, path));
    AppWindowRegistry windows;
    registerToolWindows(windows, *controller, {}, {clipboard, fileDialogs, urlOpener});

    const QVariant request = QVariant::fromValue(
        Snipwise::SnipwiseRequest{episode->id(), QUrl::fromLocalFile(path),
                                  QStringLiteral("00:00 Intro\n00:20 Sponsor\n00:30 Main"), std::nullopt});
    windows.openWindow(kCutEditorWindowID, request);
    QPointer<Snipwise::MainSnipwiseView> cutter =
        qobject_cast<Snipwise::MainSnipwiseView*>(windows.window(kCutEditorWindowID, request));
    ASSERT_NE(cutter, nullptr);
    Snipwise::AppModel* model = cutter->model();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return model->canExport(); }, 60000));
    {
        // A short file is cut in a moment; with the pool busy the export is sure to still run
        // while the window is closed and opened again.
        TestSupport::ThreadPoolHold busy;
        model->startExport();
        ASSERT_TRUE(model->isExporting());

        // Closed during the export, the editor hides to finish it; opened again, it is shown again.
        cutter->close();
        EXPECT_FALSE(cutter->isVisible());
        windows.openWindow(kCutEditorWindowID, request);
        EXPECT_EQ(windows.window(kCutEditorWindowID, request), cutter.data());
        ASSERT_TRUE(cutter->isVisible());
    }

    // The export ends: the window the user is looking at stays.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !cutter || !cutter->model()->isExporting(); }, 120000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(cutter.isNull());
    EXPECT_TRUE(cutter->isVisible());

    // Closed during a second export and left closed, it goes once that export has ended.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return model->canExport(); }, 60000));
    {
        TestSupport::ThreadPoolHold busy;
        model->startExport();
        ASSERT_TRUE(model->isExporting());
        cutter->close();
        ASSERT_FALSE(cutter.isNull());
    }
    EXPECT_TRUE(TestSupport::spinUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return cutter.isNull();
        },
        120000));
}

TEST_F(ShellTest, TrayContentHasTheFiveNewestEpisodesAndFeedsWithOthersFromTheSixth)
{
    makeController();
    std::vector<PodcastFeed*> feeds;
    // Sort index first, then creation date; inserted out of order.
    for (int i = 6; i >= 0; --i) {
        PodcastFeed* feed = addFeed(QStringLiteral("Feed %1").arg(i), i / 2);
        feed->setCreatedAt(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i));
        feeds.push_back(feed);
    }
    const QDateTime base(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    for (int i = 0; i < 7; ++i) {
        Episode* episode = addEpisode(feeds.front(), QStringLiteral("Episode %1").arg(i));
        // Created in an order that differs from publication and insertion.
        episode->setCreatedAt(base.addSecs((i * 3) % 7 * 60));
    }

    RecentEpisodes newest(context());
    const TrayMenuContent content = trayMenuContent(context(), newest, false, false);
    QStringList recent;
    for (const TrayEpisodeEntry& entry : content.recentEpisodes) {
        recent.append(entry.title);
    }
    // createdAt minutes: 0→0, 1→3, 2→6, 3→2, 4→5, 5→1, 6→4; newest first.
    EXPECT_EQ(recent.join(QLatin1Char(',')), QStringLiteral("Episode 2,Episode 4,Episode 6,Episode 1,Episode 3"));
    QStringList sectionFeeds;
    for (const TrayFeedEntry& entry : content.feeds) {
        sectionFeeds.append(entry.title);
    }
    EXPECT_EQ(sectionFeeds.join(QLatin1Char(',')), QStringLiteral("Feed 0,Feed 1,Feed 2,Feed 3,Feed 4"));
    ASSERT_EQ(content.otherFeeds.size(), 2);
    EXPECT_EQ(content.otherFeeds[0].title, QStringLiteral("Feed 5"));
    EXPECT_EQ(content.otherFeeds[1].title, QStringLiteral("Feed 6"));

    // Exactly five feeds: no "Others"; six: "Others" holds the sixth alone.
    context().remove(feeds[0]); // Feed 6
    EXPECT_EQ(trayMenuContent(context(), newest, false, false).otherFeeds.size(), 1);
    context().remove(feeds[1]); // Feed 5
    EXPECT_TRUE(trayMenuContent(context(), newest, false, false).otherFeeds.isEmpty());

    EXPECT_EQ(trayMenuContent(context(), newest, true, false).pauseTitle, QStringLiteral("Resume Downloads"));
    EXPECT_FALSE(trayMenuContent(context(), newest, false, true).syncEnabled);
}

// Each rebuild of the menu is a layout change the tray host reads over the bus: a change of the
// library that the menu does not show leaves the menu's items in place.
TEST_F(ShellTest, TrayMenuIsRebuiltOnlyWhenWhatItShowsChanges)
{
    makeController();
    PodcastFeed* show = addFeed(QStringLiteral("Show"));
    Episode* episode = addEpisode(show, QStringLiteral("First"));
    episode->setCreatedAt(clock.now());
    TrayMenu tray(*controller, {[] {}, [] {}, {}, [] {}});
    settle();
    bool replaced = false;
    QObject::connect(tray.menu().actions().first(), &QObject::destroyed, [&] { replaced = true; });
    for (int i = 0; i < 20; ++i) {
        episode->setEpisodeDescription(QStringLiteral("Edited %1").arg(i));
        episode->setPlaybackPositionSeconds(i);
        settle();
    }
    EXPECT_FALSE(replaced);

    episode->setTitle(QStringLiteral("Renamed"));
    settle();
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(menuAction(tray.menu(), QStringLiteral("Renamed")) != nullptr ||
                menuLines(tray.menu()).join(QLatin1Char('\n')).contains(QStringLiteral("Renamed")));
}

TEST_F(ShellTest, TrayMenuShowsItsItemsInOrderAndActsOnTheChosenObject)
{
    makeController();
    int forward = 0;
    int quits = 0;
    int downloadsShown = 0;
    TrayMenu tray(*controller, {[&] { ++forward; }, [&] { ++downloadsShown; }, {}, [&] { ++quits; }});
    EXPECT_EQ(menuLines(tray.menu()),
              (QStringList{QStringLiteral("Open Wavelore"), QStringLiteral("Paste YouTube URL"),
                           QStringLiteral("Pause Downloads"), QStringLiteral("Sync Channels Now"),
                           QStringLiteral("Show Downloads & Processing"), QStringLiteral("--"),
                           QStringLiteral("Quit Wavelore")}));

    PodcastFeed* show = addFeed(QStringLiteral("Show & Tell"));
    PodcastFeed* other = addFeed(QStringLiteral("Other"), 1);
    Episode* episode = addEpisode(show, QString(41, QLatin1Char('x')));
    episode->setCreatedAt(clock.now());
    settle();
    const QStringList lines = menuLines(tray.menu());
    ASSERT_EQ(lines.size(), 14) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.mid(5, 2), (QStringList{QStringLiteral("--"), QStringLiteral("Recently Added")}));
    EXPECT_FALSE(tray.menu().actions()[6]->isEnabled());
    // The title cut to 40 characters, then the feed and the age.
    EXPECT_TRUE(
        lines[7].startsWith(QString(40, QLatin1Char('x')) + QChar(0x2026) + QStringLiteral("\tShow & Tell \u00B7 ")))
        << lines[7].toStdString();
    EXPECT_EQ(lines.mid(8, 2), (QStringList{QStringLiteral("--"), QStringLiteral("Feeds")}));
    EXPECT_EQ(lines.mid(10, 2), (QStringList{QStringLiteral("Show & Tell"), QStringLiteral("Other")}));
    // A title's "&" is shown, not taken for a mnemonic.
    EXPECT_EQ(tray.menu().actions()[10]->text(), QStringLiteral("Show && Tell"));

    // A feed: its id selected, the episode selection emptied, the program brought forward.
    controller->setSelectedEpisodeIDs({episode->id()});
    menuAction(tray.menu(), QStringLiteral("Other"))->trigger();
    EXPECT_EQ(controller->selectedFeedID(), other->id());
    EXPECT_TRUE(controller->selectedEpisodeIDs().isEmpty());
    EXPECT_EQ(forward, 1);
    // A recent episode selects its feed and itself.
    tray.menu().actions()[7]->trigger();
    EXPECT_EQ(controller->selectedFeedID(), show->id());
    EXPECT_EQ(controller->selectedEpisodeIDs(), QSet<QUuid>{episode->id()});
    EXPECT_EQ(forward, 2);

    // Pause, then the item reads Resume and resumes.
    menuAction(tray.menu(), QStringLiteral("Pause Downloads"))->trigger();
    EXPECT_TRUE(controller->downloads().areDownloadsPaused());
    settle();
    menuAction(tray.menu(), QStringLiteral("Resume Downloads"))->trigger();
    EXPECT_FALSE(controller->downloads().areDownloadsPaused());
    settle();

    // Without a sync service the item cannot be chosen; a running sync disables it too.
    EXPECT_FALSE(menuAction(tray.menu(), QStringLiteral("Sync Channels Now"))->isEnabled());

    menuAction(tray.menu(), QStringLiteral("Show Downloads & Processing"))->trigger();
    EXPECT_EQ(downloadsShown, 1);
    menuAction(tray.menu(), QStringLiteral("Quit Wavelore"))->trigger();
    EXPECT_EQ(quits, 1);

    // A feed deleted while the menu was up does nothing when chosen.
    QAction* stale = menuAction(tray.menu(), QStringLiteral("Other"));
    context().remove(other);
    stale->trigger();
    EXPECT_EQ(forward, 2);
}

TEST_F(ShellTest, RebuildingTheTrayMenuKeepsOneOthersSubmenu)
{
    makeController();
    for (int i = 0; i < 7; ++i) {
        addFeed(QStringLiteral("Feed %1").arg(i), i);
    }
    TrayMenu tray(*controller, {[] {}, [] {}, {}, [] {}});
    // The library and the download queue change all the time; every rebuild must free the
    // submenu it replaces.
    for (int i = 0; i < 4; ++i) {
        tray.rebuild();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QMenu*> submenus = tray.menu().findChildren<QMenu*>();
    ASSERT_EQ(submenus.size(), 1);
    EXPECT_EQ(menuLines(tray.menu()).filter(QStringLiteral("Others > ")),
              QStringList{QStringLiteral("Others > Feed 5, Feed 6")});
}

TEST_F(ShellTest, DownloadProgressLeavesTheTrayMenuItemsInPlace)
{
    makeController();
    addFeed(QStringLiteral("Show"));
    TrayMenu tray(*controller, {[] {}, [] {}, {}, [] {}});
    auto job = std::make_shared<DownloadJob>();
    queue().appendJob(job);
    settle();
    // The menu shows nothing of the jobs, so their progress must not replace the items under
    // the pointer of someone choosing one.
    const QPointer<QAction> open = tray.menu().actions().value(0);
    ASSERT_FALSE(open.isNull());
    for (double progress : {0.25, 0.5, 0.75}) {
        job->setPhase(DownloadJob::Phase::downloading(progress));
        settle();
    }
    EXPECT_FALSE(open.isNull());

    // What the menu does show still updates it.
    addFeed(QStringLiteral("Other"), 1);
    settle();
    EXPECT_TRUE(menuLines(tray.menu()).contains(QStringLiteral("Other")));
    controller->downloads().setDownloadsPaused(true);
    settle();
    EXPECT_TRUE(menuLines(tray.menu()).contains(QStringLiteral("Resume Downloads")));
    controller->downloads().setDownloadsPaused(false);
}

// A new episode reaches the tray menu's "Recently Added" for what the change costs: in a library of
// 10,000 episodes the menu follows it as quickly as in a library of ten, without sorting the whole
// library again on the main thread.
TEST_F(ShellTest, ANewEpisodeReachesTheTrayMenuAsQuicklyInALibraryOfTenThousandAsInOneOfTen)
{
    makeController();
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    std::vector<PodcastFeed*> feeds;
    for (int f = 0; f < 10; ++f) {
        feeds.push_back(addFeed(QStringLiteral("Feed %1").arg(f), f));
    }
    int made = 0;
    const auto addEpisodes = [&](int count) {
        for (int i = 0; i < count; ++i, ++made) {
            addEpisode(feeds[size_t(made % 10)], QStringLiteral("Episode %1").arg(made))
                ->setCreatedAt(start.addSecs(60LL * made));
        }
    };
    addEpisodes(10);
    TrayMenu tray(*controller, {[] {}, [] {}, {}, [] {}});
    settle();
    // What the main thread spends until the menu shows a new episode first, the least of a few
    // rounds: a busy machine only ever adds to it.
    const auto followingANewEpisode = [&] {
        double least = std::numeric_limits<double>::max();
        for (int round = 0; round < 5; ++round) {
            addEpisodes(1);
            const double before = TestSupport::threadProcessorMilliseconds();
            settle();
            least = std::min(least, TestSupport::threadProcessorMilliseconds() - before);
            EXPECT_EQ(tray.content().recentEpisodes.value(0).title, QStringLiteral("Episode %1").arg(made - 1));
        }
        return least;
    };
    const double inTen = followingANewEpisode();
    addEpisodes(10'000 - made - 5);
    settle();
    const double inTenThousand = followingANewEpisode();
    EXPECT_EQ(context().fetch<Episode>().size(), 10'000u);
    EXPECT_LT(inTenThousand, 2.0 * inTen + 0.5) << "in ten: " << inTen << " ms";
}

// The tray menu's "Recently Added" follows the library however it changes: a newer episode goes
// first, a deleted one leaves its place to the next, one given another creation date moves (after
// those created at the same moment before it), a renamed one keeps its place under its new name,
// and the episodes of a deleted feed leave with it.
TEST_F(ShellTest, TheTrayMenusRecentEpisodesFollowEveryChangeOfTheLibrary)
{
    makeController();
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    PodcastFeed* show = addFeed(QStringLiteral("Show"));
    PodcastFeed* other = addFeed(QStringLiteral("Other"), 1);
    std::map<QString, Episode*> episodes;
    const auto add = [&](PodcastFeed* feed, const QString& title, int minute) {
        episodes[title] = addEpisode(feed, title);
        episodes[title]->setCreatedAt(start.addSecs(60LL * minute));
    };
    for (int i = 0; i < 7; ++i) {
        add(show, QStringLiteral("E%1").arg(i), i);
    }
    add(other, QStringLiteral("Old"), -1);
    TrayMenu tray(*controller, {[] {}, [] {}, {}, [] {}});
    settle();
    const auto recent = [&] {
        QStringList titles;
        for (const TrayEpisodeEntry& entry : tray.content().recentEpisodes) {
            titles.append(entry.title);
        }
        return titles.join(QLatin1Char(','));
    };
    EXPECT_EQ(recent(), QStringLiteral("E6,E5,E4,E3,E2"));

    const struct {
        const char* change;
        std::function<void()> make;
        QString shown;
    } steps[] = {
        {"a newer episode", [&] { add(other, QStringLiteral("New"), 10); }, QStringLiteral("New,E6,E5,E4,E3")},
        {"the newest deleted", [&] { context().remove(episodes[QStringLiteral("New")]); },
         QStringLiteral("E6,E5,E4,E3,E2")},
        {"an old one made the newest", [&] { episodes[QStringLiteral("E0")]->setCreatedAt(start.addSecs(60 * 20)); },
         QStringLiteral("E0,E6,E5,E4,E3")},
        {"another made as new as it", [&] { episodes[QStringLiteral("E1")]->setCreatedAt(start.addSecs(60 * 20)); },
         QStringLiteral("E0,E1,E6,E5,E4")},
        {"one made older", [&] { episodes[QStringLiteral("E6")]->setCreatedAt(start.addSecs(-60 * 20)); },
         QStringLiteral("E0,E1,E5,E4,E3")},
        {"one renamed", [&] { episodes[QStringLiteral("E5")]->setTitle(QStringLiteral("E5 renamed")); },
         QStringLiteral("E0,E1,E5 renamed,E4,E3")},
        {"its feed deleted", [&] { context().remove(show); }, QStringLiteral("Old")},
        {"the rest deleted", [&] { context().remove(episodes[QStringLiteral("Old")]); }, QString()},
    };
    for (const auto& step : steps) {
        step.make();
        settle();
        EXPECT_EQ(recent(), step.shown) << step.change;
    }
}

TEST_F(ShellTest, OpenWavelorePicksTheRequestedWindowNeverAnotherHiddenOne)
{
    makeController();
    AppWindowRegistry windows;
    QStringList made;
    for (const QString& id : {QStringLiteral("main"), QStringLiteral("onboarding"), QStringLiteral("settings")}) {
        windows.registerWindow(id, [&made, id](const QVariant&) {
            made.append(id);
            auto* window = new QWidget;
            window->setObjectName(id);
            return window;
        });
    }
    AppDelegateHooks hooks;
    hooks.confirmQuit = [] { return false; };
    AppDelegate delegate(*controller, windows, preferences, hooks);
    // The offscreen desktop has no tray, so the last window's close ends the program.
    delegate.start();
    EXPECT_FALSE(delegate.livesInTray());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    // A hidden settings window is not what "Open Wavelore" brings back.
    windows.openWindow(QStringLiteral("settings"));
    windows.window(QStringLiteral("settings"))->hide();
    delegate.bringForward();
    EXPECT_EQ(made, (QStringList{QStringLiteral("settings"), QStringLiteral("onboarding")}));
    preferences.setHasCompletedOnboarding(true);
    delegate.bringForward();
    EXPECT_EQ(made.last(), QStringLiteral("main"));
    QWidget* main = windows.window(QStringLiteral("main"));
    main->showMinimized();
    delegate.bringForward();
    EXPECT_EQ(made.size(), 3);
    EXPECT_FALSE(main->windowState() & Qt::WindowMinimized);

    // Without a downloads window, the main window shows its downloads view.
    delegate.showDownloads();
    EXPECT_TRUE(controller->showingDownloads());
    EXPECT_EQ(made.size(), 3);
    windows.registerWindow(QStringLiteral("downloads"), [&made](const QVariant&) {
        made.append(QStringLiteral("downloads"));
        return new QWidget;
    });
    delegate.showDownloads();
    EXPECT_EQ(made.last(), QStringLiteral("downloads"));

    for (const QString& id : {QStringLiteral("main"), QStringLiteral("onboarding"), QStringLiteral("settings"),
                              QStringLiteral("downloads")}) {
        windows.closeWindow(id);
    }
}

// Menu bar --------------------------------------------------------------------------------

TEST_F(ShellTest, TheFileMenuOpensTheSettingsWindowAndBringsTheOpenOneForward)
{
    makeController();
    AppWindowRegistry windows;
    int made = 0;
    windows.registerWindow(QStringLiteral("settings"), [&made](const QVariant&) {
        ++made;
        return new QWidget;
    });
    AppDelegateHooks hooks;
    hooks.confirmQuit = [] { return false; };
    AppDelegate delegate(*controller, windows, preferences, hooks);
    MainWindow& window = makeWindow();
    delegate.installMenus(window);

    // Found as the user finds it: by its text among the window's commands.
    QAction* settings = nullptr;
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Settings…")) {
            settings = action;
        }
    }
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->trigger();
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(windows.window(QStringLiteral("settings")));
    EXPECT_TRUE(windows.window(QStringLiteral("settings"))->isVisible());
    settings->trigger();
    EXPECT_EQ(made, 1) << "the open settings window comes forward, no second one";
    windows.closeWindow(QStringLiteral("settings"));
}


TEST_F(ShellTest, MenuCommandsFollowTheFocusedEpisodeListAndOneCtrlAOnly)
{
    makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show"));
    Episode* first = addEpisode(feed, QStringLiteral("One"), 1);
    Episode* second = addEpisode(feed, QStringLiteral("Two"), 2);
    controller->setSelectedFeedID(feed->id());
    MainWindow& window = makeWindow();
    // The window owns its menus.
    AppMenus& menus = *new AppMenus(*controller, window, {});
    QApplication::setActiveWindow(&window);

    // The focus in the sidebar: no episode command.
    window.sidebar().setFocus();
    settle();
    EXPECT_FALSE(menus.action(AppCommand::selectAllEpisodes)->isEnabled());
    EXPECT_EQ(menus.focusedFeed(), nullptr);

    window.feedDetail().episodeList().list().setFocus();
    settle();
    EXPECT_EQ(menus.focusedFeed(), feed);
    EXPECT_TRUE(menus.action(AppCommand::selectAllEpisodes)->isEnabled());
    EXPECT_FALSE(menus.action(AppCommand::deleteEpisodes)->isEnabled());
    EXPECT_EQ(menus.action(AppCommand::deleteEpisodes)->text(), QStringLiteral("Delete Episodes"));

    // Ctrl+A selects the list's episodes; one action in the window holds the key.
    int ctrlA = 0;
    for (const QAction* action : window.findChildren<QAction*>()) {
        ctrlA += action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_A)) ? 1 : 0;
    }
    EXPECT_EQ(ctrlA, 1);
    menus.action(AppCommand::selectAllEpisodes)->trigger();
    EXPECT_EQ(controller->selectedEpisodeIDs(), (QSet<QUuid>{first->id(), second->id()}));
    EXPECT_TRUE(menus.action(AppCommand::deselectAllEpisodes)->isEnabled());
    EXPECT_FALSE(menus.action(AppCommand::playOrPause)->isEnabled());

    controller->setSelectedEpisodeIDs({first->id()});
    EXPECT_EQ(menus.action(AppCommand::deleteEpisodes)->text(), QStringLiteral("Delete Episode"));
    EXPECT_TRUE(menus.action(AppCommand::editMetadata)->isEnabled());

    // Delete from the menu asks first, as every other path does.
    confirmAnswer = false;
    menus.action(AppCommand::deleteEpisodes)->trigger();
    EXPECT_EQ(askedTitles.size(), 1);
    EXPECT_TRUE(deletedEpisodeIDs.isEmpty());
    confirmAnswer = true;
    menus.action(AppCommand::deleteEpisodes)->trigger();
    EXPECT_EQ(deletedEpisodeIDs, QList<QUuid>{first->id()});

    menus.action(AppCommand::pauseOrResumeDownloads)->trigger();
    menus.action(AppCommand::pauseOrResumeDownloads)->trigger();
    EXPECT_FALSE(controller->downloads().areDownloadsPaused());
    // The new-feed sheet is asked for (the window answers it).
    QSignalSpy newFeed(controller.get(), &AppController::showingNewFeedChanged);
    menus.action(AppCommand::newFeed)->trigger();
    EXPECT_GE(newFeed.count(), 1);
}
