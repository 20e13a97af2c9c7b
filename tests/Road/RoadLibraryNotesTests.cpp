// A library whose episodes carry long notes, and whose subscribed items carry long HTML: the
// start-up load leaves them in the store, and they are read when something shows, serves or
// searches them.
#include "RoadFixture.h"
#include "RoadLaunch.h"

#include "Platform/Async/Concurrent.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/Shared/LongTextLabel.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <array>
#include <functional>
#include <future>
#include <utility>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// Seven notes of 1 to 25 MB, about 95 MB in all.
constexpr std::array<qsizetype, 7> kNoteMegabytes{25, 20, 16, 14, 12, 7, 1};

// Notes of about `bytes` characters in lines that differ; the last line names the episode, so
// a note served or searched whole shows it.
QString notesOf(qsizetype bytes, int episode)
{
    const QString line = QStringLiteral("A line of the episode's notes about lathes and chucks, number %1.\n");
    QString notes;
    notes.reserve(bytes + 128);
    for (int i = 0; notes.size() < bytes; ++i) {
        notes += line.arg(i);
    }
    return notes + QStringLiteral("Closing words of episode %1 walnutbowl%1").arg(episode);
}

// A check of the store's pages held back until the test lets it go, and at the latest when the
// test ends.
class HeldPageCheck {
public:
    ~HeldPageCheck() { letGo(); }
    std::function<void()> hook() const
    {
        return [released = m_released] { released.wait(); };
    }
    void letGo()
    {
        if (!std::exchange(m_letGo, true)) {
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    bool m_letGo = false;
};

} // namespace

class RoadLibraryNotes : public RoadTest {
protected:
    // One feed of seven episodes with the notes above.
    void fillLibrary()
    {
        auto made = std::make_unique<PodcastFeed>();
        made->setTitle(QStringLiteral("Long Notes"));
        made->setSlug(QStringLiteral("long-notes"));
        PodcastFeed* feed = context().insert(std::move(made));
        for (int e = 0; e < int(kNoteMegabytes.size()); ++e) {
            Episode* episode = addEpisode(feed, QStringLiteral("Episode %1").arg(e), e);
            episode->setEpisodeDescription(notesOf(kNoteMegabytes[size_t(e)] * 1000 * 1000, e));
            EpisodeChapters looked;
            looked.ownChaptersTaken = true;
            episode->setChapterList(looked);
        }
        context().save();
    }

