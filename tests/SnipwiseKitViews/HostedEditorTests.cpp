#include "CutEditorFixture.h"

#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/SegmentList.h"
#include "SnipwiseKit/Views/SegmentListModel.h"
#include "SnipwiseKit/Views/SnipwiseInspectorView.h"
#include "support/MediaFixtures.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>
#include <QTreeView>

using namespace Snipwise;

namespace {
const QString kChapterText = QStringLiteral("00:00 Intro\n00:20 Sponsor\n00:30 Main");
const QString kVideo = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
} // namespace

class HostedEditorTest : public CutEditorTest {
protected:
    void SetUp() override
    {
        CutEditorTest::SetUp();
        answerStatus = 200;
        answerBody = "[" + segmentJSON(QStringLiteral("ad-read"), QStringLiteral("sponsor"), 40, 45, 12) + "," +
                     segmentJSON(QStringLiteral("plug"), QStringLiteral("selfpromo"), 50, 55, 3) + "]";
        source = sponsoredMP3();
    }

    QModelIndex rowOf(const MainSnipwiseView& view, const QString& segmentID)
    {
        QAbstractItemModel* rows = view.segmentList()->listView()->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex index = rows->index(row, 0);
            if (index.data(SegmentListModel::IDRole).toString() == segmentID) {
                return index;
            }
        }
        return {};
    }

    QString source;
};

TEST_F(HostedEditorTest, SavingHandsTheHostTheCutFileAndTheRangesItCutAndRecordsThem)
{
    const SnipwiseRequest request{QUuid::createUuid(), QUrl::fromLocalFile(source), kChapterText, kVideo};
    QList<SnipwiseRequest> requests;
    MainSnipwiseView view(
        request,
        [&](const SnipwiseRequest& from, const QUrl& url, const TimeRanges& ranges) {
            requests.append(from);
            handed.append({url, ranges});
        },
        ports(), nullptr, std::make_unique<Brindle::FakePlatformPlayer>());
    view.show();
    AppModel& model = *view.model();
    ASSERT_TRUE(settled(model));
    EXPECT_EQ(model.status(), QStringLiteral("2 segments found."));
    ASSERT_EQ(model.segments().size(), 3);
    EXPECT_TRUE(model.segments()[0].isFromChapters);
    EXPECT_EQ(model.segments()[0].segment, (QList<double>{20, 30}));

    // Unticking the self-promotion row through the list, as a click would. The list takes the
    // fetched rows on a later turn of the event loop than the one that ended the fetch.
    QModelIndex plug;
    ASSERT_TRUE(BrindleTest::spinUntil(
        [&] {
            plug = rowOf(view, QStringLiteral("plug"));
            return plug.isValid();
        },
        60000));
    ASSERT_TRUE(view.segmentList()->listView()->model()->setData(plug, Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_TRUE(view.actionBar()->exportButton()->isEnabled());
    view.actionBar()->exportButton()->click();
    ASSERT_TRUE(settled(model));

    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(requests, QList<SnipwiseRequest>{request});
    const TimeRanges expected{{20, 30}, {40, 45}};
    EXPECT_EQ(handed[0].ranges, expected);
    const QString output = handed[0].url.toLocalFile();
    EXPECT_EQ(QFileInfo(output).absolutePath(), QFileInfo(source).absolutePath())
        << "the temporary file stays on the library's file system";
    EXPECT_EQ(QFileInfo(output).suffix(), QStringLiteral("mp3"));
    EXPECT_EQ(QFileInfo(output).completeBaseName().size(), 36);
    const double sourceDuration = TestSupport::ffprobeDuration(source);
    EXPECT_NEAR(TestSupport::ffprobeDuration(output), sourceDuration - 15, 0.15);

    const std::optional<SnipwiseRecord> record = SnipwiseStore::readRecord(source);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(cutRanges(record->segments), handed[0].ranges);
    EXPECT_FALSE(record->segments[2].isEnabled);
    EXPECT_EQ(model.status(), std::nullopt);
}

TEST_F(HostedEditorTest, AHostMayCloseTheEditorFromItsHandler)
{
    std::unique_ptr<MainSnipwiseView> view;
    view = std::make_unique<MainSnipwiseView>(
        SnipwiseRequest{QUuid::createUuid(), QUrl::fromLocalFile(source), kChapterText, std::nullopt},
        [&](const SnipwiseRequest&, const QUrl& url, const TimeRanges& ranges) {
            handed.append({url, ranges});
            view.reset();
        },
        ports(), nullptr, std::make_unique<Brindle::FakePlatformPlayer>());
    view->show();
    ASSERT_TRUE(settled(*view->model()));
    view->model()->startExport();
    ASSERT_TRUE(BrindleTest::spinUntil([&] { return !view; }, 60000));
    drainBackgroundWork();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(handed[0].url.toLocalFile())) << "the file handed over is the host's";
}

TEST_F(HostedEditorTest, ClosingWithoutSavingWritesNoRecord)
{
    {
        const auto view = openEditor(source, kChapterText, kVideo, true);
        ASSERT_TRUE(settled(*view->model()));
        view->model()->setAllSegments(false);
        view->close();
    }
    drainBackgroundWork();
    EXPECT_FALSE(QFileInfo::exists(SnipwiseStore::sidecarPath(source)));
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_EQ(filesBesides({QStringLiteral("talk.mp3")}), QStringList());
}

TEST_F(HostedEditorTest, AStoredRecordIsRestoredWithoutAsking)
{
    SnipwiseSegment kept{QStringLiteral("kept"), SponsorCategory::intro, {5, 8}, 4, false, false};
    SnipwiseStore::writeRecord(SnipwiseRecord{{kept}, {SponsorCategory::intro, SponsorCategory::hook}}, {source});

    const auto model = makeModel(true);
    model->setInput(kVideo);
    model->loadMedia(QUrl::fromLocalFile(source));
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->segments(), QList<SnipwiseSegment>{kept});
    EXPECT_EQ(model->enabledCategories(), (SponsorCategorySet{SponsorCategory::intro, SponsorCategory::hook}));
    EXPECT_TRUE(server.requests().isEmpty());

    // Without a record and without a link there is nothing to ask for either.
    const QString other = plainMP3(5, QStringLiteral("other.mp3"));
    const auto bare = makeModel(true);
    bare->loadMedia(QUrl::fromLocalFile(other));
    ASSERT_TRUE(settled(*bare));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(bare->segments().isEmpty());
}

