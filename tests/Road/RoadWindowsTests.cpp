// How the program's windows behave for a person moving between them: each window but the main
// one, and every sheet and message, closes with the same keys, a sheet takes what is typed as it opens, the tray's menu tells
// the ages of the newest episodes as they are when it opens, and a minimised window sits still.
#include "RoadFixture.h"

#include "ChapterTitleField.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/App/OnboardingLaunch.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Shared/LanguagePicker.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QTreeView>
#include <QTest>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// The timers held by the window's own objects, each named by its holder's class.
QStringList timersHeldIn(QWidget& window)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QStringList held;
    QObjectList objects{&window};
    objects.append(window.findChildren<QObject*>());
    for (QObject* object : std::as_const(objects)) {
        for (const QAbstractEventDispatcher::TimerInfo& timer : dispatcher->registeredTimers(object)) {
            held.append(QStringLiteral("%1 every %2 ms")
                            .arg(QString::fromLatin1(object->metaObject()->className()))
                            .arg(timer.interval));
        }
    }
    return held;
}

// The text of the tray menu's item for the episode titled so ("title\tfeed · age").
QString trayItemText(const QMenu& menu, const QString& title)
{
    for (const QAction* action : menu.actions()) {
        if (action->text().startsWith(title + QLatin1Char('\t'))) {
            return action->text();
        }
    }
    return {};
}

} // namespace

class RoadWindows : public RoadTest {
protected:
    void TearDown() override
    {
        RoadTest::TearDown();
        Platform::Clock::setShared(nullptr);
    }

    // Makes the window the one with the keyboard, as a person's click on it does.
    static void activate(QWidget& window)
    {
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &window; }));
    }

    // The program, past onboarding, with one imported episode selected in the main window.
    Episode& startWithOneEpisodeSelected()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        importThroughFileChooser({RoadFixture::toneMp3(3)});
        Episode* episode = episodes().front();
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({episode->id()});
        settle();
        return *episode;
    }

    // What `find` finds, once it is there and shown (null when it never is).
    template <typename Find>
    static auto shownOnceThere(const Find& find) -> decltype(find())
    {
        decltype(find()) found = nullptr;
        runUntil([&] {
            found = find();
            return found && found->isVisible();
        });
        return found;
    }

    // Once its pop-up has closed, the same key pressed again closes the window (or sheet); one the
    // key leaves open is closed here so that the next case starts without it.
    void closesWithTheNextKey(QWidget& window, QKeyCombination key)
    {
        // The test screen leaves no window active once a menu has closed, where a desktop gives
        // the keyboard back to the window.
        activate(window);
        const QPointer<QWidget> open(&window);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key.key(),
                        key.keyboardModifiers());
        EXPECT_TRUE(runUntil([&] { return !open || !open->isVisible(); })) << "the second key left the window open";
        if (open && open->isVisible()) {
            open->close();
        }
        settle();
    }

    // The tool window that the episode pane's button opens, once it is there.
    QWidget* openFromPane(const QString& windowID, const QVariant& key)
    {
        QTest::mouseClick(mainWindow()->episodePane().toolButton(windowID), Qt::LeftButton);
        runUntil([&] { return program->windows().window(windowID, key) != nullptr; });
        return program->windows().window(windowID, key);
    }
};