    QString storePath() const { return library.filePath(QStringLiteral("Wavelore.store")); }
    // Which of the feed's episodes the pane shows at start: the newest.
    static int shownEpisodeIndex(const PodcastFeed& feed)
    {
        const Episode* newest = feed.sortedEpisodes().front();
        return int(std::find(feed.episodes().begin(), feed.episodes().end(), newest) - feed.episodes().begin());
    }
    // A feed with one episode whose 2 MB of notes stay in the store at the load, closed, with a page
    // among the notes damaged; the store's bytes as damaged.
    QByteArray damagedStoreOfLongNotes()
    {
        auto made = std::make_unique<PodcastFeed>();
        made->setTitle(QStringLiteral("Long Notes"));
        made->setSlug(QStringLiteral("long-notes"));
        PodcastFeed* feed = context().insert(std::move(made));
        addEpisode(feed, QStringLiteral("Episode 0"), 0)->setEpisodeDescription(notesOf(2 * 1000 * 1000, 0));
        context().save();
        program.reset();
        container.reset();
        QByteArray bytes = TestSupport::readFile(storePath());
        const qsizetype page = bytes.indexOf("lathes and chucks, number 15000.") / 4096;
        EXPECT_GT(page, 0);
        bytes.replace(page * 4096, 4096, QByteArray(4096, '\xA5'));
        TestSupport::writeFile(storePath(), bytes);
        return bytes;
    }
    // A feed folder an earlier run set aside to remove, which the start's sweep removes.
    QString folderSetAsideByAnEarlierRun() const
    {
        const QString aside = library.filePath(QStringLiteral("Feeds/.deleted-earlier-run"));
        EXPECT_TRUE(QDir().mkpath(aside));
        TestSupport::writeFile(aside + QStringLiteral("/episode.mp3"), QByteArray("ID3"));
        return aside;
    }
    // Writing a document of 95 MB of notes, and the start's work over them, take minutes on a
    // machine busy with other tests like this one.
    static bool runUntilDone(const std::function<bool()>& condition)
    {
        return ImportFixture::spinUntil(condition, 300000);
    }
    // Copies the closed store (with its log, if one is left) to `name` in the scratch folder.
    void keepStore(const QString& name)
    {
        program.reset();
        container.reset();
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile::remove(scratch.filePath(name + suffix));
            if (QFile::exists(storePath() + suffix)) {
                ASSERT_TRUE(QFile::copy(storePath() + suffix, scratch.filePath(name + suffix)));
            }
        }
    }
    // The main thread's processor time from opening the store kept as `name` until the program's
    // first window is drawn.
    double startingOver(const QString& name)
    {
        program.reset();
        container.reset();
        // The previous program's reading on the pool ends before this start is counted.
        QThreadPool::globalInstance()->waitForDone();
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile::remove(storePath() + suffix);
            if (suffix != QStringLiteral("-shm") && QFile::exists(scratch.filePath(name + suffix))) {
                EXPECT_TRUE(QFile::copy(scratch.filePath(name + suffix), storePath() + suffix));
            }
        }
        const double before = RoadFixture::threadMilliseconds();
        container = ModelContainer::open(storePath(), LibraryStore::PageCheck::alongside);
        startProgram();
        mainWindow()->grab();
        return RoadFixture::threadMilliseconds() - before;
    }

    // The feed's document written again now, with what is in memory; with the local server's
    // address it names.
    void writeTheDocumentAgain(PodcastFeed* feed, const QString& documentPath, QByteArray& document,
                               QByteArray& host)
    {
        ASSERT_TRUE(runUntilDone([&] { return QFile::exists(documentPath); }));
        TestSupport::await(app().feedWritesFinished());
        ASSERT_TRUE(QFile::remove(documentPath));
        app().feedDidChange(feed);
        TestSupport::await(app().feedWritesFinished());
        QFile written(documentPath);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        document = written.readAll();
        host = app().localBaseURL().authority().toUtf8();
    }

    // Without the document on disk, the start's rewrite is what serves the feed again.
    void restartWithoutTheDocument(const QString& documentPath)
    {
        program.reset();
        ASSERT_TRUE(QFile::remove(documentPath));
        restart();
        ASSERT_TRUE(runUntilDone([&] { return QFile::exists(documentPath); }));
        TestSupport::await(app().feedWritesFinished());
        EXPECT_TRUE(runUntilDone([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
        settle();
    }

    // The document on disk is the one written before the restart, byte for byte.
    void expectTheDocumentAsWritten(const QString& documentPath, QByteArray before, const QByteArray& hostBefore)
    {
        QFile served(documentPath);
        ASSERT_TRUE(served.open(QIODevice::ReadOnly));
        const QByteArray rewritten = served.readAll();
        // The local server listens on another port after the restart, and the document names it.
        before.replace(hostBefore, app().localBaseURL().authority().toUtf8());
        qsizetype firstDifference = 0;
        while (firstDifference < std::min(rewritten.size(), before.size()) &&
               rewritten[firstDifference] == before[firstDifference]) {
            ++firstDifference;
        }
        EXPECT_TRUE(rewritten == before)
            << rewritten.size() << " bytes against " << before.size() << ", first differing at " << firstDifference
            << ":\n"
            << rewritten.mid(std::max<qsizetype>(0, firstDifference - 200), 400).toStdString() << "\n---\n"
            << before.mid(std::max<qsizetype>(0, firstDifference - 200), 400).toStdString();
    }
};

// Once started, the notes the load left in the store reach every reader whole: the served feed
// carries each episode's last line, and a search finds a word only the end of the longest note holds.
TEST_F(RoadLibraryNotes, NotesLeftInTheStoreAtStartAreServedAndSearchedWhole)
{
    preferences.setHasCompletedOnboarding(true);
    fillLibrary();
    restart();
    PodcastFeed* feed = context().fetch<PodcastFeed>().front();
    // The pane shows the newest episode, whose notes are read off the window's thread and shown
    // whole once read.
    const int shownEpisode = shownEpisodeIndex(*feed);
    LongTextLabel& paneNotes = *mainWindow()->episodePane().description();
    EXPECT_TRUE(runUntil([&] { return !paneNotes.text().isEmpty(); }));
    EXPECT_EQ(paneNotes.text(), notesOf(kNoteMegabytes[size_t(shownEpisode)] * 1000 * 1000, shownEpisode));
    const QByteArray served =
        servedFeedOnce(*feed, [](const QList<RoadFixture::ServedItem>& items) { return items.size() == int(kNoteMegabytes.size()); });
    for (int e = 0; e < int(kNoteMegabytes.size()); ++e) {
        EXPECT_TRUE(served.contains(QStringLiteral("Closing words of episode %1 walnutbowl%1").arg(e).toUtf8()))
            << "episode " << e;
    }
    const auto found = TestSupport::await(
        app().searchEpisodesInBackground(QStringLiteral("walnutbowl0"), {feed->id()}, Platform::CancellationToken()));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    ASSERT_EQ(found->front().episodes.size(), 1u);
    EXPECT_EQ(found->front().episodes.front().episodeID, feed->episodes().front()->id());
}

// Starting over a library whose seven episodes carry 95 MB of notes costs the window what the
// same library with 5 KB notes costs: the load passes over the long notes without reading them,
// the first window reads none of them, and the file's pages are checked for damage off the
// window's thread.
TEST_F(RoadLibraryNotes, StartingWithNinetyFiveMegabytesOfNotesCostsWhatShortNotesCost)
{
    preferences.setHasCompletedOnboarding(true);
    fillLibrary();
    keepStore(QStringLiteral("long.store"));
    container = ModelContainer::open(storePath());
    for (Episode* episode : context().fetch<Episode>()) {
        episode->setEpisodeDescription(notesOf(5 * 1000, 0));
    }
    context().save();
    keepStore(QStringLiteral("short.store"));
    // A thread's processor time on a busy machine also counts moments its processor was taken
    // away, so the pair is tried again, up to three times: reading the notes at start costs in
    // every try.
    std::string tries;
    bool costly = true;
    for (int round = 1; round <= 3 && costly; ++round) {
        const double notes = startingOver(QStringLiteral("long.store"));
        const double twin = startingOver(QStringLiteral("short.store"));
        costly = notes > 1.2 * twin + 10.0;
        tries += QStringLiteral(" %1 ms against %2;").arg(notes).arg(twin).toStdString();
    }
    EXPECT_FALSE(costly) << "starting with long notes cost the main thread more than with short notes in every try:"
                         << tries;
    EXPECT_EQ(context().fetch<Episode>().size(), kNoteMegabytes.size());
}

// The first window reads the notes of the episode its pane shows once, however many of its parts
// want them as it is made (the pane's text, the player's chapter markers): notes of 25 MB read a
// second time at once would take the pool, the memory and the processor's cache from the window
// while it is built and first drawn. The start's own passes are held back meanwhile (the store's
// check is held), so every read counted is the window's; the notes shown are the stored ones.
TEST_F(RoadLibraryNotes, TheFirstWindowReadsTheShownEpisodesStoredNotesOnce)
{
    preferences.setHasCompletedOnboarding(true);
    fillLibrary();
    program.reset();
    container.reset();
    HeldPageCheck held;
    container = ModelContainer::open(storePath(), LibraryStore::PageCheck::alongside, held.hook());
    const quint64 before = LibraryStore::longTextsRead();
    startProgram();
    PodcastFeed* feed = context().fetch<PodcastFeed>().front();
    const int shownEpisode = shownEpisodeIndex(*feed);
    LongTextLabel& paneNotes = *mainWindow()->episodePane().description();
    EXPECT_TRUE(runUntilDone([&] { return !paneNotes.text().isEmpty(); }));
    EXPECT_TRUE(runUntilDone([] { return Platform::workPool().activeThreadCount() == 0; }));
    settle();
    EXPECT_EQ(LibraryStore::longTextsRead() - before, 1u) << "the shown episode's notes were read more than once";
    EXPECT_EQ(paneNotes.text(), notesOf(kNoteMegabytes[size_t(shownEpisode)] * 1000 * 1000, shownEpisode));
    EXPECT_FALSE(program->isLibraryWhole());
    held.letGo();
    EXPECT_TRUE(runUntil([this] { return program->isLibraryWhole(); }));
}

// Long notes on a damaged page: the load leaves them in the store, so only the check of every page,
// which reads the file while the program starts, finds the damage. The launched program stops
// with the store's message, as it does for a file damaged anywhere, and writes nothing to it.
TEST_F(RoadLibraryNotes, ALaunchOverNotesOnADamagedPageStopsAndLeavesTheStoreAsItWas)
{
    const QByteArray bytes = damagedStoreOfLongNotes();

    QTemporaryDir home;
    QProcess launched;
    ASSERT_NO_FATAL_FAILURE(RoadFixture::launchProgramOnLibrary(launched, home, library.path()));
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return launched.state() == QProcess::NotRunning; }, 120000))
        << "the program kept running over a damaged store";
    EXPECT_EQ(launched.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(launched.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("Failed to open Wavelore store: The library store %1 is damaged")
                                  .arg(home.filePath(QStringLiteral("data/Wavelore/Wavelore.store")))))
        << said.toStdString();
    EXPECT_EQ(TestSupport::readFile(storePath()), bytes);
    EXPECT_FALSE(QFile::exists(storePath() + QStringLiteral("-wal")) &&
                 QFileInfo(storePath() + QStringLiteral("-wal")).size() > 0)
        << "something was written to the store";
}

