#include "TallyloomKit/Views/GenerateChapterViewModel.h"

#include "Platform/Speech/PocketSphinxEngine.h"

#include "ViewsTestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Tallyloom;
using ViewsTest::ChapterModelTest;
using ViewsTest::spinUntil;

namespace {

QStringList titles(const TallyloomSegments& list)
{
    QStringList result;
    for (const TallyloomSegment& segment : list) {
        result.append(segment.text);
    }
    return result;
}

} // namespace

TEST_F(ChapterModelTest, AFreshFileIsTranscribedGivenChaptersAndStoredOnceAndReopeningShowsTheRecord)
{
    setKey(QStringLiteral("AIza-test-key"));
    auto model = makeModel(setup(media));
    QSignalSpy saved(model.get(), &GenerateChapterViewModel::recordSaved);
    model->start();
    ASSERT_TRUE(spinUntil([&] { return saved.count() == 1; }));
    ASSERT_TRUE(waitIdle(*model));

    const auto stored = record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(titles(stored->segments), (QStringList{QStringLiteral("welcome to the show"), QStringLiteral("our sponsor today")}));
    EXPECT_EQ(titles(stored->chapters), (QStringList{QStringLiteral("Intro"), QStringLiteral("Sponsor read")}));
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves[0], stored->chapters);
    EXPECT_EQ(model->transcriber()->fileName(), QStringLiteral("episode.wav"));
    EXPECT_EQ(engine.sessions, 1);
    EXPECT_EQ(geminiGenerations(), 1);
    // Closing after the pipeline stored everything writes and reports nothing again.
    model->saveRecordIfChanged();
    EXPECT_EQ(saves.size(), 1);

    // Another window on the same file shows the record without any work, and closing it is silent.
    auto reopened = makeModel(setup(media));
    reopened->start();
    EXPECT_FALSE(reopened->isPipelineRunning());
    EXPECT_EQ(reopened->transcriber()->segments(), stored->segments);
    EXPECT_EQ(reopened->chapterGenerator()->chapters(), stored->chapters);
    EXPECT_EQ(reopened->chapterMarkers().size(), 2);
    ViewsTest::settle();
    reopened->saveRecordIfChanged();
    reopened.reset();
    EXPECT_EQ(engine.sessions, 1);
    EXPECT_EQ(geminiGenerations(), 1);
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(ChapterModelTest, AStoredTranscriptWithoutChaptersIsCompletedOnlyWhenTheModelMayGenerateOnItsOwn)
{
    const TallyloomSegments transcript = ViewsTest::segments({{0, "hello"}, {5, "world"}});
    const struct {
        const char* name;
        bool remote;
        bool transcriptOnly;
        bool generates;
    } cases[] = {
        {"own key", false, false, true},
        {"host generator", true, false, false},
        {"transcript only", false, true, false},
    };
    setKey(QStringLiteral("AIza-test-key"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TallyloomProcessingStore::save(transcript, {}, media);
        const int before = geminiGenerations();
        auto s = setup(media);
        s.transcriptOnly = c.transcriptOnly;
        if (c.remote) {
            s.remoteGenerator = [](TallyloomSegments, QString) -> QCoro::Task<TallyloomSegments> { co_return {}; };
        }
        auto model = makeModel(std::move(s));
        model->start();
        ASSERT_TRUE(waitIdle(*model));
        EXPECT_EQ(engine.sessions, 0);
        EXPECT_EQ(geminiGenerations() - before, c.generates ? 1 : 0);
        EXPECT_EQ(record()->chapters.size(), c.generates ? 2 : 0);
    }
}

TEST_F(ChapterModelTest, WithoutAKeyTheSheetOpensAndTheTranscriptIsStoredWithoutChapters)
{
    auto model = makeModel(setup(media));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    EXPECT_TRUE(model->isShowingKeySetup());
    EXPECT_TRUE(saves[0].isEmpty());
    EXPECT_EQ(record()->segments.size(), 2);
    EXPECT_EQ(geminiGenerations(), 0);
}

TEST_F(ChapterModelTest, AKeyEnteredDuringTheTranscriptionIsUsedForTheChapters)
{
    engine.hold = true;
    auto model = makeModel(setup(media));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return model->isShowingKeySetup() && model->transcriber()->isTranscribing(); }));
    setKey(QStringLiteral("AIza-typed-in-the-sheet"));
    engine.hold = false;
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    EXPECT_EQ(saves[0].size(), 2);
    EXPECT_EQ(gemini.requests().last().headers.value("x-goog-api-key"), "AIza-typed-in-the-sheet");
}

