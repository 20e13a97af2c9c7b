// The road of a person's own speech recording: imported, transcribed and given chapters by the
// processing, cut in the cut editor, its chapters edited in the chapter editor and in the
// transcript window, and cut again. At the end the transcript, the chapters of the served file
// and the served description say the same as the audio.
#include "RoadFixture.h"

#include "CuemarkKit/ChapterImage.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "TallyloomKit/Transcriber.h"
#include "TallyloomKit/Views/ChaptersView.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/MainChapterGeneratorView.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Wavelore;
using RoadFixture::RoadTest;
using RoadFixture::chapterLines;
using RoadFixture::toneMp3;

namespace {

using Chapters = QList<QPair<double, QString>>;

// What ffprobe reads of a file's chapters: (start seconds, title).
Chapters ffprobeChapters(const QString& path)
{
    const auto result = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                                    QStringLiteral("-of"), QStringLiteral("json"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    Chapters chapters;
    for (const QJsonValue& chapter :
         QJsonDocument::fromJson(result.standardOutput).object()[QStringLiteral("chapters")].toArray()) {
        chapters.append({chapter[QStringLiteral("start_time")].toString().toDouble(),
                         chapter[QStringLiteral("tags")][QStringLiteral("title")].toString()});
    }
    return chapters;
}

// "start title" items, for readable comparisons.
std::string listed(const Chapters& chapters)
{
    QStringList lines;
    for (const auto& [start, title] : chapters) {
        lines.append(QStringLiteral("%1 %2").arg(start).arg(title));
    }
    return lines.join(QStringLiteral("; ")).toStdString();
}

} // namespace

// A minute of speech: the recogniser hears six lines, two of them sponsor reads that the person
// cuts (10–20 s, then also 45–50 s); the chapter service gives three chapters.
class RoadSpeech : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        preferences.setHasCompletedOnboarding(true);
        preferences.setGenerateChaptersEnabled(true);
        speech.script = {{QStringLiteral("welcome to the garden show"), 0, 4},
                         {QStringLiteral("a word from our sponsor"), 11, 18},
                         {QStringLiteral("now the roses"), 20, 26},
                         {QStringLiteral("and then the tulips"), 40, 44},
                         {QStringLiteral("one more sponsor"), 46, 49},
                         {QStringLiteral("goodbye"), 50, 55}};
        chapterReply =
            R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"},{\"timestamp\":\"00:20\",\"title\":\"Roses\"},{\"timestamp\":\"00:40\",\"title\":\"Tulips\"}]}"}]}}]})";
    }

    // Imports the recording through the file chooser and waits for its processing to end, with
    // the episode shown in the pane.
    void importSpeech()
    {
        startProgram();
        importThroughFileChooser({toneMp3(60, 330)});
        ASSERT_FALSE(episodes().empty());
        Episode* episode = episodes().front();
        id = episode->id();
        ASSERT_TRUE(runUntil([&] { return processor().activeProcessingCount() == 0 && !processor().isProcessing(id); }));
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
        ASSERT_EQ(listed(ffprobeChapters(audioPath())),
                  listed({{0, QStringLiteral("Welcome")}, {20, QStringLiteral("Roses")}, {40, QStringLiteral("Tulips")}}))
            << "the processing embedded the generated chapters";
    }

    EpisodeProcessor& processor() const { return program->processor(); }
    EpisodeDetailView& pane() const { return mainWindow()->episodePane(); }
    QString audioPath() { return app().mediaURL(*context().object<Episode>(id), MediaKind::audio)->toLocalFile(); }

    // Closes a window as a person does and lets it go as the program's event loop does, so the
    // next opening from the pane makes a fresh one.
    static void closeWindow(QWidget& window)
    {
        const QPointer<QWidget> open(&window);
        ASSERT_TRUE(TestSupport::closeByUser(window));
        ASSERT_TRUE(runUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return open.isNull();
        }));
    }

    // Opens the cut editor from the pane and waits until it has loaded its file.
    void openCutEditor(Snipwise::MainSnipwiseView*& editor)
    {
        QPushButton* cutButton = pane().toolButton(kCutEditorWindowID);
        ASSERT_NE(cutButton, nullptr);
        cutButton->click();
        ASSERT_TRUE(runUntil([&] {
            editor = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* view = qobject_cast<Snipwise::MainSnipwiseView*>(window); view && view->isVisible()) {
                    editor = view;
                }
            }
            return editor && editor->model()->mediaDuration() && !editor->model()->isFetching();
        }));
    }

    // Lists chapters whose "Sponsor" ones are to go in the open cut editor, saves, and waits
    // until the episode has taken the cut file.
    void saveInCutEditor(Snipwise::MainSnipwiseView& editor, const QString& chapterList)
    {
        const int revision = processor().mediaRevision(id);
        Snipwise::AppModel& model = *editor.model();
        model.importChapters(chapterList);
        ASSERT_TRUE(model.canExport());
        editor.actionBar()->exportButton()->click();
        // The store and everything after it runs under the episode's guard.
        ASSERT_TRUE(runUntil([&] {
            return !model.isExporting() && processor().mediaRevision(id) > revision && !processor().isProcessing(id);
        }));
    }

    // Opens the cut editor from the pane, saves the cuts of the chapter list, and closes it.
    void cutInCutEditor(const QString& chapterList)
    {
        Snipwise::MainSnipwiseView* editor = nullptr;
        ASSERT_NO_FATAL_FAILURE(openCutEditor(editor));
        ASSERT_NO_FATAL_FAILURE(saveInCutEditor(*editor, chapterList));
        ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));
    }

    // Renames a chapter in the chapter editor opened from the pane and saves.
    void renameInChapterEditor(int row, const QString& title)
    {
        ASSERT_NO_FATAL_FAILURE(editInChapterEditor([&](Cuemark::ChapterListModel& rows) {
            ASSERT_GT(rows.rowCount(), row);
            ASSERT_TRUE(rows.setData(rows.index(row, Cuemark::ChapterListModel::TitleColumn), title));
        }));
    }

    // Changes the chapters in the chapter editor opened from the pane, saves, and closes it.
    void editInChapterEditor(const std::function<void(Cuemark::ChapterListModel&)>& edit)
    {
        const QString audio = audioPath();
        QTest::mouseClick(pane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audio);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(runUntil([&] { return editor->isLoaded(); }));
        ASSERT_NO_FATAL_FAILURE(edit(*editor->editor()->chapterList()->listModel()));
        bool saved = false;
        QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
        editor->saveAction()->trigger();
        ASSERT_TRUE(runUntil([&] { return saved; }));
        ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));
    }

    // Opens the transcript window from the pane (or raises the open one).
    Tallyloom::MainChapterGeneratorView* openTranscriptWindow()
    {
        QTest::mouseClick(pane().toolButton(kTranscriptWindowID), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
        return qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    }

    // Renames a chapter in the open transcript window, saves, and waits until the episode's
    // file carries the new name and the hand-back has let go of the episode.
    void renameInTranscriptWindow(Tallyloom::MainChapterGeneratorView& tool, int row, const QString& title)
    {
        Tallyloom::TallyloomSegments chapters = tool.model()->chapterGenerator()->chapters();
        ASSERT_GT(chapters.size(), row);
        chapters[row].text = title;
        tool.model()->setChapters(chapters);
        tool.model()->saveRecord();
        ASSERT_TRUE(runUntil([&] { return ChapterEmbedding::readChapterTextNow(audioPath()).contains(title); }))
            << ChapterEmbedding::readChapterTextNow(audioPath()).toStdString();
        ASSERT_TRUE(runUntil([&] { return !processor().isProcessing(id); }));
        EXPECT_FALSE(tool.chaptersView()->fileChaptersNote()->isVisible());
    }

    // The chapters of the transcript record the processing keeps for the episode.
    QStringList recordedChapterTitles()
    {
        const Episode* episode = context().object<Episode>(id);
        const std::optional<QString> source = processor().processingSourcePath(*episode, MediaKind::video);
        const auto record = source ? Tallyloom::TallyloomProcessingStore::load(*source) : std::nullopt;
        QStringList titles;
        for (const Tallyloom::TallyloomSegment& chapter : record ? record->chapters : Tallyloom::TallyloomSegments{}) {
            titles.append(chapter.text);
        }
        return titles;
    }

    // The served enclosure as a podcast app downloads it.
    QString downloadedEnclosure(const RoadFixture::ServedItem& item)
    {
        const QString path = work.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp3"));
        // The served address names the computer on the network; this one is reached on loopback.
        QUrl url(item.enclosureURL);
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(app().server().port());
        const auto curl = ImportFixture::runWhileServing(
            QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                     QStringLiteral("-o"), path, url.toString(QUrl::FullyEncoded)});
        EXPECT_EQ(curl.exitCode, 0) << curl.standardError.toStdString();
        return path;
    }

    // Saves both sponsor reads as cuts (10–20 s and 45–50 s) in the cut editor and downloads the
    // served file once the feed serves the 45 s that remain.
    void cutBothSponsorReadsAndDownload(RoadFixture::ServedItem& item, QString& enclosure)
    {
        ASSERT_NO_FATAL_FAILURE(
            cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:45 Sponsor\n0:50 Goodbye")));
        const Episode* episode = context().object<Episode>(id);
        const QList<RoadFixture::ServedItem> items =
            servedItems(servedFeedOnce(*episode->feed(), [](const QList<RoadFixture::ServedItem>& served) {
                return served.size() == 1 && served.front().duration == QStringLiteral("45");
            }));
        ASSERT_EQ(items.size(), 1);
        item = items.front();
        enclosure = downloadedEnclosure(item);
    }

    QTemporaryDir work;
    QUuid id;
};