// The pane moved on to another episode while the notes it asked for are still being read shows
// only the episode it shows: the first episode's notes, once read, never appear under the second,
// and notes a person gave the second meanwhile win over the stored ones read for it.
TEST_F(RoadLibraryNotes, NotesReadForAnEpisodeThePaneLeftNeverShowUnderTheNextOne)
{
    preferences.setHasCompletedOnboarding(true);
    fillLibrary();
    restart();
    PodcastFeed* feed = context().fetch<PodcastFeed>().front();
    Episode* first = feed->episodes()[0];
    Episode* second = feed->episodes()[1];
    const QString firstClosing = QStringLiteral("walnutbowl0");
    LongTextLabel& paneNotes = *mainWindow()->episodePane().description();
    app().setSelectedEpisodeIDs({first->id()});
    settle();
    app().setSelectedEpisodeIDs({second->id()});
    second->setEpisodeDescription(QStringLiteral("Edited while the stored notes were read."));
    context().save();
    settle();
    bool firstShownUnderSecond = false;
    EXPECT_TRUE(runUntil([&] {
        firstShownUnderSecond = firstShownUnderSecond || paneNotes.text().endsWith(firstClosing);
        return first->isDescriptionLoaded() && QThreadPool::globalInstance()->activeThreadCount() == 0;
    }));
    settle();
    firstShownUnderSecond = firstShownUnderSecond || paneNotes.text().endsWith(firstClosing);
    EXPECT_FALSE(firstShownUnderSecond);
    EXPECT_EQ(paneNotes.text(), QStringLiteral("Edited while the stored notes were read."));
    EXPECT_EQ(first->episodeDescription(), notesOf(kNoteMegabytes[0] * 1000 * 1000, 0));
    const QUuid secondID = second->id();
    restart();
    const Episode* stored = context().object<Episode>(secondID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->episodeDescription(), QStringLiteral("Edited while the stored notes were read."));
}