// The person switched a segment off and saved, so the file keeps it. Load asks the database
// afresh: what it names is switched by the categories, the switched-off segment included, and a
// segment it no longer names goes. The saved record is not touched until the next Save, so the
// editor opened again shows the person's switches as they were saved.
TEST_F(HostedEditorTest, LoadSwitchesWhatTheDatabaseNamesByCategoryAndLeavesTheSavedSwitchesUntilSave)
{
    const SnipwiseSegment plug{QStringLiteral("plug"), SponsorCategory::selfpromo, {50, 55}, 3, false, false};
    const SnipwiseSegment read{QStringLiteral("ad-read"), SponsorCategory::sponsor, {40, 45}, 12, true, false};
    const SnipwiseSegment gone{QStringLiteral("gone"), SponsorCategory::filler, {5, 8}, 1, true, false};
    SnipwiseStore::writeRecord(SnipwiseRecord{{gone, read, plug}, SponsorCategories::defaultCategories()}, {source});
    QFile stored(SnipwiseStore::sidecarPath(source));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray saved = stored.readAll();
    stored.close();

    const auto model = makeModel(true);
    model->setInput(kVideo);
    const auto switches = [&model] {
        QStringList listed;
        for (const SnipwiseSegment& segment : model->segments()) {
            if (!segment.isFromChapters) {
                listed.append(segment.id + (segment.isEnabled ? QStringLiteral(" on") : QStringLiteral(" off")));
            }
        }
        return listed;
    };
    model->loadMedia(QUrl::fromLocalFile(source));
    ASSERT_TRUE(settled(*model));
    ASSERT_EQ(switches(), (QStringList{QStringLiteral("gone on"), QStringLiteral("ad-read on"),
                                       QStringLiteral("plug off")}))
        << "the record is restored";

    answerBody = "[" + segmentJSON(QStringLiteral("ad-read"), QStringLiteral("sponsor"), 40, 45, 12) + "," +
                 segmentJSON(QStringLiteral("plug"), QStringLiteral("selfpromo"), 50, 55, 3) + "," +
                 segmentJSON(QStringLiteral("nudge"), QStringLiteral("filler"), 20, 22, 1) + "]";
    model->startFetch();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status(), QStringLiteral("3 segments found."));
    EXPECT_EQ(switches(), (QStringList{QStringLiteral("nudge off"), QStringLiteral("ad-read on"),
                                       QStringLiteral("plug on")}));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), saved) << "Load wrote the record";
    stored.close();

    model->loadMedia(QUrl::fromLocalFile(source));
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(switches(), (QStringList{QStringLiteral("gone on"), QStringLiteral("ad-read on"),
                                       QStringLiteral("plug off")}))
        << "the file opened again shows the switches it was saved with";
}