TEST_F(ChapterModelTest, AHostGeneratorGeneratesOnlyWhenAskedEvenWithoutAKey)
{
    int calls = 0;
    auto s = setup(media);
    s.remoteGenerator = [&calls](TallyloomSegments transcript, QString prompt) -> QCoro::Task<TallyloomSegments> {
        ++calls;
        co_return TallyloomSegments{TallyloomSegment(transcript.first().start, QStringLiteral("From the host"))};
    };
    auto model = makeModel(std::move(s));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    ASSERT_TRUE(waitIdle(*model));
    EXPECT_FALSE(model->isShowingKeySetup());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(saves[0].isEmpty());

    model->startPipeline(false);
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 2; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(titles(saves[1]), QStringList{QStringLiteral("From the host")});
    EXPECT_EQ(titles(record()->chapters), QStringList{QStringLiteral("From the host")});
}

TEST_F(ChapterModelTest, AFailedGenerationStoresNothingAndClosingKeepsWhatIsStored)
{
    setKey(QStringLiteral("AIza-test-key"));
    gemini.setHandler([](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(500, R"({"error":{"message":"Model overloaded"}})", "application/json");
    });

    // After a fresh transcription the transcript is the window's own work: closing stores it.
    auto model = makeModel(setup(media));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return model->chapterGenerator()->errorMessage().has_value(); }));
    ASSERT_TRUE(waitIdle(*model));
    EXPECT_FALSE(record());
    EXPECT_TRUE(saves.isEmpty());
    EXPECT_EQ(model->chapterGenerator()->errorMessage(), QStringLiteral("Model overloaded"));
    model->saveRecordIfChanged();
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(record()->segments.size(), 2);

    // Regenerating stored chapters and failing leaves the stored chapters alone on close.
    const TallyloomSegments chapters = ViewsTest::segments({{0, "Kept"}});
    TallyloomProcessingStore::save(record()->segments, chapters, media);
    auto reopened = makeModel(setup(media));
    reopened->start();
    reopened->startPipeline(false);
    ASSERT_TRUE(spinUntil([&] { return reopened->chapterGenerator()->errorMessage().has_value(); }));
    ASSERT_TRUE(waitIdle(*reopened));
    EXPECT_TRUE(reopened->chapterGenerator()->chapters().isEmpty());
    reopened->saveRecordIfChanged();
    EXPECT_EQ(record()->chapters, chapters);
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(ChapterModelTest, TheHostsRunningTranscriptionIsShownNotRepeatedAndClosingNeverOverwritesItsRecord)
{
    Transcriber host(&engine);
    engine.hold = true;
    auto hostRun = host.transcribe(media, QStringLiteral("en-US"));
    auto s = setup(media);
    s.activeTranscriber = &host;
    s.remoteGenerator = [](TallyloomSegments, QString) -> QCoro::Task<TallyloomSegments> { co_return {}; };
    auto model = makeModel(std::move(s));
    model->start();
    EXPECT_EQ(model->transcriber(), &host);
    EXPECT_TRUE(model->transcriber()->isTranscribing());
    EXPECT_FALSE(model->isPipelineRunning());
    engine.hold = false;
    TestSupport::await(std::move(hostRun));
    EXPECT_EQ(engine.sessions, 1);

    // The host's pipeline stores transcript and chapters; the window closing afterwards must
    // not replace those chapters with its own empty list.
    const TallyloomSegments chapters = ViewsTest::segments({{0, "Host chapter"}});
    TallyloomProcessingStore::save(host.segments(), chapters, media);
    model->saveRecordIfChanged();
    EXPECT_EQ(record()->chapters, chapters);
    EXPECT_TRUE(saves.isEmpty());

    // The host's transcriber is used once; another file is transcribed by the window itself.
    const QString other = copyOfTone(QStringLiteral("other.wav"));
    model->loadMedia(other);
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    EXPECT_NE(model->transcriber(), &host);
    EXPECT_EQ(engine.sessions, 2);
    EXPECT_TRUE(TallyloomProcessingStore::load(other).has_value());
}