// Chapters renamed in the chapter editor keep their new name through a later cut-editor save:
// the served file carries the new name at the place the chapter has on the new cut timeline.
TEST_F(RoadSpeech, AChapterRenamedInTheChapterEditorKeepsItsNameThroughALaterCut)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    ASSERT_EQ(listed(ffprobeChapters(audioPath())),
              listed({{0, QStringLiteral("Welcome")}, {10, QStringLiteral("Roses")}, {30, QStringLiteral("Tulips")}}))
        << "the first cut moved the generated chapters";

    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(1, QStringLiteral("Climbing roses")));
    EXPECT_TRUE(runUntil([&] { return recordedChapterTitles().contains(QStringLiteral("Climbing roses")); }))
        << "the record the later steps embed from takes the rename";

    ASSERT_NO_FATAL_FAILURE(
        cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:45 Sponsor\n0:50 Goodbye")));
    const Episode* episode = context().object<Episode>(id);
    const QList<RoadFixture::ServedItem> items = servedItems(servedFeed(*episode->feed()));
    ASSERT_EQ(items.size(), 1);
    const Chapters served = ffprobeChapters(downloadedEnclosure(items.front()));
    EXPECT_EQ(listed(served), listed({{0, QStringLiteral("Welcome")},
                                      {10, QStringLiteral("Climbing roses")},
                                      {30, QStringLiteral("Tulips")}}));
}