// A host that cuts the editor's file for the first time keeps the uncut file, and the record
// just written beside it, under another name; the old name is the cut file from then on. The
// open editor goes on from the uncut file with that record, whether the host stored the cut
// while the export was still reporting or after it had ended.
TEST_F(HostedEditorTest, AnEditorWhoseRecordTheHostMovedToTheUncutFileGoesOnFromIt)
{
    for (const bool storedInsideHandler : {true, false}) {
        SCOPED_TRACE(storedInsideHandler ? "stored inside the handler" : "stored after the export");
        const QString media = sponsoredMP3(storedInsideHandler ? QStringLiteral("a.mp3") : QStringLiteral("b.mp3"));
        const QString kept = media + QStringLiteral(".uncut.mp3");
        const auto storeCut = [&](const QUrl& output) {
            ASSERT_TRUE(QFile::rename(media, kept));
            SnipwiseStore::moveRecord(media, kept);
            ASSERT_TRUE(QFile::rename(output.toLocalFile(), media));
        };
        MainSnipwiseView view(
            SnipwiseRequest{QUuid::createUuid(), QUrl::fromLocalFile(media), kChapterText, kVideo},
            [&](const SnipwiseRequest&, const QUrl& url, const TimeRanges& ranges) {
                handed.append({url, ranges});
                if (storedInsideHandler) {
                    storeCut(url);
                }
            },
            ports(), nullptr, std::make_unique<Brindle::FakePlatformPlayer>());
        view.show();
        AppModel& model = *view.model();
        ASSERT_TRUE(settled(model));
        handed.clear();
        model.startExport();
        ASSERT_TRUE(BrindleTest::spinUntil([&] { return !model.isExporting(); }, 60000));
        ASSERT_EQ(handed.size(), 1);
        if (!storedInsideHandler) {
            storeCut(handed[0].url);
        }

        ASSERT_TRUE(BrindleTest::spinUntil(
            [&] { return model.mediaURL() == QUrl::fromLocalFile(kept) && model.canExport(); }, 60000));
        EXPECT_NEAR(model.mediaDuration().value_or(0), TestSupport::ffprobeDuration(kept), 0.15);
        EXPECT_EQ(model.currentCutRanges(), handed[0].ranges);
    }
}

TEST_F(HostedEditorTest, EditsWaitWhileAnExportRunsAndASecondExportDoesNotStart)
{
    const auto model = makeModel(true);
    model->setInput(kVideo);
    model->setMediaURL(QUrl::fromLocalFile(source));
    model->setChapterText(kChapterText);
    model->loadInitialMedia();
    // The chapters' segments are there at once, but the load's end will derive them again.
    ASSERT_FALSE(model->currentCutRanges().isEmpty());
    EXPECT_FALSE(model->canExport());
    model->startExport();
    EXPECT_FALSE(model->isExporting());
    ASSERT_TRUE(settled(*model));
    const QList<SnipwiseSegment> before = model->segments();

    {
        // A short file is cut in a moment; with the pool busy the export is sure to still run
        // while the edits arrive.
        TestSupport::ThreadPoolHold busy;
        model->startExport();
        ASSERT_TRUE(model->isExporting());
        EXPECT_FALSE(model->canExport());
        EXPECT_FALSE(model->canFetch());
        model->setSegmentEnabled(QStringLiteral("plug"), false);
        model->setAllSegments(false);
        model->setCategory(SponsorCategory::sponsor, false);
        model->importChapters(QStringLiteral("0:00 Only\n0:10 Ad break"));
        model->startFetch();
        model->startExport();
        EXPECT_EQ(model->segments(), before);
    }
    ASSERT_TRUE(settled(*model));

    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].ranges, cutRanges(before));
    EXPECT_EQ(server.requests().size(), 1) << "only the load fetched";
    EXPECT_EQ(
        filesBesides({QStringLiteral("talk.mp3"), QStringLiteral("talk.mp3.snipwise.json"), handed[0].url.fileName()}),
        QStringList());
}

TEST_F(HostedEditorTest, AnEditorClosedDuringItsExportLeavesNoTemporaryFile)
{
    auto model = makeModel(true);
    model->setMediaURL(QUrl::fromLocalFile(source));
    model->setChapterText(kChapterText);
    model->loadInitialMedia();
    ASSERT_TRUE(settled(*model));
    {
        // Held on a busy pool, the export is sure to still run when the editor goes.
        TestSupport::ThreadPoolHold busy;
        model->startExport();
        ASSERT_TRUE(model->isExporting());
        model.reset();
    }
    drainBackgroundWork();

    EXPECT_TRUE(handed.isEmpty());
    EXPECT_EQ(filesBesides({QStringLiteral("talk.mp3")}), QStringList());
}