TEST_F(ChapterModelTest, TheModelOutlivesItsWindowUntilItsPipelineHasStoredTheRecord)
{
    setKey(QStringLiteral("AIza-test-key"));
    engine.hold = true;
    QPointer<GenerateChapterViewModel> watched;
    {
        auto model = makeModel(setup(media));
        watched = model.get();
        model->start();
        ASSERT_TRUE(spinUntil([&] { return model->transcriber()->isTranscribing(); }));
        // The window closes mid-transcription: nothing to store yet, and nothing stops.
        model->saveRecordIfChanged();
    }
    EXPECT_TRUE(watched);
    engine.hold = false;
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    EXPECT_EQ(saves[0].size(), 2);
    EXPECT_EQ(record()->chapters.size(), 2);
    ASSERT_TRUE(spinUntil([&] { return watched.isNull(); }));
}

TEST_F(ChapterModelTest, EditedChaptersAreStoredAndReportedWhenTheWindowCloses)
{
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), ViewsTest::segments({{0, "Intro"}}), media);
    auto model = makeModel(setup(media));
    model->start();
    TallyloomSegments chapters = model->chapterGenerator()->chapters();
    chapters[0].text = QStringLiteral("Welcome");
    model->setChapters(chapters);
    model->saveRecordIfChanged();
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(titles(saves[0]), QStringList{QStringLiteral("Welcome")});
    EXPECT_EQ(titles(record()->chapters), QStringList{QStringLiteral("Welcome")});
    model->saveRecordIfChanged();
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(ChapterModelTest, EditsAreStoredBeforeAnotherFileReplacesThem)
{
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), ViewsTest::segments({{0, "Intro"}}), media);
    auto model = makeModel(setup(media));
    model->start();
    TallyloomSegments transcript = model->transcriber()->segments();
    transcript[0].text = QStringLiteral("hello there");
    model->setSegments(transcript);

    const QString other = copyOfTone(QStringLiteral("other.wav"));
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "other"}}), ViewsTest::segments({{0, "Other"}}), other);
    model->loadMedia(other);
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->segments[0].text, QStringLiteral("hello there"));
    EXPECT_EQ(titles(record()->chapters), QStringList{QStringLiteral("Intro")});
    ASSERT_EQ(saves.size(), 1);

    // The other file, untouched, is not written on close.
    model->saveRecordIfChanged();
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(ChapterModelTest, MarkersAndCopiedTextFollowTheChapters)
{
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}),
                                   ViewsTest::segments({{0, "Sponsor: Acme"}, {3725, "the sponsor chat"}}), media);
    auto model = makeModel(setup(media));
    model->start();
    const auto markers = model->chapterMarkers();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[0].color, QColor(Qt::red));
    EXPECT_NE(markers[1].color, QColor(Qt::red));
    EXPECT_EQ(markers[1].time, 3725);

    model->copyChapters();
    EXPECT_EQ(clipboard.text(), QStringLiteral("00:00  Sponsor: Acme\n01:02:05  the sponsor chat"));
    model->copyTranscript();
    EXPECT_EQ(clipboard.text(), QStringLiteral("[00:00]  hello"));
}