// Settings, Downloads & Processing and the three tool windows each close with Esc and with
// Ctrl+W, whichever way they were opened; the main window stays where it is.
TEST_F(RoadWindows, EveryWindowButTheMainOneClosesWithEscAndCtrlW)
{
    Episode& episode = startWithOneEpisodeSelected();
    const QUuid id = episode.id();
    const QString audio = app().mediaURL(episode, MediaKind::audio)->toLocalFile();

    struct Opened {
        const char* name;
        std::function<QWidget*()> open;
    };
    const Opened windows[] = {
        {"Settings", [this] { return static_cast<QWidget*>(openSettings()); }},
        {"Downloads & Processing",
         [this] {
             actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_D))->trigger();
             settle();
             return program->windows().window(QStringLiteral("downloads"));
         }},
        {"chapter editor", [&] { return openFromPane(kChapterEditorWindowID, audio); }},
        {"transcript window", [&] { return openFromPane(kTranscriptWindowID, id); }},
        {"cut editor", [&] { return openFromPane(kCutEditorWindowID, id); }},
    };
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)};
    for (const Opened& opened : windows) {
        for (const QKeyCombination key : keys) {
            SCOPED_TRACE(std::string(opened.name) + ", " + QKeySequence(key).toString().toStdString());
            QWidget* window = opened.open();
            ASSERT_NE(window, nullptr);
            // Ready for keys: the chapter editor takes none until its file is read.
            ASSERT_TRUE(runUntil([&] { return window->isVisible() && window->isEnabled(); }));
            activate(*window);
            const QPointer<QWidget> shown(window);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, key.key(),
                            key.keyboardModifiers());
            EXPECT_TRUE(runUntil([&] { return !shown || !shown->isVisible(); })) << "the window stayed open";
            settle();
        }
    }

    MainWindow* main = mainWindow();
    activate(*main);
    QTest::keyClick(main, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(main->isVisible());
}

// The sheets over the main window (New Feed, Edit Feed, Edit Episode, the podcast and the channel
// browsers) and its messages ("Check for Updates") close with Esc and with Ctrl+W, as the windows
// do, and closing one leaves the main window as it was.
TEST_F(RoadWindows, EverySheetAndMessageClosesWithEscAndCtrlW)
{
    TestSupport::FakeHttpServer podcast;
    podcast.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(
            200, RoadFixture::podcastFeedXML(QStringLiteral("Lathe Talk"), QString()), "application/rss+xml");
    });
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(3)});
    Episode* episode = episodes().front();
    PodcastFeed* feed = episode->feed();
    const auto subscribe = [&](const QString& kind, const QString& name, const QString& url) {
        auto made = std::make_unique<ChannelSubscription>();
        made->setSourceKindRaw(kind);
        made->setChannelName(name);
        made->setChannelURL(url);
        context().insert(std::move(made))->setFeed(feed);
    };
    subscribe(QStringLiteral("rss"), QStringLiteral("Lathe Talk"), podcast.baseUrl() + QStringLiteral("/feed.xml"));
    subscribe(QStringLiteral("youtube"), QStringLiteral("Lathe Channel"), QStringLiteral("https://www.youtube.com/@lathe"));
    context().save();
    app().setSelectedFeedID(feed->id());
    app().setSelectedEpisodeIDs({episode->id()});
    settle();
    MainWindow& main = *mainWindow();
    FeedHeader& header = main.feedDetail().header();
    ASSERT_TRUE(runUntil([&] { return header.subscriptionRows().size() == 2; }));

    // The shown sheet or message of that kind over the main window, once it is up.
    const auto shownOver = [](const std::function<QWidget*()>& find) { return shownOnceThere(find); };
    // The browser of the subscription named so, opened from its row's "Browse".
    const auto browserOf = [&](const QString& name) {
        return [&, name]() -> QWidget* {
            for (SubscriptionRow* row : header.subscriptionRows()) {
                const QList<QLabel*> labels = row->findChildren<QLabel*>();
                if (std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) { return label->text() == name; })) {
                    row->browseButton().click();
                }
            }
            return shownOver([&] { return static_cast<QWidget*>(main.subscriptionBrowser()); });
        };
    };
    struct Sheet {
        const char* name;
        std::function<QWidget*()> open;
    };
    const Sheet sheets[] = {
        {"New Feed",
         [&] {
             actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_N))->trigger();
             return shownOver([&] { return main.findChild<FeedEditorView*>(QStringLiteral("newFeedEditor")); });
         }},
        {"Edit Feed",
         [&] {
             header.editButton().click();
             return shownOver([&]() -> QWidget* {
                 for (FeedEditorView* sheet : main.findChildren<FeedEditorView*>()) {
                     if (sheet->objectName() != QLatin1String("newFeedEditor")) {
                         return sheet;
                     }
                 }
                 return nullptr;
             });
         }},
        {"Edit Episode",
         [&] {
             main.episodePane().toolbarAction(QStringLiteral("edit"))->trigger();
             return shownOver([&] { return main.findChild<EpisodeEditorView*>(); });
         }},
        {"podcast browser", browserOf(QStringLiteral("Lathe Talk"))},
        {"channel browser", browserOf(QStringLiteral("Lathe Channel"))},
        {"Check for Updates",
         [&]() -> QWidget* {
             for (QAction* action : main.findChildren<QAction*>()) {
                 if (action->text() == QStringLiteral("Check for Updates…")) {
                     action->trigger();
                     break;
                 }
             }
             return shownOver([] {
                 for (QWidget* window : QApplication::topLevelWidgets()) {
                     if (auto* box = qobject_cast<QMessageBox*>(window);
                         box && box->text() == AppDelegate::updatesText() && box->isVisible()) {
                         return static_cast<QWidget*>(box);
                     }
                 }
                 return static_cast<QWidget*>(nullptr);
             });
         }},
    };
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)};
    for (const Sheet& sheet : sheets) {
        for (const QKeyCombination key : keys) {
            SCOPED_TRACE(std::string(sheet.name) + ", " + QKeySequence(key).toString().toStdString());
            QWidget* shown = sheet.open();
            ASSERT_NE(shown, nullptr) << "it did not open";
            activate(*shown);
            const QPointer<QWidget> open(shown);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shown, key.key(),
                            key.keyboardModifiers());
            EXPECT_TRUE(runUntil([&] { return !open || !open->isVisible(); })) << "it stayed open";
            // Closed by either key, nothing more happens (no new feed, no deleted feed).
            if (open && open->isVisible()) {
                open->close();
            }
            settle();
        }
    }
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(app().feedsInDisplayOrder().size(), 1u);
    EXPECT_EQ(app().viewingChannel(), nullptr);
    EXPECT_EQ(app().editingFeed(), nullptr);
    EXPECT_EQ(app().editingEpisode(), nullptr);
}

