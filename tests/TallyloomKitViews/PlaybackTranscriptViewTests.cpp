#include "Platform/Widgets/ContentUnavailableView.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "TallyloomKit/Views/SearchableSegmentList.h"
#include "TallyloomKit/Views/SegmentListModel.h"

#include "ViewsTestSupport.h"

#include <QProgressBar>

#include <gtest/gtest.h>

using namespace Tallyloom;
using ViewsTest::segments;
using ViewsTest::spinUntil;

namespace {

QList<double> starts(const TallyloomSegments& list)
{
    QList<double> result;
    for (const TallyloomSegment& segment : list) {
        result.append(segment.start);
    }
    return result;
}

QStringList titles(const TallyloomSegments& list)
{
    QStringList result;
    for (const TallyloomSegment& segment : list) {
        result.append(segment.text);
    }
    return result;
}

struct PlaybackTranscriptTest : ViewsTest::ChapterModelTest {
    Brindle::MediaPlayer player{std::make_unique<Brindle::FakePlatformPlayer>()};

    std::unique_ptr<PlaybackTranscriptView> view(QPointer<Transcriber> running, QList<CutRange> cuts,
                                                 std::optional<double> uncutEnd = std::nullopt)
    {
        auto made = std::make_unique<PlaybackTranscriptView>(media, &player, running, cuts, uncutEnd, clipboard);
        made->show();
        return made;
    }
};

} // namespace

TEST_F(PlaybackTranscriptTest, TheStoredTranscriptIsRetimedOntoTheCutFile)
{
    TallyloomProcessingStore::save(segments({{0, "a"}, {30, "b"}, {65, "c"}, {100, "d"}}), segments({{0, "Intro"}}), media);
    const struct {
        QList<CutRange> cuts;
        std::optional<double> uncutEnd;
        QList<double> expected;
    } cases[] = {
        {{{20, 40}}, 150, {0, 20, 45, 80}}, // "b" goes on after the cut
        {{{25, 65}}, 150, {0, 25, 60}},     // "b" lies wholly in the cut
        {{}, 150, {0, 30, 65, 100}},
        {{{0, 30}}, 150, {0, 35, 70}},
        {{{10, 20}, {50, 55}}, 150, {0, 20, 50, 85}},
        {{{90, 110}}, 150, {0, 30, 65, 90}}, // the last line, "d", goes on after the cut
        {{{90, 150}}, 150, {0, 30, 65}},     // "d" lies in the cut that ends the media
        {{{90, 110}}, std::nullopt, {0, 30, 65}}, // without the media's end, "d" may end in the cut
    };
    for (const auto& c : cases) {
        auto shown = view(nullptr, c.cuts, c.uncutEnd);
        EXPECT_EQ(starts(shown->model()->transcriber()->segments()), c.expected);
        EXPECT_FALSE(shown->noTranscript()->isVisible());
        EXPECT_FALSE(shown->progressBar()->isVisible());
        EXPECT_TRUE(shown->model()->chapterGenerator()->chapters().isEmpty()) << "the record's chapters are not shown";
    }
    // The view never writes the record, even after a row edit.
    auto shown = view(nullptr, {{20, 40}});
    auto* list = shown->list()->listModel();
    list->setData(list->index(0), QStringLiteral("edited"));
    shown->model()->saveRecordIfChanged();
    shown.reset();
    EXPECT_EQ(record()->segments[0].text, QStringLiteral("a"));
    EXPECT_TRUE(saves.isEmpty());
}

TEST_F(PlaybackTranscriptTest, WithoutARecordItSaysSoUnlessATranscriptionRuns)
{
    auto empty = view(nullptr, {});
    EXPECT_TRUE(empty->noTranscript()->isVisible());
    EXPECT_EQ(empty->noTranscript()->title(), QStringLiteral("No Transcript"));

    auto running = std::make_unique<Transcriber>(&engine);
    engine.hold = true;
    auto run = running->transcribe(media, QStringLiteral("en-US"));
    auto live = view(running.get(), {{0.05, 0.5}});
    EXPECT_FALSE(live->noTranscript()->isVisible());
    EXPECT_TRUE(live->progressBar()->isVisible());
    engine.hold = false;
    TestSupport::await(std::move(run));
    // The lines follow the running transcription, re-timed: the first one lies in the cut.
    ASSERT_TRUE(spinUntil([&] { return live->model()->transcriber()->segments().size() == 1; }));
    EXPECT_EQ(live->model()->transcriber()->segments()[0].text, QStringLiteral("our sponsor today"));
    EXPECT_DOUBLE_EQ(live->model()->transcriber()->segments()[0].start, 0.05);
    EXPECT_FALSE(live->progressBar()->isVisible());
    // When the application lets go of its transcriber the last lines stay.
    running.reset();
    EXPECT_EQ(live->model()->transcriber()->segments().size(), 1);
    EXPECT_FALSE(live->noTranscript()->isVisible());
    EXPECT_EQ(engine.sessions, 1) << "the view never transcribes";
}

// A shown tab follows the record of its file when another window or step stores new lines, re-timed
// onto the cut file; a record of another file, or a transcription under way, leaves it as it is.
TEST_F(PlaybackTranscriptTest, AShownTabFollowsTheLinesAnotherWindowStoresForItsFile)
{
    TallyloomProcessingStore::save(segments({{0, "a"}, {30, "b"}}), {}, media);
    auto shown = view(nullptr, {{10, 20}}, 60);
    ASSERT_EQ(titles(shown->model()->transcriber()->segments()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    TallyloomProcessingStore::save(segments({{0, "a"}, {30, "b corrected"}, {40, "c"}}), {}, media);
    ASSERT_TRUE(spinUntil([&] { return shown->model()->transcriber()->segments().size() == 3; }));
    EXPECT_EQ(titles(shown->model()->transcriber()->segments()),
              (QStringList{QStringLiteral("a"), QStringLiteral("b corrected"), QStringLiteral("c")}));
    EXPECT_EQ(starts(shown->model()->transcriber()->segments()), (QList<double>{0, 20, 30}));

    TallyloomProcessingStore::save(segments({{0, "other"}}), {}, copyOfTone(QStringLiteral("other.wav")));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->model()->transcriber()->segments().size(), 3);

    auto running = std::make_unique<Transcriber>(&engine);
    auto live = view(running.get(), {});
    TallyloomProcessingStore::save(segments({{0, "stored meanwhile"}}), {}, media);
    QCoreApplication::processEvents();
    EXPECT_TRUE(live->model()->transcriber()->segments().isEmpty()) << "a running transcription's lines are shown";
    EXPECT_TRUE(spinUntil([&] { return shown->model()->transcriber()->segments().size() == 1; }));
}