TEST_F(ChapterModelTest, ATranscriptionFailureEndsThePipelineWithoutStoring)
{
    auto s = setup(media);
    s.transcriptLocaleIdentifier = QStringLiteral("xx-XX");
    auto model = makeModel(std::move(s));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return model->transcriber()->errorMessage().has_value(); }));
    ASSERT_TRUE(waitIdle(*model));
    model->saveRecordIfChanged();
    EXPECT_FALSE(record());
    EXPECT_TRUE(saves.isEmpty());
}

TEST_F(ChapterModelTest, RecognisesTheSpokenWordsOfARecordingAndStoresThem)
{
    const QString recording =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav");
    ASSERT_TRUE(QFileInfo::exists(recording)) << "pocketsphinx-testdata is not installed";
    const QString copy = dir.filePath(QStringLiteral("reading.wav"));
    ASSERT_TRUE(QFile::copy(recording, copy));
    Platform::Speech::PocketSphinxEngine pocketsphinx({QStringLiteral("/usr/share/pocketsphinx/model")});
    auto s = setup(copy);
    s.speechEngine = &pocketsphinx;
    s.transcriptOnly = true;
    auto model = makeModel(std::move(s));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }, 120000));
    const auto stored = TallyloomProcessingStore::load(copy);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(titles(stored->segments).join(QLatin1Char(' ')).contains(QStringLiteral("young man")));
    EXPECT_TRUE(stored->chapters.isEmpty());
}

// The record of the file shown is replaced by someone else (the application's processing made
// its chapters): the open model shows them, unless it holds edits of its own not stored yet.
TEST_F(ChapterModelTest, AnOpenModelFollowsTheRecordWhenAnotherWriterReplacesIt)
{
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), {}, media);
    auto s = setup(media);
    s.transcriptOnly = true;
    auto model = makeModel(std::move(s));
    model->start();
    ASSERT_TRUE(model->chapterGenerator()->chapters().isEmpty());

    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}, {5, "again"}}),
                                   ViewsTest::segments({{0, "Intro"}}), media);
    EXPECT_EQ(titles(model->chapterGenerator()->chapters()), QStringList{QStringLiteral("Intro")});
    EXPECT_EQ(titles(model->transcriber()->segments()), (QStringList{QStringLiteral("hello"), QStringLiteral("again")}));
    EXPECT_TRUE(saves.isEmpty()) << "following a record hands nothing back";

    // A record of another file changes nothing.
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "other"}}), ViewsTest::segments({{0, "Other"}}),
                                   copyOfTone(QStringLiteral("other.wav")));
    EXPECT_EQ(titles(model->chapterGenerator()->chapters()), QStringList{QStringLiteral("Intro")});

    // Edits not stored yet win over a later record, which shows beside them; they are stored
    // when the window closes.
    EXPECT_FALSE(model->changedNote().has_value());
    model->setChapters(ViewsTest::segments({{0, "Mine"}}));
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), ViewsTest::segments({{0, "Theirs"}}), media);
    EXPECT_EQ(titles(model->chapterGenerator()->chapters()), (QStringList{QStringLiteral("Theirs"), QStringLiteral("Mine")}));
    EXPECT_TRUE(model->changedNote().has_value());
    model->saveRecordIfChanged();
    EXPECT_EQ(titles(record()->chapters), (QStringList{QStringLiteral("Theirs"), QStringLiteral("Mine")}));
    EXPECT_FALSE(model->changedNote().has_value());
}