// Chapters the processing generated, and those an earlier save of the transcript window wrote,
// are the program's own writing, not chapters the file came with: every later save from the
// window, from the same window or one opened again after a cut, goes into the file, and the
// window never says the file keeps chapters of its own.
TEST_F(RoadSpeech, EveryChapterSaveOfTheTranscriptWindowReachesAFileWhoseChaptersTheProgramWrote)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    Tallyloom::MainChapterGeneratorView* tool = openTranscriptWindow();
    ASSERT_NE(tool, nullptr);
    ASSERT_NO_FATAL_FAILURE(renameInTranscriptWindow(*tool, 1, QStringLiteral("Climbing roses")));
    ASSERT_NO_FATAL_FAILURE(renameInTranscriptWindow(*tool, 2, QStringLiteral("Spring bulbs")));
    EXPECT_EQ(listed(ffprobeChapters(audioPath())), listed({{0, QStringLiteral("Welcome")},
                                                            {20, QStringLiteral("Climbing roses")},
                                                            {40, QStringLiteral("Spring bulbs")}}));
    ASSERT_NO_FATAL_FAILURE(closeWindow(*tool));

    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    tool = openTranscriptWindow();
    ASSERT_NE(tool, nullptr);
    ASSERT_NO_FATAL_FAILURE(renameInTranscriptWindow(*tool, 0, QStringLiteral("Hello")));
    EXPECT_EQ(listed(ffprobeChapters(audioPath())), listed({{0, QStringLiteral("Hello")},
                                                            {10, QStringLiteral("Climbing roses")},
                                                            {30, QStringLiteral("Spring bulbs")}}));
    EXPECT_FALSE(context().object<Episode>(id)->hasOriginalChapters());
    ASSERT_NO_FATAL_FAILURE(closeWindow(*tool));
}