// After a start over long notes, the program holds none of them until one is shown: the start's
// rewrite of the served feed and its readying of the search read them from the store and let
// them go. The feed the rewrite serves is byte for byte the one written while every note was in
// memory, and a search finds a word only the end of the 12 MB note holds, as it does once every
// note is in memory.
TEST_F(RoadLibraryNotes, AfterStartNotesNotShownStayInTheStoreYetAreServedAndSearchedExactly)
{
    preferences.setHasCompletedOnboarding(true);
    fillLibrary();
    restart();
    PodcastFeed* feed = context().fetch<PodcastFeed>().front();
    const QString documentPath = QDir(app().storage().rootDirectory()).filePath(feed->feedFileName());
    // The document as written while every note is in memory.
    for (const Episode* episode : feed->episodes()) {
        episode->episodeDescription();
    }
    QByteArray writtenWithNotesInMemory;
    QByteArray hostBefore;
    ASSERT_NO_FATAL_FAILURE(writeTheDocumentAgain(feed, documentPath, writtenWithNotesInMemory, hostBefore));
    ASSERT_TRUE(writtenWithNotesInMemory.contains("walnutbowl0"));
    ASSERT_NO_FATAL_FAILURE(restartWithoutTheDocument(documentPath));

    feed = context().fetch<PodcastFeed>().front();
    const Episode* shown = feed->sortedEpisodes().front();
    for (const Episode* episode : feed->episodes()) {
        if (episode == shown) {
            continue;
        }
        EXPECT_FALSE(episode->isDescriptionLoaded()) << episode->title().toStdString();
        const std::shared_ptr<const Episode::SearchTexts> kept = episode->keptSearchTexts();
        EXPECT_TRUE(!kept || kept->description.source.isEmpty()) << episode->title().toStdString();
    }
    expectTheDocumentAsWritten(documentPath, writtenWithNotesInMemory, hostBefore);

    const auto search = [&](const QString& words) {
        const auto found =
            TestSupport::await(app().searchEpisodesInBackground(words, {feed->id()}, Platform::CancellationToken()));
        EXPECT_TRUE(found);
        std::vector<std::pair<QUuid, QString>> results;
        for (const FoundFeed& foundFeed : found.value_or(std::vector<FoundFeed>{})) {
            for (const FoundFeed::Found& episode : foundFeed.episodes) {
                results.emplace_back(episode.episodeID, episode.snippet ? episode.snippet->plainText() : QString());
            }
        }
        return results;
    };
    const Episode* twelveMegabytes = feed->episodes()[4];
    const auto deepWord = search(QStringLiteral("WalnutBowl4"));
    ASSERT_EQ(deepWord.size(), 1u);
    EXPECT_EQ(deepWord.front().first, twelveMegabytes->id());
    EXPECT_TRUE(deepWord.front().second.endsWith(QStringLiteral("walnutbowl4")));
    const auto everyEpisode = search(QStringLiteral("lathes and chucks"));
    EXPECT_EQ(everyEpisode.size(), kNoteMegabytes.size());
    EXPECT_FALSE(twelveMegabytes->isDescriptionLoaded());

    for (const Episode* episode : feed->episodes()) {
        episode->episodeDescription();
    }
    EXPECT_EQ(search(QStringLiteral("WalnutBowl4")), deepWord);
    EXPECT_EQ(search(QStringLiteral("lathes and chucks")), everyEpisode);
}