TEST_F(HostedEditorTest, AFailedExportReportsAndLeavesNothingBehind)
{
    const auto model = makeModel(true);
    model->loadMedia(QUrl::fromLocalFile(source));
    ASSERT_TRUE(settled(*model));
    model->setSegments({SnipwiseSegment{QStringLiteral("all"), SponsorCategory::sponsor, {0, 100}, 0, true, false}});
    model->startExport();
    ASSERT_TRUE(settled(*model));

    EXPECT_EQ(model->status(), QStringLiteral("Selected cuts remove the entire file."));
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_EQ(filesBesides({QStringLiteral("talk.mp3")}), QStringList());
}

// A video resumes only on a key frame (here every 5 s): a save of a cut at 12–17 s removes
// 12–20 s, says so, counts it in the totals and hands it over, so that the host knows what the
// video lacks; the record keeps the segment as asked, which is what the episode's sound loses.
TEST_F(HostedEditorTest, ASavedVideoCutHandsOverWhatLeftTheFileAndRecordsTheSegmentsAsAsked)
{
    const QString video = folder.filePath(QStringLiteral("tour.mp4"));
    ASSERT_EQ(TestSupport::makeVideoWithKeyFrames(video, 40, 125, false), QString());
    answerStatus = 404;
    const auto view = openEditor(video, QString(), std::nullopt, true);
    AppModel& model = *view->model();
    ASSERT_TRUE(settled(model));
    model.importChapters(QStringLiteral("0:00 Intro\n0:12 Sponsor\n0:17 Main"));
    ASSERT_TRUE(model.canExport());
    model.startExport();
    ASSERT_TRUE(settled(model));

    ASSERT_EQ(handed.size(), 1);
    ASSERT_EQ(handed[0].ranges.size(), 1);
    EXPECT_NEAR(handed[0].ranges[0].start, 12, 0.1);
    EXPECT_NEAR(handed[0].ranges[0].end, 20, 0.01);
    const std::optional<SnipwiseRecord> record = SnipwiseStore::readRecord(video);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(cutRanges(record->segments), (TimeRanges{{12, 17}}));
    EXPECT_EQ(model.currentCutRanges(), (TimeRanges{{12, 17}})) << "the rows stay as asked";
    EXPECT_NEAR(model.totalCutDuration(), handed[0].ranges[0].end - handed[0].ranges[0].start, 0.001)
        << "the totals count what left the file";
    EXPECT_EQ(model.status(), QStringLiteral("Also removed 11.96–12.00 s so that the video stops before the cut on a "
                                             "frame that needs nothing of the part cut out. Also removed 17.0–20.0 s "
                                             "so that the video resumes on a key frame."));
}

// At the size the window asks to open at, the inspector column shows every category name and
// the chapter list whole, not cut off at the window's edge.
TEST_F(HostedEditorTest, TheInspectorColumnShowsItsCategoriesAndChaptersWholeAtTheSizeTheWindowAsksFor)
{
    const SnipwiseRequest request{QUuid::createUuid(), QUrl::fromLocalFile(source), kChapterText, kVideo};
    MainSnipwiseView view(request, [](const SnipwiseRequest&, const QUrl&, const TimeRanges&) {}, ports(), nullptr,
                          std::make_unique<Brindle::FakePlatformPlayer>());
    view.show();
    ASSERT_TRUE(settled(*view.model()));
    // The size it asks to open at, which a desktop with room gives it (the test screen is narrower
    // than a desktop's, and would squeeze the window to its minimum).
    view.resize(view.sizeHint());
    QCoreApplication::processEvents();
    const QWidget* viewport = view.inspector()->viewport();
    QList<QWidget*> shown;
    for (QCheckBox* box : view.inspector()->findChildren<QCheckBox*>()) {
        if (box->property("category").isValid()) {
            shown.append(box);
        }
    }
    ASSERT_EQ(shown.size(), 9);
    shown.append(view.inspector()->findChild<QTreeView*>());
    ASSERT_NE(shown.last(), nullptr);
    for (const QWidget* widget : shown) {
        const QString text = widget->property("text").toString();
        const std::string name = text.isEmpty() ? "the chapter list" : text.toStdString();
        const QRect area(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        EXPECT_LE(area.right(), viewport->rect().right())
            << name << " runs past the column's edge at " << view.width() << "x" << view.height();
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << name << " is cut short";
    }
}