// The whole road; each editor's change survives the ones after it, and nothing said inside a
// cut is left in the transcript, the chapters or the description.
TEST_F(RoadSpeech, TheTranscriptChaptersAndDescriptionAgreeWithTheAudioAtTheEndOfTheProcessingRoad)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(1, QStringLiteral("Climbing roses")));
    ASSERT_TRUE(runUntil([&] { return recordedChapterTitles().contains(QStringLiteral("Climbing roses")); }));

    // The transcript window shows the chapters as the chapter editor left them; a chapter
    // renamed there goes into the file at once, over the generated chapters it carries.
    QTest::mouseClick(pane().toolButton(kTranscriptWindowID), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return program->windows().window(kTranscriptWindowID, id) != nullptr; }));
    auto* tool = qobject_cast<Tallyloom::MainChapterGeneratorView*>(program->windows().window(kTranscriptWindowID, id));
    ASSERT_NE(tool, nullptr);
    Tallyloom::TallyloomSegments chapters = tool->model()->chapterGenerator()->chapters();
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[1].text, QStringLiteral("Climbing roses"));
    chapters[2].text = QStringLiteral("Spring bulbs");
    tool->model()->setChapters(chapters);
    tool->model()->saveRecord();
    ASSERT_TRUE(runUntil([&] {
        return ChapterEmbedding::readChapterTextNow(audioPath()).contains(QStringLiteral("Spring bulbs"));
    }));
    ASSERT_TRUE(runUntil([&] { return !processor().isProcessing(id); }));
    EXPECT_EQ(listed(ffprobeChapters(audioPath())), listed({{0, QStringLiteral("Welcome")},
                                                            {10, QStringLiteral("Climbing roses")},
                                                            {30, QStringLiteral("Spring bulbs")}}));
    EXPECT_FALSE(tool->chaptersView()->fileChaptersNote()->isVisible());
    ASSERT_NO_FATAL_FAILURE(closeWindow(*tool));

    RoadFixture::ServedItem item;
    QString enclosure;
    ASSERT_NO_FATAL_FAILURE(cutBothSponsorReadsAndDownload(item, enclosure));

    // Both cuts left the audio: 45 s remain.
    const double duration = TestSupport::ffprobeDuration(enclosure);
    EXPECT_NEAR(duration, 45, 0.2);

    // The served file's chapters: every name as edited last, each where its passage now starts.
    const Chapters served = ffprobeChapters(enclosure);
    EXPECT_EQ(listed(served), listed({{0, QStringLiteral("Welcome")},
                                      {10, QStringLiteral("Climbing roses")},
                                      {30, QStringLiteral("Spring bulbs")}}));
    for (const auto& [start, title] : served) {
        EXPECT_LT(start, duration) << title.toStdString();
    }

    // The transcript the pane shows: the sponsor reads are gone, the rest where it is heard now.
    pane().setSection(EpisodeDetailView::Section::transcript);
    settle();
    ASSERT_NE(pane().transcriptView(), nullptr);
    Chapters lines;
    ASSERT_TRUE(runUntil([&] {
        lines.clear();
        for (const Tallyloom::TallyloomSegment& line : pane().transcriptView()->model()->transcriber()->segments()) {
            lines.append({line.start, line.text});
        }
        return !lines.isEmpty();
    }));
    EXPECT_EQ(listed(lines), listed({{0, QStringLiteral("welcome to the garden show")},
                                     {10, QStringLiteral("now the roses")},
                                     {30, QStringLiteral("and then the tulips")},
                                     {35, QStringLiteral("goodbye")}}));
    for (const auto& [start, text] : lines) {
        EXPECT_LT(start, duration) << text.toStdString();
    }

    // The served description lists no chapter the file does not carry.
    const QStringList described = chapterLines(item.description);
    QStringList carried;
    for (const auto& [start, title] : served) {
        carried.append(QStringLiteral("%1:%2 %3")
                           .arg(int(start) / 60, 2, 10, QLatin1Char('0'))
                           .arg(int(start) % 60, 2, 10, QLatin1Char('0'))
                           .arg(title));
    }
    for (const QString& line : described) {
        EXPECT_TRUE(carried.contains(line)) << line.toStdString() << " in " << item.description.toStdString();
    }
}