// Esc keeps its meaning inside a window: in the chapter editor it ends the edit of a chapter's
// title and leaves the window open; only a second Esc, which nothing inside uses, closes it.
TEST_F(RoadWindows, EscEndsAnEditInsideAWindowBeforeItClosesTheWindow)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(3)});
    Episode* episode = episodes().front();
    const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
    app().setSelectedFeedID(episode->feed()->id());
    app().setSelectedEpisodeIDs({episode->id()});
    settle();
    QTest::mouseClick(mainWindow()->episodePane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
    Cuemark::ChapterEditorWindow* editor = nullptr;
    ASSERT_TRUE(runUntil([&] {
        editor = qobject_cast<Cuemark::ChapterEditorWindow*>(program->windows().window(kChapterEditorWindowID, audio));
        return editor && editor->isLoaded() && editor->isEnabled();
    }));
    activate(*editor);
    // A chapter to edit, saved, so the window closes without asking about changes.
    editor->editor()->addChapterAction()->trigger();
    editor->saveAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return !editor->binding()->isEdited(); }));
    ASSERT_EQ(editor->editor()->chapterList()->rows()->model()->rowCount(), 1);
    QLineEdit* field = RoadFixture::editChapterTitle(*editor, 0, [] { settle(); });
    ASSERT_NE(field, nullptr) << "the title is being edited";
    const QPointer<QWidget> shown(editor);
    const QPointer<QLineEdit> edited(field);

    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(shown && shown->isVisible()) << "Esc closed the window instead of ending the edit";
    EXPECT_TRUE(edited.isNull() || !edited->isVisible()) << "the title is still being edited";

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : editor, Qt::Key_Escape);
    EXPECT_TRUE(runUntil([&] { return !shown || !shown->isVisible(); })) << "the second Esc left the window open";
}