// Another writer (the chapter editor, through the application) replaces the record while the
// person has unsaved edits: what they changed, added or deleted here stays, field by field, and
// everything else is as the other writer left it; transcript lines follow unless the person
// edited lines here. The save hands back only the person's own changes as edited.
TEST_F(ChapterModelTest, UnsavedEditsStayOverARecordAnotherWriterReplacedAndEverythingElseFollowsIt)
{
    const TallyloomSegment intro(0, QStringLiteral("Intro"));
    const TallyloomSegment roses(10, QStringLiteral("Roses"));
    const TallyloomSegment tulips(20, QStringLiteral("Tulips"));
    const TallyloomSegment compost(30, QStringLiteral("Compost"));
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}, {5, "world"}}), {intro, roses, tulips, compost},
                                   media);
    QList<GeneratedChapters> handed;
    auto s = setup(media);
    s.transcriptOnly = true;
    s.onSave = [&](const GeneratedChapters& chapters, const QString&, GenerateChapterViewModel&) {
        handed.append(chapters);
    };
    auto model = makeModel(std::move(s));
    QSignalSpy noted(model.get(), &GenerateChapterViewModel::changedNoteChanged);
    model->start();

    // Here: Intro moved to 1 s, Tulips deleted, "Mine" added at 25 s.
    const TallyloomSegment mine(25, QStringLiteral("Mine"));
    model->setChapters({{intro.id, 1, intro.text}, roses, mine, compost});
    // Elsewhere: Intro renamed, Roses deleted, Tulips renamed, "Theirs" added; a new line heard.
    const TallyloomSegment theirs(35, QStringLiteral("Theirs"));
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}, {5, "world"}, {8, "again"}}),
                                   {{intro.id, 0, QStringLiteral("Welcome")},
                                    {tulips.id, 20, QStringLiteral("Tulips in Pots")},
                                    compost,
                                    theirs},
                                   media);
    const TallyloomSegments merged{{intro.id, 1, QStringLiteral("Welcome")}, mine, compost, theirs};
    EXPECT_EQ(model->chapterGenerator()->chapters(), merged);
    EXPECT_EQ(titles(model->transcriber()->segments()),
              (QStringList{QStringLiteral("hello"), QStringLiteral("world"), QStringLiteral("again")}));
    EXPECT_TRUE(model->hasUnsavedChanges());
    ASSERT_TRUE(model->changedNote().has_value());
    EXPECT_EQ(noted.count(), 1);
    EXPECT_TRUE(handed.isEmpty());

    // Lines edited here stay over the next record too.
    TallyloomSegments lines = model->transcriber()->segments();
    lines[0].text = QStringLiteral("hello there");
    model->setSegments(lines);
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}),
                                   {{intro.id, 0, QStringLiteral("Welcome")}, compost, theirs}, media);
    EXPECT_EQ(model->transcriber()->segments(), lines);
    EXPECT_EQ(model->chapterGenerator()->chapters(), merged) << "Tulips was deleted here already";

    model->saveRecord();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].chapters, merged);
    EXPECT_FALSE(handed[0].replaced);
    EXPECT_EQ(handed[0].edited, (QSet<QUuid>{intro.id, tulips.id, mine.id}));
    EXPECT_EQ(record()->chapters, merged);
    EXPECT_EQ(record()->segments, lines);
    EXPECT_FALSE(model->changedNote().has_value());

    // Saved: the next record is shown as it is, and nothing is said.
    TallyloomProcessingStore::save(lines, {compost}, media);
    EXPECT_EQ(model->chapterGenerator()->chapters(), TallyloomSegments{compost});
    EXPECT_FALSE(model->changedNote().has_value());
}