// Every generated chapter deleted in the chapter editor stays deleted through a later cut: the
// record keeps none to embed again, and the cut, made from the kept original that got the
// generated chapters before its first cut, brings none along.
TEST_F(RoadSpeech, ChaptersAllDeletedInTheChapterEditorStayDeletedThroughALaterCut)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    ASSERT_FALSE(ChapterEmbedding::readChapterTextNow(keptOriginalPath(audioPath())).isEmpty())
        << "the kept original carries the chapters generated before the first cut";

    ASSERT_NO_FATAL_FAILURE(editInChapterEditor([](Cuemark::ChapterListModel& rows) {
        ASSERT_EQ(rows.rowCount(), 3);
        rows.deleteRows({0, 1, 2});
        ASSERT_EQ(rows.rowCount(), 0);
    }));
    ASSERT_TRUE(ChapterEmbedding::readChapterTextNow(audioPath()).isEmpty());
    EXPECT_TRUE(runUntil([&] { return recordedChapterTitles().isEmpty(); }));
    // The kept original lets go of them under the episode's guard.
    EXPECT_TRUE(runUntil([&] {
        return ChapterEmbedding::readChapterTextNow(keptOriginalPath(audioPath())).isEmpty() &&
               !processor().isProcessing(id);
    }));

    RoadFixture::ServedItem item;
    QString enclosure;
    ASSERT_NO_FATAL_FAILURE(cutBothSponsorReadsAndDownload(item, enclosure));
    EXPECT_NEAR(TestSupport::ffprobeDuration(enclosure), 45, 0.2) << "the later cut was made";
    EXPECT_EQ(listed(ffprobeChapters(enclosure)), "");
    EXPECT_FALSE(context().object<Episode>(id)->hasOriginalChapters());
}

// A picture given to a generated chapter in the chapter editor after the first cut stays with
// that chapter through a later cut, although the cut is made from the kept original, which
// never had it.
TEST_F(RoadSpeech, AChapterPictureSetInTheChapterEditorStaysThroughALaterCut)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    QImage rose(64, 48, QImage::Format_RGB32);
    rose.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && rose.save(&buffer, "PNG"));
    const std::optional<Cuemark::ChapterImage> picture = Cuemark::makeChapterImage(png);
    ASSERT_TRUE(picture.has_value());
    ASSERT_NO_FATAL_FAILURE(editInChapterEditor([&](Cuemark::ChapterListModel& rows) {
        const std::optional<QUuid> roses = rows.chapterIdAt(1);
        ASSERT_TRUE(roses.has_value());
        rows.addImageToChapter(*roses, *picture);
    }));
    // Each chapter's title and whether it has a picture of its own, as mutagen reads them.
    const auto pictured = [](const QString& path) {
        const auto judged = TestSupport::runProcess(
            TestSupport::python3(),
            {TestSupport::sourceDir() + QStringLiteral("/tests/CuemarkKit/id3_judge.py"), QStringLiteral("mutagen-read"), path});
        EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
        QStringList found;
        for (const QJsonValue& chapter :
             QJsonDocument::fromJson(judged.standardOutput).object()[QStringLiteral("chapters")].toArray()) {
            const QJsonArray pictures = chapter[QStringLiteral("pictures")].toArray();
            const bool hasPicture = !pictures.isEmpty() && pictures[0][QStringLiteral("size")].toInt() > 0;
            found.append(chapter[QStringLiteral("title")].toString() +
                         (hasPicture ? QStringLiteral(" pictured") : QStringLiteral(" plain")));
        }
        return found.join(QStringLiteral("; ")).toStdString();
    };
    const std::string saved = pictured(audioPath());
    ASSERT_EQ(saved, "Welcome plain; Roses pictured; Tulips plain");

    RoadFixture::ServedItem item;
    QString enclosure;
    ASSERT_NO_FATAL_FAILURE(cutBothSponsorReadsAndDownload(item, enclosure));
    EXPECT_EQ(pictured(enclosure), saved);
    EXPECT_EQ(listed(ffprobeChapters(enclosure)),
              listed({{0, QStringLiteral("Welcome")}, {10, QStringLiteral("Roses")}, {30, QStringLiteral("Tulips")}}));
}