// Edit Episode on an episode whose long notes were never shown opens without reading them on the
// window's thread: the sheet reads them with the rest of its reading, shows them exactly as
// stored, and a key typed into them is stored exactly as typed.
TEST_F(RoadLibraryNotes, EditingNotesLeftInTheStoreReadsThemOffTheWindowAndStoresTheEditExactly)
{
    preferences.setHasCompletedOnboarding(true);
    fillLibrary();
    restart();
    PodcastFeed* feed = context().fetch<PodcastFeed>().front();
    // The shortest notes the pane does not show.
    const Episode* shown = feed->sortedEpisodes().front();
    int index = int(kNoteMegabytes.size()) - 1;
    if (feed->episodes()[size_t(index)] == shown) {
        --index;
    }
    Episode* edited = feed->episodes()[size_t(index)];
    const QUuid editedID = edited->id();
    const QString stored = notesOf(kNoteMegabytes[size_t(index)] * 1000 * 1000, index);
    ASSERT_FALSE(edited->isDescriptionLoaded());

    app().setEditingEpisode(edited);
    QPointer<EpisodeEditorView> sheet = mainWindow()->findChild<EpisodeEditorView*>();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_FALSE(edited->isDescriptionLoaded()) << "the notes were read on the window's thread as the sheet opened";

    ASSERT_TRUE(runUntilDone([&] {
        return sheet->model().isDescriptionLoaded() && !sheet->descriptionEditor().isReadOnly();
    }));
    DescriptionEditor& editor = sheet->descriptionEditor();
    EXPECT_TRUE(editor.document()->toPlainText() == stored)
        << editor.document()->characterCount() << " characters shown against " << stored.size() << " stored";
    EXPECT_TRUE(edited->isDescriptionLoaded());

    settle();
    editor.setFocus();
    QTextCursor start = editor.textCursor();
    start.setPosition(0);
    editor.setTextCursor(start);
    QTest::keyClick(&editor, 'x');
    sheet->saveButton().click();
    ASSERT_TRUE(runUntilDone([&] { return sheet.isNull(); }));
    TestSupport::await(app().feedWritesFinished());
    const QString wanted = QStringLiteral("x") + stored;
    EXPECT_TRUE(edited->episodeDescription() == wanted);

    // As stored in the library: read again from the file by a program started anew.
    restart();
    const Episode* reopened = context().object<Episode>(editedID);
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->episodeDescription() == wanted)
        << reopened->episodeDescription().size() << " characters stored against " << wanted.size() << " typed";
}