// The record of the file shown goes with its media to another name (the uncut original kept
// under a new name when the file is first cut): the open model saves its edits there, hands
// them back for that file and follows later writes of it; moves of other records change nothing.
TEST_F(ChapterModelTest, AnOpenModelFollowsItsRecordToWhereItWasMoved)
{
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), ViewsTest::segments({{0, "Intro"}}), media);
    auto model = makeModel(setup(media));
    model->start();
    model->setChapters(ViewsTest::segments({{0, "Mine"}}));

    TallyloomProcessingStore::save(ViewsTest::segments({{0, "other"}}), {}, copyOfTone(QStringLiteral("other.wav")));
    TallyloomProcessingStore::move(dir.filePath(QStringLiteral("other.wav")),
                                   copyOfTone(QStringLiteral("other.original.wav")));
    EXPECT_EQ(model->mediaPath(), media);

    const QString kept = copyOfTone(QStringLiteral("episode.original.wav"));
    TallyloomProcessingStore::move(media, kept);
    ASSERT_EQ(model->mediaPath(), kept);
    model->saveRecordIfChanged();
    ASSERT_TRUE(TallyloomProcessingStore::load(kept).has_value());
    EXPECT_EQ(titles(TallyloomProcessingStore::load(kept)->chapters), QStringList{QStringLiteral("Mine")});
    EXPECT_FALSE(TallyloomProcessingStore::load(media).has_value()) << "nothing is saved where the record was";
    EXPECT_EQ(savedPaths.value(savedPaths.size() - 1), kept);

    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), ViewsTest::segments({{0, "Theirs"}}), kept);
    EXPECT_EQ(titles(model->chapterGenerator()->chapters()), QStringList{QStringLiteral("Theirs")});
}

// A transcription the model runs of a file that has no record yet is still running when the file
// moves (its uncut original kept under a new name at the first cut): what it finds is stored
// where the file went, not under the old name, which now holds the cut copy.
TEST_F(ChapterModelTest, AModelStillTranscribingAFileWithoutARecordStoresItWhereTheFileMoved)
{
    engine.hold = true;
    auto model = makeModel(setup(media));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return model->transcriber()->isTranscribing(); }));
    const QString kept = copyOfTone(QStringLiteral("episode.original.wav"));
    TallyloomProcessingStore::move(media, kept);
    engine.hold = false;
    ASSERT_TRUE(spinUntil([&] { return saves.size() == 1; }));
    EXPECT_EQ(model->mediaPath(), kept);
    ASSERT_TRUE(TallyloomProcessingStore::load(kept).has_value());
    EXPECT_EQ(TallyloomProcessingStore::load(kept)->segments.size(), 2);
    EXPECT_FALSE(TallyloomProcessingStore::load(media).has_value());
    EXPECT_EQ(savedPaths.value(savedPaths.size() - 1), kept);
}

// The host answers after each save whether the file kept chapters of its own; the model says so
// until a later answer says the chapters went into the file.
TEST_F(ChapterModelTest, TheHostsAnswerThatTheFileKeepsItsChaptersIsShownUntilItChanges)
{
    TallyloomProcessingStore::save(ViewsTest::segments({{0, "hello"}}), ViewsTest::segments({{0, "Intro"}}), media);
    std::optional<bool> answer;
    auto s = setup(media);
    s.onSave = [&](const GeneratedChapters&, const QString&, GenerateChapterViewModel& shown) {
        if (answer) {
            shown.setFileKeepsItsChapters(*answer);
        }
    };
    auto model = makeModel(std::move(s));
    model->start();
    QSignalSpy changed(model.get(), &GenerateChapterViewModel::fileChaptersNoteChanged);
    EXPECT_FALSE(model->fileChaptersNote());

    answer = true;
    model->setChapters(ViewsTest::segments({{0, "Welcome"}}));
    model->saveRecord();
    ASSERT_TRUE(model->fileChaptersNote());
    EXPECT_TRUE(model->fileChaptersNote()->contains(QStringLiteral("not written into the episode's audio file")));
    EXPECT_TRUE(model->fileChaptersNote()->contains(QStringLiteral("Cuemark, the chapter editor")));
    model->saveRecord();
    EXPECT_EQ(changed.count(), 1);

    answer = false;
    model->saveRecord();
    EXPECT_FALSE(model->fileChaptersNote());
    EXPECT_EQ(changed.count(), 2);
}