// "Process Again" after the first cut reads the kept original, which got the generated chapters
// before it was cut: they stay generated chapters, so a later cut still embeds the edited ones.
TEST_F(RoadSpeech, ProcessingAgainAfterACutLeavesGeneratedChaptersGeneratedAndTheirEditsInPlace)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(1, QStringLiteral("Climbing roses")));
    ASSERT_TRUE(runUntil([&] { return recordedChapterTitles().contains(QStringLiteral("Climbing roses")); }));

    // Process Again, the run the pane's command starts, awaited to its end.
    TestSupport::await(processor().processEpisode(id));
    EXPECT_FALSE(context().object<Episode>(id)->hasOriginalChapters());

    ASSERT_NO_FATAL_FAILURE(
        cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:45 Sponsor\n0:50 Goodbye")));
    EXPECT_EQ(listed(ffprobeChapters(audioPath())), listed({{0, QStringLiteral("Welcome")},
                                                            {10, QStringLiteral("Climbing roses")},
                                                            {30, QStringLiteral("Tulips")}}));
}

// A cut editor left open after its first save goes on from the uncut original with the cuts it
// recorded there, as one opened afresh would: its second save cuts the original, not the file
// the first save made, and its record stays beside the original.
TEST_F(RoadSpeech, ACutEditorLeftOpenMakesItsSecondSaveFromTheUncutOriginal)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    const QString media = audioPath();
    const QString kept = keptOriginalPath(media);
    Snipwise::MainSnipwiseView* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(openCutEditor(editor));
    const QPointer<Snipwise::MainSnipwiseView> open(editor);
    ASSERT_NO_FATAL_FAILURE(
        saveInCutEditor(*editor, QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));

    ASSERT_FALSE(open.isNull());
    Snipwise::AppModel& model = *editor->model();
    EXPECT_TRUE(runUntil([&] { return model.mediaURL() == QUrl::fromLocalFile(kept) && model.canExport(); }));
    EXPECT_NEAR(model.mediaDuration().value_or(0), 60, 0.2) << "the editor shows the uncut minute";
    EXPECT_EQ(model.currentCutRanges(), (Snipwise::TimeRanges{{10, 20}})) << "with the cut it recorded";

    ASSERT_NO_FATAL_FAILURE(saveInCutEditor(
        *editor, QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips\n0:45 Sponsor\n0:50 Goodbye")));
    ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));

    // Both cuts of the second save, applied to the uncut minute: 45 s remain.
    const Episode* episode = context().object<Episode>(id);
    const QList<RoadFixture::ServedItem> items =
        servedItems(servedFeedOnce(*episode->feed(), [](const QList<RoadFixture::ServedItem>& served) {
            return served.size() == 1 && served.front().duration == QStringLiteral("45");
        }));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front().duration, QStringLiteral("45"));
    const QString enclosure = downloadedEnclosure(items.front());
    EXPECT_NEAR(TestSupport::ffprobeDuration(enclosure), 45, 0.2);
    EXPECT_EQ(listed(ffprobeChapters(enclosure)),
              listed({{0, QStringLiteral("Welcome")}, {10, QStringLiteral("Roses")}, {30, QStringLiteral("Tulips")}}));

    // The record of what was cut lies beside the original only.
    EXPECT_EQ(Snipwise::SnipwiseStore::loadCutRanges(kept), (Snipwise::TimeRanges{{10, 20}, {45, 50}}));
    EXPECT_FALSE(Snipwise::SnipwiseStore::readRecord(media).has_value());
}