// A pop-up inside a sheet takes Esc and Ctrl+W before the sheet does, as it would in any window:
// the key closes the open list (Language in Edit Episode, Category in New Feed, the date's
// calendar) or the field's menu, and the sheet stays open with what was typed in it. Only a key
// that nothing inside takes closes the sheet.
TEST_F(RoadWindows, EscAndCtrlWCloseAPopUpInsideASheetBeforeTheSheet)
{
    startWithOneEpisodeSelected();
    MainWindow& main = *mainWindow();

    const auto shownSheet = [](const std::function<QDialog*()>& find) { return shownOnceThere(find); };
    const auto editEpisode = [&]() -> QDialog* {
        main.episodePane().toolbarAction(QStringLiteral("edit"))->trigger();
        return shownSheet([&] { return main.findChild<EpisodeEditorView*>(); });
    };
    const auto newFeed = [&]() -> QDialog* {
        actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_N))->trigger();
        return shownSheet([&] { return main.findChild<FeedEditorView*>(QStringLiteral("newFeedEditor")); });
    };
    const auto titleOf = [](QDialog& sheet) -> QLineEdit& {
        if (auto* episodeSheet = qobject_cast<EpisodeEditorView*>(&sheet)) {
            return episodeSheet->titleField();
        }
        return qobject_cast<FeedEditorView*>(&sheet)->titleField();
    };
    // What a person does to open each pop-up: a click on the list or on the date's arrow, the
    // right mouse button on the title, typing into a field that suggests.
    const auto clickList = [](QComboBox& list) {
        list.setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(&list, Qt::LeftButton);
    };
    const auto clickArrow = [](QDateEdit& date) {
        QStyleOptionComboBox arrow;
        arrow.initFrom(&date);
        arrow.editable = true;
        arrow.subControls = QStyle::SC_ComboBoxArrow;
        const QRect at = date.style()->subControlRect(QStyle::CC_ComboBox, &arrow, QStyle::SC_ComboBoxArrow, &date);
        date.setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(&date, Qt::LeftButton, Qt::NoModifier, at.center());
    };
    struct PopUp {
        const char* name;
        std::function<QDialog*()> open;
        std::function<void(QDialog&)> show;
    };
    const PopUp popUps[] = {
        {"Language in Edit Episode", editEpisode,
         [&](QDialog& sheet) { clickList(qobject_cast<EpisodeEditorView*>(&sheet)->languagePicker()); }},
        {"Category in New Feed", newFeed,
         [&](QDialog& sheet) { clickList(qobject_cast<FeedEditorView*>(&sheet)->categoryPicker()); }},
        {"the calendar of Published in Edit Episode", editEpisode,
         [&](QDialog& sheet) { clickArrow(qobject_cast<EpisodeEditorView*>(&sheet)->publishedField()); }},
        // No field of the sheets suggests yet; one that did would keep its suggestions' list
        // open under the same keys.
        {"suggestions for Author in New Feed", newFeed,
         [](QDialog& sheet) {
             QLineEdit& author = qobject_cast<FeedEditorView*>(&sheet)->authorField();
             auto* suggestions =
                 new QCompleter(QStringList{QStringLiteral("Radio Lathe"), QStringLiteral("Rapid Turns")}, &author);
             suggestions->setCompletionMode(QCompleter::PopupCompletion);
             author.setCompleter(suggestions);
             author.setFocus(Qt::MouseFocusReason);
             QTest::keyClicks(&author, QStringLiteral("Ra"));
         }},
        {"the title's menu in New Feed", newFeed,
         [&](QDialog& sheet) {
             QLineEdit& title = titleOf(sheet);
             QContextMenuEvent click(QContextMenuEvent::Mouse, title.rect().center(),
                                     title.mapToGlobal(title.rect().center()));
             QApplication::sendEvent(&title, &click);
         }},
    };
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)};
    for (const PopUp& popUp : popUps) {
        for (const QKeyCombination key : keys) {
            SCOPED_TRACE(std::string(popUp.name) + ", " + QKeySequence(key).toString().toStdString());
            QDialog* sheet = popUp.open();
            ASSERT_NE(sheet, nullptr) << "the sheet did not open";
            activate(*sheet);
            QLineEdit& title = titleOf(*sheet);
            title.setFocus(Qt::MouseFocusReason);
            title.end(false);
            QTest::keyClicks(&title, QStringLiteral(" typed"));
            const QString typed = title.text();
            popUp.show(*sheet);
            ASSERT_TRUE(runUntil([] { return QApplication::activePopupWidget() != nullptr; })) << "nothing popped up";
            const QPointer<QWidget> shown(QApplication::activePopupWidget());
            const QPointer<QDialog> open(sheet);

            // Where the desktop sends a key while a pop-up is open: to the pop-up.
            QTest::keyClick(static_cast<QWidget*>(nullptr), key.key(), key.keyboardModifiers());
            settle();
            EXPECT_TRUE(!shown || !shown->isVisible()) << "the pop-up stayed open";
            const bool stayed = open && open->isVisible();
            EXPECT_TRUE(stayed) << "the key closed the sheet with the pop-up open";
            if (!stayed) {
                settle();
                continue;
            }
            EXPECT_EQ(title.text(), typed);

            closesWithTheNextKey(*sheet, key);
        }
    }
    EXPECT_EQ(app().feedsInDisplayOrder().size(), 1u) << "closing a sheet made a feed";
    EXPECT_EQ(app().editingEpisode(), nullptr);
}