namespace {

// A subscribed item's notes as the publisher wrote them: paragraphs of about `bytes` in all, the
// last naming the item; and the text they read as once shown.
struct ItemHTML {
    QString html;
    QString shown;
};

ItemHTML itemHTMLOf(qsizetype bytes, int item)
{
    ItemHTML made;
    made.html.reserve(bytes + 256);
    for (int i = 0; made.html.size() < bytes; ++i) {
        const QString paragraph = QStringLiteral("Paragraph %1 of the publisher's notes on bowls and spindles.").arg(i);
        made.html += QStringLiteral("<p>") + paragraph + QStringLiteral("</p>\n");
        made.shown += paragraph + QLatin1Char('\n');
    }
    made.html += QStringLiteral("<p>Publisher's closing words of item %1 <b>oakspindle%1</b></p>").arg(item);
    made.shown += QStringLiteral("Publisher's closing words of item %1 oakspindle%1").arg(item);
    return made;
}

// The items' HTML of 12, 5 and 1 MB; each episode's own notes are as long, in plain text.
constexpr std::array<qsizetype, 3> kItemHTMLMegabytes{12, 5, 1};

} // namespace

// After a start over subscribed items whose notes came as long HTML, the program holds none of
// that HTML: the start's rewrite of the served feed reads it from the store and lets it go, and
// writes the document byte for byte as it is written while every HTML is in memory. Edit Episode
// reads an item's HTML off the window's thread and shows exactly the text it reads as.
TEST_F(RoadLibraryNotes, AfterStartItemHTMLStaysInTheStoreYetIsServedAndShownExactly)
{
    preferences.setHasCompletedOnboarding(true);
    auto made = std::make_unique<PodcastFeed>();
    made->setTitle(QStringLiteral("Long HTML"));
    made->setSlug(QStringLiteral("long-html"));
    PodcastFeed* feed = context().insert(std::move(made));
    for (int i = 0; i < int(kItemHTMLMegabytes.size()); ++i) {
        Episode* episode = addEpisode(feed, QStringLiteral("Item %1").arg(i), i);
        episode->setSourceKindRaw(QStringLiteral("rss"));
        episode->setEpisodeDescription(notesOf(kItemHTMLMegabytes[size_t(i)] * 1000 * 1000, i));
        EpisodeChapters looked;
        looked.ownChaptersTaken = true;
        episode->setChapterList(looked);
        auto metadata = std::make_unique<RSSItemMetadata>();
        metadata->setGuid(QStringLiteral("item-%1").arg(i));
        metadata->setHtmlDescription(itemHTMLOf(kItemHTMLMegabytes[size_t(i)] * 1000 * 1000, i).html);
        episode->setRssMetadata(context().insert(std::move(metadata)));
    }
    context().save();
    restart();
    feed = context().fetch<PodcastFeed>().front();
    const QString documentPath = QDir(app().storage().rootDirectory()).filePath(feed->feedFileName());
    // The document as written while every note and every HTML is in memory.
    for (const Episode* episode : feed->episodes()) {
        episode->episodeDescription();
        ASSERT_TRUE(episode->rssMetadata());
        episode->rssMetadata()->htmlDescription();
    }
    QByteArray writtenWithHTMLInMemory;
    QByteArray hostBefore;
    ASSERT_NO_FATAL_FAILURE(writeTheDocumentAgain(feed, documentPath, writtenWithHTMLInMemory, hostBefore));
    ASSERT_TRUE(writtenWithHTMLInMemory.contains("<b>oakspindle0</b>"));
    ASSERT_NO_FATAL_FAILURE(restartWithoutTheDocument(documentPath));

    feed = context().fetch<PodcastFeed>().front();
    for (const Episode* episode : feed->episodes()) {
        ASSERT_TRUE(episode->rssMetadata());
        EXPECT_FALSE(episode->rssMetadata()->isHtmlDescriptionLoaded()) << episode->title().toStdString();
    }
    expectTheDocumentAsWritten(documentPath, writtenWithHTMLInMemory, hostBefore);

    // Edit Episode on the item of 1 MB of HTML.
    const int index = int(kItemHTMLMegabytes.size()) - 1;
    Episode* edited = feed->episodes()[size_t(index)];
    const RSSItemMetadata* item = edited->rssMetadata();
    app().setEditingEpisode(edited);
    QPointer<EpisodeEditorView> sheet = mainWindow()->findChild<EpisodeEditorView*>();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_FALSE(item->isHtmlDescriptionLoaded()) << "the HTML was read on the window's thread as the sheet opened";
    ASSERT_TRUE(runUntilDone([&] {
        return sheet->model().isDescriptionLoaded() && !sheet->descriptionEditor().isReadOnly();
    }));
    const QString shown = sheet->descriptionEditor().document()->toPlainText();
    const QString wanted = itemHTMLOf(kItemHTMLMegabytes[size_t(index)] * 1000 * 1000, index).shown;
    EXPECT_TRUE(shown == wanted) << shown.size() << " characters shown against " << wanted.size() << "; ends with \""
                                 << shown.right(80).toStdString() << "\"";
    EXPECT_FALSE(item->isHtmlDescriptionLoaded());
}