// A recording that another program tagged (version 2.4 frames, UTF-8 text) and whose generated
// chapters name a sponsor (10–20 s): the processing writes the chapters into the file and cuts
// the sponsor away. A podcast app gets a file that starts with the recording's sound and plays
// the 50 s that were kept, with true gapless fields and a valid version 2.3 tag, and so it
// stays when the chapter editor writes the tag again.
TEST_F(RoadSpeech, AProcessingCutServesAnMP3ThatStartsWithItsSoundAndPlaysWhatWasKept)
{
    chapterReply =
        R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"},{\"timestamp\":\"00:10\",\"title\":\"Sponsor\"},{\"timestamp\":\"00:20\",\"title\":\"Roses\"},{\"timestamp\":\"00:40\",\"title\":\"Tulips\"}]}"}]}}]})";
    const QString source = work.filePath(QStringLiteral("Garden Show.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(60, 330), source));
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
    const TestSupport::ProcessResult tagged = TestSupport::runProcess(
        TestSupport::python3(), {TestSupport::id3JudgeScript(), QStringLiteral("mutagen-write-v24-only"), source});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.standardError.toStdString();
    const TestSupport::DecodedAudio recorded = TestSupport::decodedAudio(source);
    ASSERT_GT(recorded.startTime, 0) << "the recording states its encoder's delay";

    startProgram();
    importThroughFileChooser({source});
    ASSERT_FALSE(episodes().empty());
    id = episodes().front()->id();
    ASSERT_TRUE(runUntil([&] {
        return processor().hasKeptOriginal(*context().object<Episode>(id)) &&
               processor().activeProcessingCount() == 0 && !processor().isProcessing(id);
    }));
    app().setSelectedFeedID(episodes().front()->feed()->id());
    app().setSelectedEpisodeIDs({id});
    settle();

    const auto expectServedAsKept = [&](const Chapters& chapters) {
        const Episode* episode = context().object<Episode>(id);
        const QList<RoadFixture::ServedItem> items =
            servedItems(servedFeedOnce(*episode->feed(), [](const QList<RoadFixture::ServedItem>& served) {
                return served.size() == 1 && served.front().duration == QStringLiteral("50");
            }));
        ASSERT_EQ(items.size(), 1);
        const QString served = downloadedEnclosure(items.front());
        const TestSupport::DecodedAudio played = TestSupport::decodedAudio(served);
        EXPECT_DOUBLE_EQ(played.startTime, recorded.startTime);
        // Give or take half a frame at each side of the cut.
        EXPECT_NEAR(played.length, recorded.length - 10, 1152.0 / recorded.sampleRate);
        EXPECT_EQ(TestSupport::decodedSamples(served, 5), TestSupport::decodedSamples(source, 5))
            << "the sound starts late";
        EXPECT_EQ(TestSupport::gaplessChecksums(served), QByteArray("tag music"));
        EXPECT_EQ(TestSupport::mp3valProblems(served), QStringList());
        const QJsonObject tag = TestSupport::id3Judge(QStringLiteral("mutagen-v23"), served);
        EXPECT_EQ(tag[QStringLiteral("version")].toArray(), (QJsonArray{2, 3, 0}));
        EXPECT_EQ(tag[QStringLiteral("invalid")].toArray(), QJsonArray());
        EXPECT_EQ(tag[QStringLiteral("badEncodings")].toArray(), QJsonArray());
        EXPECT_EQ(listed(ffprobeChapters(served)), listed(chapters));
    };
    {
        SCOPED_TRACE("as the processing left it");
        expectServedAsKept(
            {{0, QStringLiteral("Welcome")}, {10, QStringLiteral("Roses")}, {30, QStringLiteral("Tulips")}});
    }
    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(1, QStringLiteral("Climbing roses")));
    {
        SCOPED_TRACE("once the chapter editor wrote the tag again");
        expectServedAsKept(
            {{0, QStringLiteral("Welcome")}, {10, QStringLiteral("Climbing roses")}, {30, QStringLiteral("Tulips")}});
    }
}