// The same in the program's own windows: a list dropped open in Settings and the menu of a job's
// row in Downloads & Processing (a menu of no window's own) close on Esc or Ctrl+W, and the window
// stays; only the next key closes it.
TEST_F(RoadWindows, EscAndCtrlWCloseAPopUpInsideAWindowBeforeTheWindow)
{
    Episode& episode = startWithOneEpisodeSelected();
    // A link waits in the paused queue: its row in Downloads & Processing has a menu.
    app().downloads().setDownloadsPaused(true);
    app().setTargetFeedID(episode.feed()->id());
    settle();
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    DownloadQueue& queue = app().downloads().downloadQueue();
    ASSERT_TRUE(runUntil([&] { return queue.jobs().size() == 1; }));
    const QUuid jobID = queue.jobs().front()->id();

    struct PopUp {
        const char* name;
        std::function<QWidget*()> open;
        // Opens the pop-up; a menu that runs its own loop is opened after this returns.
        std::function<void(QWidget&)> show;
    };
    const PopUp popUps[] = {
        {"a list in Settings", [this] { return static_cast<QWidget*>(openSettings()); },
         [](QWidget& window) {
             QComboBox* list = nullptr;
             for (QComboBox* each : window.findChildren<QComboBox*>()) {
                 if (!list && each->isVisible() && each->isEnabled()) {
                     list = each;
                 }
             }
             ASSERT_NE(list, nullptr) << "Settings shows no list";
             list->setFocus(Qt::MouseFocusReason);
             QTest::mouseClick(list, Qt::LeftButton);
         }},
        {"a job's menu in Downloads & Processing", [this] { return static_cast<QWidget*>(openDownloads()); },
         [jobID](QWidget& window) {
             auto& downloads = static_cast<DownloadsWindow&>(window);
             int row = -1;
             ASSERT_TRUE(runUntil([&] { return (row = rowOfJob(downloads, jobID)) >= 0; }));
             QListView& list = downloads.list();
             const QPoint at = list.visualRect(list.model()->index(row, 0)).center();
             QMetaObject::invokeMethod(
                 &list, [&list, at] { Q_EMIT list.customContextMenuRequested(at); }, Qt::QueuedConnection);
         }},
    };
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)};
    for (const PopUp& popUp : popUps) {
        for (const QKeyCombination key : keys) {
            SCOPED_TRACE(std::string(popUp.name) + ", " + QKeySequence(key).toString().toStdString());
            QWidget* window = popUp.open();
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
            activate(*window);
            const QPointer<QWidget> open(window);
            // Pressed from inside the pop-up's own loop, where a menu's run keeps the test.
            bool pressed = false;
            bool popUpClosed = false;
            QTimer presser;
            presser.setInterval(10);
            QObject::connect(&presser, &QTimer::timeout, [&] {
                QWidget* shown = QApplication::activePopupWidget();
                if (!shown || pressed) {
                    return;
                }
                pressed = true;
                const QPointer<QWidget> watched(shown);
                QTest::keyClick(static_cast<QWidget*>(nullptr), key.key(), key.keyboardModifiers());
                QCoreApplication::processEvents();
                popUpClosed = !watched || !watched->isVisible();
                if (!popUpClosed) {
                    watched->close();
                }
            });
            presser.start();
            popUp.show(*window);
            EXPECT_TRUE(runUntil([&] { return pressed; })) << "nothing popped up";
            presser.stop();
            settle();
            EXPECT_TRUE(popUpClosed) << "the pop-up stayed open";
            const bool stayed = open && open->isVisible();
            EXPECT_TRUE(stayed) << "the key closed the window with the pop-up open";
            if (!stayed) {
                continue;
            }
            closesWithTheNextKey(*window, key);
        }
    }
    EXPECT_EQ(queue.jobs().size(), 1u) << "closing the menu acted on the job";
}