// Checking every page of a large store takes a while. The program's window shows and answers
// while the check still runs, held back here by the test, yet nothing acts on the library and no
// input of the user reaches it before the pages are known whole: the earlier run's leftovers stay,
// the local server and the start-up passes wait, a click does nothing. Then they all follow.
TEST_F(RoadLibraryNotes, TheWindowShowsAndAnswersBeforeThePagesAreCheckedAndNothingActsUntilThen)
{
    preferences.setHasCompletedOnboarding(true);
    auto made = std::make_unique<PodcastFeed>();
    made->setTitle(QStringLiteral("Long Notes"));
    made->setSlug(QStringLiteral("long-notes"));
    PodcastFeed* feed = context().insert(std::move(made));
    addEpisode(feed, QStringLiteral("Episode 0"), 0)->setEpisodeDescription(notesOf(200 * 1000, 0));
    context().save();
    program.reset();
    container.reset();
    const QString aside = folderSetAsideByAnEarlierRun();

    HeldPageCheck held;
    container = ModelContainer::open(storePath(), LibraryStore::PageCheck::alongside, held.hook());
    startProgram();
    MainWindow* window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    bool answered = false;
    QMetaObject::invokeMethod(window, [&answered] { answered = true; }, Qt::QueuedConnection);
    settle();
    EXPECT_TRUE(answered) << "the main thread did not come back to its event loop";
    EXPECT_FALSE(program->isLibraryWhole());
    EXPECT_TRUE(QFileInfo::exists(aside)) << "the earlier run's leftovers were swept before the check's verdict";
    EXPECT_FALSE(app().server().isRunning()) << "the start-up passes ran before the check's verdict";
    QTest::mouseClick(&window->feedDetail().downloadsButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(program->windows().window(QStringLiteral("downloads"))) << "a click acted before the verdict";

    held.letGo();
    ASSERT_TRUE(runUntil([this] { return program->isLibraryWhole(); }));
    EXPECT_TRUE(runUntil([this] { return app().server().isRunning(); }));
    EXPECT_TRUE(runUntil([&aside] { return !QFileInfo::exists(aside); }));
    QTest::mouseClick(&window->feedDetail().downloadsButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(program->windows().window(QStringLiteral("downloads")));
}

// The program over a store damaged among long notes, its check held back until the window shows,
// then let go; run only as a helper process by the test below, since the verdict ends the process.
TEST_F(RoadLibraryNotes, HelperDamagedStoreFoundOnceTheWindowShows)
{
    const QString kept = qEnvironmentVariable("WAVELORE_HELD_CHECK_OVER_DAMAGED");
    if (kept.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    preferences.setHasCompletedOnboarding(true);
    TestSupport::writeFile(kept + QStringLiteral("/damaged.store"), damagedStoreOfLongNotes());
    const QString aside = folderSetAsideByAnEarlierRun();
    std::printf("library %s\n", qPrintable(library.path()));
    std::fflush(stdout);
    HeldPageCheck held;
    container = ModelContainer::open(storePath(), LibraryStore::PageCheck::alongside, held.hook());
    startProgram();
    if (mainWindow() && mainWindow()->isVisible()) {
        std::printf("shown\n");
        std::fflush(stdout);
    }
    held.letGo();
    runUntil([this] { return program->isLibraryWhole(); });
    std::printf("went on\n");
    std::fflush(stdout);
}

// A damaged store whose verdict comes after the window showed ends the program as one found
// before: the store's message, status 1, the file and its leftovers as they were, nothing written.
TEST_F(RoadLibraryNotes, ADamagedStoreFoundAfterTheWindowShowsStopsTheProgramBeforeItActs)
{
    QTemporaryDir scratch;
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAVELORE_HELD_CHECK_OVER_DAMAGED"), scratch.path());
    environment.insert(QStringLiteral("TMPDIR"), scratch.path());
    helper.setProcessEnvironment(environment);
    TestSupport::endWithTheTest(helper);
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=RoadLibraryNotes.HelperDamagedStoreFoundOnceTheWindowShows")});
    ASSERT_TRUE(helper.waitForFinished(300000)) << "the program kept running over a damaged store";
    const QString said = QString::fromUtf8(helper.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(helper.readAllStandardError());
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 1) << said.toStdString() << errors.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("shown\n"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("went on"))) << said.toStdString();
    const qsizetype named = said.indexOf(QStringLiteral("\nlibrary "));
    ASSERT_GE(named, 0) << said.toStdString();
    const QDir helperLibrary(said.mid(named + 9).section(QLatin1Char('\n'), 0, 0));
    const QString store = helperLibrary.filePath(QStringLiteral("Wavelore.store"));
    EXPECT_TRUE(errors.contains(QStringLiteral("Failed to open Wavelore store: The library store %1 is damaged").arg(store)))
        << errors.toStdString();
    EXPECT_EQ(TestSupport::readFile(store), TestSupport::readFile(scratch.filePath(QStringLiteral("damaged.store"))));
    EXPECT_FALSE(QFileInfo(store + QStringLiteral("-wal")).size() > 0) << "something was written to the store";
    EXPECT_TRUE(QFileInfo::exists(helperLibrary.filePath(QStringLiteral("Feeds/.deleted-earlier-run/episode.mp3"))))
        << "the earlier run's leftovers were swept";
}