// Ctrl+Q asks "Quit Wavelore?" from whichever window of the program has the keyboard: Downloads &
// Processing, Settings on any tab (Storage too), the three tool windows, the onboarding, the
// sheets over the main window (Edit Episode, New Feed) and the main window, each asked once.
// Cancel keeps the window; Quit from Downloads & Processing ends the program with every window
// closed.
TEST_F(RoadWindows, CtrlQAsksToQuitFromEveryWindow)
{
    Episode& episode = startWithOneEpisodeSelected();
    const QUuid id = episode.id();
    const QString audio = app().mediaURL(episode, MediaKind::audio)->toLocalFile();
    ASSERT_TRUE(app().server().isRunning()) << "the question is asked while the server runs";

    const auto settingsOn = [this](int tab) -> QWidget* {
        SettingsWindow* settingsWindow = openSettings();
        if (settingsWindow) {
            settingsWindow->tabs().setCurrentIndex(tab);
            settingsWindow->tabs().currentWidget()->setFocus(Qt::TabFocusReason);
        }
        return settingsWindow;
    };
    struct Opened {
        const char* name;
        std::function<QWidget*()> open;
    };
    const Opened windows[] = {
        {"Downloads & Processing", [this] { return static_cast<QWidget*>(openDownloads()); }},
        {"Settings", [&] { return settingsOn(0); }},
        {"Settings on Storage", [&] { return settingsOn(1); }},
        {"chapter editor", [&] { return openFromPane(kChapterEditorWindowID, audio); }},
        {"transcript window", [&] { return openFromPane(kTranscriptWindowID, id); }},
        {"cut editor", [&] { return openFromPane(kCutEditorWindowID, id); }},
        {"onboarding",
         [this] {
             program->windows().openWindow(kOnboardingWindowID);
             return program->windows().window(kOnboardingWindowID);
         }},
        {"Edit Episode",
         [this]() -> QWidget* {
             mainWindow()->episodePane().toolbarAction(QStringLiteral("edit"))->trigger();
             return shownOnceThere([this] { return mainWindow()->findChild<EpisodeEditorView*>(); });
         }},
        {"New Feed",
         [this]() -> QWidget* {
             actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_N))->trigger();
             return shownOnceThere(
                 [this] { return mainWindow()->findChild<FeedEditorView*>(QStringLiteral("newFeedEditor")); });
         }},
        {"main window", [this] { return static_cast<QWidget*>(mainWindow()); }},
    };
    quitAnswer = false;
    for (const Opened& opened : windows) {
        SCOPED_TRACE(opened.name);
        QWidget* window = opened.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(runUntil([&] { return window->isVisible() && window->isEnabled(); }));
        activate(*window);
        const int asked = quitQuestions;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Q,
                        Qt::ControlModifier);
        settle();
        EXPECT_EQ(quitQuestions, asked + 1) << "Ctrl+Q did not ask";
        EXPECT_TRUE(window->isVisible()) << "Cancel closed the window";
        if (window != mainWindow()) {
            window->close();
            settle();
        }
    }

    quitAnswer = true;
    DownloadsWindow* downloads = openDownloads();
    ASSERT_NE(downloads, nullptr);
    activate(*downloads);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : downloads, Qt::Key_Q,
                    Qt::ControlModifier);
    EXPECT_TRUE(runUntil([&] {
        const QWidgetList shown = QApplication::topLevelWidgets();
        return std::none_of(shown.begin(), shown.end(), [](const QWidget* widget) {
            return widget->isVisible() && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
        });
    })) << "Quit left a window open";
}

// The New Feed sheet opens with the focus in its title field: a title typed at once is the
// feed's, and Return creates it instead of opening the picture chooser.
TEST_F(RoadWindows, TheNewFeedSheetTakesATitleTypedAsItOpens)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    QAction* newFeed = actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    ASSERT_NE(newFeed, nullptr);
    newFeed->trigger();
    FeedEditorView* sheet = nullptr;
    ASSERT_TRUE(runUntil([&] {
        sheet = mainWindow()->findChild<FeedEditorView*>(QStringLiteral("newFeedEditor"));
        return sheet && sheet->isVisible();
    }));
    activate(*sheet);
    QWidget* typedInto = sheet->focusWidget();
    ASSERT_NE(typedInto, nullptr);
    EXPECT_EQ(typedInto, &sheet->titleField());

    QTest::keyClicks(typedInto, QStringLiteral("Workshop Hours"));
    QTest::keyClick(typedInto, Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return feedTitled(QStringLiteral("Workshop Hours")) != nullptr; }))
        << "Return did not create the feed typed";
    EXPECT_TRUE(fileDialogs.requests.isEmpty()) << "a chooser was opened";
}

// With the main window closed, the program lives on in the tray; the tray's "Show Downloads &
// Processing" opens the main window again and shows Downloads & Processing over it, never alone.
TEST_F(RoadWindows, TheTraysDownloadsItemBringsTheMainWindowBackWithTheDownloadsOverIt)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_TRUE(program->windows().closeWindow(QStringLiteral("main")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    ASSERT_EQ(program->windows().window(QStringLiteral("main")), nullptr);

    QAction* downloads = nullptr;
    for (QAction* action : program->delegate().trayMenu().menu().actions()) {
        if (action->text() == QStringLiteral("Show Downloads && Processing")) {
            downloads = action;
        }
    }
    ASSERT_NE(downloads, nullptr);
    downloads->trigger();
    QWidget* shown = nullptr;
    EXPECT_TRUE(runUntil([&] {
        shown = program->windows().window(QStringLiteral("downloads"));
        return shown && shown->isVisible();
    })) << "Downloads & Processing did not open";
    MainWindow* main = mainWindow();
    ASSERT_NE(main, nullptr) << "the main window stayed closed";
    EXPECT_TRUE(main->isVisible());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), main) << "the downloads stand apart from the main window";

    // Asked again while both are up, it brings the same two forward and opens nothing new.
    downloads->trigger();
    settle();
    EXPECT_EQ(program->windows().window(QStringLiteral("downloads")), shown);
    EXPECT_EQ(mainWindow(), main);
}

// The "Recently Added" items say how long ago each episode came as the menu opens, each time it
// opens, and no timer keeps them up to date while the menu is closed.
TEST_F(RoadWindows, TheTrayMenuTellsEachEpisodesAgeAsItOpens)
{
    // The ages read the time off the shared clock; the program's own work runs on the wall clock,
    // so moving the ages on wakes none of it.
    Platform::Clock::setShared(&clock);
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Lathe Works"));
    Episode* episode = addEpisode(feed, QStringLiteral("Spindles"));
    episode->setCreatedAt(clock.now().addSecs(-5));
    context().save();
    // The start-up work is done: nothing changes the library while the menu is opened.
    ASSERT_TRUE(runUntil([] { return !timerDueWithin(1000); }));
    TestSupport::await(app().feedWritesFinished());
    settle();

    QMenu& menu = program->delegate().trayMenu().menu();
    const auto opened = [&] {
        menu.popup(QPoint(10, 10));
        settle();
        const QString text = trayItemText(menu, QStringLiteral("Spindles"));
        menu.hide();
        settle();
        return text;
    };
    EXPECT_EQ(opened(), QStringLiteral("Spindles\tLathe Works \u00B7 5 seconds ago"));
    clock.advance(std::chrono::minutes(3));
    EXPECT_EQ(opened(), QStringLiteral("Spindles\tLathe Works \u00B7 3 minutes ago"));
    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(opened(), QStringLiteral("Spindles\tLathe Works \u00B7 2 hours ago"));
    EXPECT_TRUE(timersHeldIn(menu).isEmpty()) << timersHeldIn(menu).join(u'\n').toStdString();
}

// Minimised with its import field holding the focus and a subscription's "synced … ago" in its
// header, the main window keeps no timer: no caret blinks and no time is brought up to date
// where nobody sees them. Shown again, both go on.
TEST_F(RoadWindows, AMinimisedMainWindowKeepsNoTimer)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    PodcastFeed* feed = app().findOrCreateFeed(QStringLiteral("Lathe Works"));
    auto made = std::make_unique<ChannelSubscription>();
    made->setChannelName(QStringLiteral("Lathe Works"));
    made->setIsEnabled(true);
    made->setLastSyncedAt(QDateTime::currentDateTimeUtc().addSecs(-28));
    ChannelSubscription* subscription = context().insert(std::move(made));
    subscription->setFeed(feed);
    context().save();
    app().setSelectedFeedID(feed->id());
    settle();
    MainWindow& main = *mainWindow();
    FeedHeader& header = main.feedDetail().header();
    ASSERT_TRUE(runUntil([&] { return header.subscriptionRows().size() == 1 && header.isVisible(); }));
    activate(main);
    main.feedDetail().sourceButton(1).click(); // a link is pasted here
    QLineEdit& field = main.feedDetail().importBar().linkField();
    field.setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(runUntil([&] { return field.hasFocus(); }));
    ASSERT_FALSE(timersHeldIn(main).isEmpty()) << "shown, the caret blinks and the time moves on";

    main.showMinimized();
    settle();
    ASSERT_TRUE(main.isMinimized());
    EXPECT_TRUE(timersHeldIn(main).isEmpty()) << timersHeldIn(main).join(u'\n').toStdString();

    main.showNormal();
    activate(main);
    settle();
    EXPECT_TRUE(field.hasFocus());
    EXPECT_TRUE(header.statusTicker().isActive());
    EXPECT_FALSE(timersHeldIn(main).isEmpty()) << "shown again, the caret blinks again";
}
