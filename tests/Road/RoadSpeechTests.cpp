// The road of a person's own speech recording: imported, transcribed and given chapters by the
// processing, cut in the cut editor, its chapters edited in the chapter editor and in the
// transcript window, and cut again. At the end the transcript, the chapters of the served file
// and the served description say the same as the audio.
#include "RoadFixture.h"

#include "CuemarkKit/ChapterImage.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"
#include "Platform/Widgets/ContentUnavailableView.h"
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
#include "TallyloomKit/Views/TranscriptView.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "support/FileSizeLimit.h"
#include "support/MediaFixtures.h"
#include "Platform/WriteFailure.h"
#include <cerrno>
#include <cstring>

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

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Wavelore;
using RoadFixture::chapterLines;
using RoadFixture::chooseFromRowMenu;
using RoadFixture::databaseAnswer;
using RoadFixture::RoadTest;
using RoadFixture::talkRecipe;
using RoadFixture::toneMp3;

namespace {

using Chapters = QList<QPair<double, QString>>;

// What ffprobe reads of a file's chapters: (start seconds, title).
Chapters ffprobeChapters(const QString& path)
{
    Chapters chapters;
    for (const QJsonValue& chapter : RoadFixture::ffprobeChapterArray(path)) {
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

    // The scripted talk: a tone of `seconds` that the fake recogniser hears as the lines above.
    void importSpeech(int seconds = 60) { importAndProcess(toneMp3(seconds, 330)); }

    // Imports the file through the file chooser and waits for its processing to end, with the
    // episode shown in the pane and the generated chapters in its tag.
    void importAndProcess(const QString& file)
    {
        startProgram();
        importThroughFileChooser({file});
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

    // Changes the chapters in the chapter editor opened from the pane, saves, and closes it; with
    // `look`, only looks at the editor as it opened and closes it.
    void editInChapterEditor(const std::function<void(Cuemark::ChapterListModel&)>& edit,
                             const std::function<void(Cuemark::ChapterEditorWindow&)>& look = {})
    {
        ASSERT_NO_FATAL_FAILURE(editWindowInChapterEditor(
            [&](Cuemark::ChapterEditorWindow& editor) { edit(*editor.editor()->chapterList()->listModel()); }, look));
    }
    // The same with the editor's window at hand, for edits a person makes in its player (a
    // chapter moved to the playhead, to the millisecond).
    void editWindowInChapterEditor(const std::function<void(Cuemark::ChapterEditorWindow&)>& edit,
                                   const std::function<void(Cuemark::ChapterEditorWindow&)>& look = {})
    {
        const QString audio = audioPath();
        QTest::mouseClick(pane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audio);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(runUntil([&] { return editor->isLoaded(); }));
        if (look) {
            look(*editor);
            ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));
            return;
        }
        ASSERT_NO_FATAL_FAILURE(edit(*editor));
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

    // Opens the cut editor from the pane, switches the segment that starts there on or off, saves
    // and closes it.
    void switchSegmentInCutEditor(double start, bool enabled)
    {
        Snipwise::MainSnipwiseView* editor = nullptr;
        ASSERT_NO_FATAL_FAILURE(openCutEditor(editor));
        Snipwise::AppModel& model = *editor->model();
        ASSERT_TRUE(runUntil([&] { return !model.segments().isEmpty(); })) << "the editor restores its record";
        QList<Snipwise::SnipwiseSegment> segments = model.segments();
        bool found = false;
        for (Snipwise::SnipwiseSegment& segment : segments) {
            if (!segment.segment.isEmpty() && std::abs(segment.segment.first() - start) < 0.01) {
                segment.isEnabled = enabled;
                found = true;
            }
        }
        ASSERT_TRUE(found) << "no segment at " << start;
        model.setSegments(segments);
        const int revision = processor().mediaRevision(id);
        ASSERT_TRUE(model.canExport());
        editor->actionBar()->exportButton()->click();
        ASSERT_TRUE(runUntil([&] {
            return !model.isExporting() && processor().mediaRevision(id) > revision && !processor().isProcessing(id);
        }));
        ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));
    }

    // Gives the episode a description with chapter lines and processes it again, as a person
    // does after editing the description: its chapters take the place of the generated ones.
    void describeAndProcessAgain(const QString& description)
    {
        context().object<Episode>(id)->setEpisodeDescription(description);
        app().saveContext();
        TestSupport::await(processor().processEpisode(id));
        settle();
    }

    // Each chapter of the file as mutagen reads it: start, end and title, and whether it has a
    // picture of its own.
    struct TagChapter {
        qint64 start;
        qint64 end;
        QString title;
        bool pictured;
    };
    QList<TagChapter> mutagenChapters(const QString& path)
    {
        QList<TagChapter> chapters;
        for (const QJsonValue& chapter : RoadFixture::mutagenChapterArray(path)) {
            const QJsonArray pictures = chapter[QStringLiteral("pictures")].toArray();
            chapters.append({chapter[QStringLiteral("start")].toInteger(), chapter[QStringLiteral("end")].toInteger(),
                             chapter[QStringLiteral("title")].toString(),
                             !pictures.isEmpty() && pictures[0][QStringLiteral("size")].toInt() > 0});
        }
        std::sort(chapters.begin(), chapters.end(),
                  [](const TagChapter& a, const TagChapter& b) { return a.start < b.start; });
        return chapters;
    }

    // "start title" lines of chapters in milliseconds.
    static std::string inMilliseconds(const QList<std::pair<qint64, QString>>& chapters)
    {
        QStringList lines;
        for (const auto& [start, title] : chapters) {
            lines.append(QStringLiteral("%1 %2").arg(start).arg(title));
        }
        return lines.join(QStringLiteral("; ")).toStdString();
    }

    // What the person finds of the episode's chapters wherever they look: the served file's tag
    // as ffprobe and mutagen read it (each chapter ending where the next starts, the last at the
    // audio's end), the chapter editor, the transcript window (on the uncut timeline of the file
    // it shows), the Transcript tab (each named chapter starting with the speech it is about) and,
    // when `described`, the served description (to the second). All to the millisecond.
    struct Expected {
        QList<std::pair<qint64, QString>> carried; // on the timeline of the served files
        QList<std::pair<qint64, QString>> uncut;   // in the transcript window
        QList<std::pair<QString, QString>> spoken; // chapter title, the transcript line it starts with
        bool described = false;
        QStringList pictured;
        bool transcribed = true; // the transcript window and tab have a transcript to show
    };
    // The transcript window shows the chapters on the uncut timeline, and the Transcript tab has
    // each named chapter start with the speech it is about.
    void expectTranscriptAgrees(const Expected& expected)
    {
        Tallyloom::MainChapterGeneratorView* tool = openTranscriptWindow();
        ASSERT_NE(tool, nullptr);
        QList<std::pair<qint64, QString>> windowed;
        ASSERT_TRUE(runUntil([&] {
            windowed.clear();
            for (const Tallyloom::TallyloomSegment& chapter : tool->model()->chapterGenerator()->chapters()) {
                windowed.append({qint64(std::llround(chapter.start * 1000)), chapter.text});
            }
            return inMilliseconds(windowed) == inMilliseconds(expected.uncut);
        })) << "transcript window: "
            << inMilliseconds(windowed);
        ASSERT_NO_FATAL_FAILURE(closeWindow(*tool));

        pane().setSection(EpisodeDetailView::Section::transcript);
        for (const auto& [named, spokenLine] : expected.spoken) {
            const QString title = named;
            const QString spoken = spokenLine;
            qint64 chapterAt = -1;
            for (const auto& [start, carried] : expected.carried) {
                if (carried == title) {
                    chapterAt = start;
                }
            }
            qint64 spokenAt = -2;
            EXPECT_TRUE(runUntil([&] {
                Tallyloom::PlaybackTranscriptView* view = pane().transcriptView();
                for (const Tallyloom::TallyloomSegment& line :
                     view ? view->model()->transcriber()->segments() : Tallyloom::TallyloomSegments{}) {
                    if (line.text == spoken) {
                        spokenAt = qint64(std::llround(line.start * 1000));
                    }
                }
                return spokenAt == chapterAt;
            })) << title.toStdString()
                << " starts at " << chapterAt << ", its speech at " << spokenAt;
        }
        pane().setSection(EpisodeDetailView::Section::details);
    }

    // The served file's tag as ffprobe and mutagen read it carries `carried`, each chapter ending
    // where the next starts and the last with the audio. Gives the titles of the chapters that
    // carry a picture.
    QStringList expectTagCarries(const QString& audio, const QList<std::pair<qint64, QString>>& carried)
    {
        QList<std::pair<qint64, QString>> probed;
        for (const auto& [start, title] : ffprobeChapters(audio)) {
            probed.append({qint64(std::llround(start * 1000)), title});
        }
        EXPECT_EQ(inMilliseconds(probed), inMilliseconds(carried)) << "ffprobe";

        const QList<TagChapter> tagged = mutagenChapters(audio);
        QList<std::pair<qint64, QString>> judged;
        QStringList pictured;
        for (qsizetype i = 0; i < tagged.size(); ++i) {
            judged.append({tagged[i].start, tagged[i].title});
            if (tagged[i].pictured) {
                pictured.append(tagged[i].title);
            }
            const qint64 end =
                i + 1 < tagged.size() ? tagged[i + 1].start : qint64(TestSupport::ffprobeDuration(audio) * 1000);
            EXPECT_NEAR(tagged[i].end, end, i + 1 < tagged.size() ? 0 : 60)
                << tagged[i].title.toStdString() << ": no hole before the next chapter, the last ends with the audio";
        }
        EXPECT_EQ(inMilliseconds(judged), inMilliseconds(carried)) << "mutagen";
        return pictured;
    }

    void expectChaptersAgreeEverywhere(const Expected& expected)
    {
        const QString audio = audioPath();
        EXPECT_EQ(expectTagCarries(audio, expected.carried), expected.pictured);

        ASSERT_NO_FATAL_FAILURE(editInChapterEditor(
            [&](Cuemark::ChapterListModel&) {},
            [&](Cuemark::ChapterEditorWindow& editor) {
                QList<std::pair<qint64, QString>> shown;
                for (const Cuemark::CuemarkChapter& chapter : editor.binding()->store().chapters) {
                    shown.append({chapter.startMs, chapter.title});
                }
                EXPECT_EQ(inMilliseconds(shown), inMilliseconds(expected.carried)) << "chapter editor";
            }));

        if (expected.transcribed) {
            ASSERT_NO_FATAL_FAILURE(expectTranscriptAgrees(expected));
        }

        if (expected.described) {
            expectServedDescriptionLists(expected.carried);
        }
    }

    // The served description's chapter lines list `carried` (to the second).
    void expectServedDescriptionLists(const QList<std::pair<qint64, QString>>& carried)
    {
        QStringList lines;
        for (const auto& [start, title] : carried) {
            lines.append(QStringLiteral("%1:%2 %3")
                             .arg(start / 60000, 2, 10, QLatin1Char('0'))
                             .arg(start / 1000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(title));
        }
        const Episode* episode = context().object<Episode>(id);
        QString served;
        EXPECT_TRUE(runUntil([&] {
            const QList<RoadFixture::ServedItem> items = servedItems(servedFeed(*episode->feed()));
            served = items.isEmpty() ? QString() : items.front().description;
            return chapterLines(served) == lines;
        })) << "served description: "
            << served.toStdString();
    }

    // The chapter list's chapters that stay in the list, in order: what the person has not deleted.
    QStringList listedTitles()
    {
        QStringList titles;
        for (const ListedChapter& chapter : context().object<Episode>(id)->chapterList().chapters) {
            if (!chapter.deleted) {
                titles.append(chapter.title);
            }
        }
        return titles;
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

// The transcript window stays open while the cut editor saves twice and the chapter editor
// saves twice. Without unsaved edits it shows each new state at once; with a rename of its own
// unsaved, it keeps that rename, takes the chapter editor's rename and added chapter beside it,
// and says that the chapters changed under it. Its save changes only what the person changed
// there: nothing of the chapter editor's is undone, and every place agrees.
TEST_F(RoadSpeech, ATranscriptWindowLeftOpenFollowsEveryChangeAndKeepsItsOwnUnsavedEdits)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    Tallyloom::MainChapterGeneratorView* tool = openTranscriptWindow();
    ASSERT_NE(tool, nullptr);
    const QPointer<Tallyloom::MainChapterGeneratorView> open(tool);
    const auto shown = [&] {
        QList<std::pair<qint64, QString>> chapters;
        for (const Tallyloom::TallyloomSegment& chapter : tool->model()->chapterGenerator()->chapters()) {
            chapters.append({qint64(std::llround(chapter.start * 1000)), chapter.text});
        }
        return inMilliseconds(chapters);
    };
    const auto expectShown = [&](const QList<std::pair<qint64, QString>>& expected) {
        ASSERT_TRUE(open);
        ASSERT_TRUE(runUntil([&] { return shown() == inMilliseconds(expected); })) << "transcript window: " << shown();
    };
    ASSERT_NO_FATAL_FAILURE(expectShown(
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}}));

    // The cut leaves the window's chapters where their speech is in the uncut file, which it
    // now shows.
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    ASSERT_NO_FATAL_FAILURE(expectShown(
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}}));
    EXPECT_EQ(tool->model()->mediaPath(), keptOriginalPath(audioPath()));
    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(1, QStringLiteral("Climbing roses")));
    ASSERT_NO_FATAL_FAILURE(expectShown(
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Climbing roses")}, {40000, QStringLiteral("Tulips")}}));
    EXPECT_FALSE(tool->model()->hasUnsavedChanges());
    EXPECT_FALSE(tool->chaptersView()->changedNote()->isVisibleTo(tool));

    // Unsaved in the window: Tulips renamed. The cut editor cuts 30–35 s, the chapter editor
    // renames Welcome and adds "Mid B" at 00:05.
    Tallyloom::TallyloomSegments chapters = tool->model()->chapterGenerator()->chapters();
    ASSERT_EQ(chapters.size(), 3);
    chapters[2].text = QStringLiteral("Tulips in Pots");
    tool->model()->setChapters(chapters);
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(
        QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:30 Sponsor\n0:35 Interlude\n0:40 Tulips")));
    ASSERT_NO_FATAL_FAILURE(editWindowInChapterEditor([](Cuemark::ChapterEditorWindow& editor) {
        Cuemark::ChapterListModel& rows = *editor.editor()->chapterList()->listModel();
        ASSERT_TRUE(rows.setData(rows.index(0, Cuemark::ChapterListModel::TitleColumn), QStringLiteral("Hello")));
        editor.binding()->edit([](Cuemark::ChapterStore& store) { store.addChapter(5.0); });
        ASSERT_TRUE(rows.setData(rows.index(1, Cuemark::ChapterListModel::TitleColumn), QStringLiteral("Mid B")));
    }));
    const QList<std::pair<qint64, QString>> uncut{{0, QStringLiteral("Hello")},
                                                  {5000, QStringLiteral("Mid B")},
                                                  {20000, QStringLiteral("Climbing roses")},
                                                  {40000, QStringLiteral("Tulips in Pots")}};
    ASSERT_NO_FATAL_FAILURE(expectShown(uncut));
    EXPECT_TRUE(tool->model()->hasUnsavedChanges()) << "the window's own rename is still to be saved";
    EXPECT_TRUE(tool->chaptersView()->changedNote()->isVisibleTo(tool));
    EXPECT_FALSE(tool->chaptersView()->changedNote()->text().isEmpty());

    tool->model()->saveRecord();
    ASSERT_TRUE(runUntil([&] {
        return ChapterEmbedding::readChapterTextNow(audioPath()).contains(QStringLiteral("Tulips in Pots")) &&
               !processor().isProcessing(id);
    })) << ChapterEmbedding::readChapterTextNow(audioPath()).toStdString();
    EXPECT_FALSE(tool->chaptersView()->changedNote()->isVisibleTo(tool));
    ASSERT_NO_FATAL_FAILURE(expectShown(uncut));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Hello")},
                                                            {5000, QStringLiteral("Mid B")},
                                                            {10000, QStringLiteral("Climbing roses")},
                                                            {25000, QStringLiteral("Tulips in Pots")}},
                                                           uncut,
                                                           {{QStringLiteral("Hello"), QStringLiteral("welcome to the garden show")},
                                                            {QStringLiteral("Climbing roses"), QStringLiteral("now the roses")},
                                                            {QStringLiteral("Tulips in Pots"),
                                                             QStringLiteral("and then the tulips")}}}));
}

// The pane's Transcript tab stays shown while the transcript window beside it saves a corrected
// line and the cut editor cuts: the tab shows the corrected line at once, and after the cut each
// line where its speech now is.
TEST_F(RoadSpeech, TheTranscriptTabLeftShownFollowsTheTranscriptWindowsSaveAndTheCut)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    pane().setSection(EpisodeDetailView::Section::transcript);
    const auto tab = [&] {
        QStringList lines;
        Tallyloom::PlaybackTranscriptView* view = pane().transcriptView();
        for (const Tallyloom::TallyloomSegment& line :
             view ? view->model()->transcriber()->segments() : Tallyloom::TallyloomSegments{}) {
            lines.append(QStringLiteral("%1 %2").arg(qint64(std::llround(line.start * 1000))).arg(line.text));
        }
        return lines;
    };
    ASSERT_TRUE(runUntil([&] { return tab().contains(QStringLiteral("20000 now the roses")); }))
        << tab().join(QStringLiteral("; ")).toStdString();

    Tallyloom::MainChapterGeneratorView* tool = openTranscriptWindow();
    ASSERT_NE(tool, nullptr);
    Tallyloom::TallyloomSegments lines = tool->model()->transcriber()->segments();
    const auto roses = std::find_if(lines.begin(), lines.end(), [](const Tallyloom::TallyloomSegment& line) {
        return line.text == QStringLiteral("now the roses");
    });
    ASSERT_NE(roses, lines.end());
    roses->text = QStringLiteral("now the climbing roses");
    tool->model()->setSegments(lines);
    tool->model()->saveRecord();
    EXPECT_TRUE(runUntil([&] { return tab().contains(QStringLiteral("20000 now the climbing roses")); }))
        << tab().join(QStringLiteral("; ")).toStdString();
    ASSERT_TRUE(runUntil([&] { return !processor().isProcessing(id); }));

    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    EXPECT_TRUE(runUntil([&] {
        const QStringList shown = tab();
        return shown.contains(QStringLiteral("10000 now the climbing roses")) &&
               !shown.join(u'|').contains(QStringLiteral("a word from our sponsor"));
    })) << tab().join(QStringLiteral("; ")).toStdString();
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

// The sponsor read (11–18 s) lies wholly inside the cut of 10–20 s, and a pause follows it up to
// the next line (21.4 s). The Transcript tab shows none of the read: the recogniser heard its
// words end at 18 s, and the pause after the cut is not the read.
TEST_F(RoadSpeech, ASponsorReadCutWholeIsNotInTheTranscriptTabWhenAPauseFollowsIt)
{
    speech.script[2] = {QStringLiteral("now the roses"), 21.4, 26};
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    EXPECT_NEAR(TestSupport::ffprobeDuration(audioPath()), 50, 0.15);

    pane().setSection(EpisodeDetailView::Section::transcript);
    Chapters lines;
    ASSERT_TRUE(runUntil([&] {
        lines.clear();
        const Tallyloom::PlaybackTranscriptView* view = pane().transcriptView();
        for (const Tallyloom::TallyloomSegment& line :
             view ? view->model()->transcriber()->segments() : Tallyloom::TallyloomSegments{}) {
            lines.append({line.start, line.text});
        }
        return !lines.isEmpty();
    }));
    EXPECT_EQ(listed(lines), listed({{0, QStringLiteral("welcome to the garden show")},
                                     {11.4, QStringLiteral("now the roses")},
                                     {30, QStringLiteral("and then the tulips")},
                                     {36, QStringLiteral("one more sponsor")},
                                     {40, QStringLiteral("goodbye")}}));
}

// Every generated chapter deleted in the chapter editor stays deleted through a later cut: the
// record keeps none to embed again, and the cut, made from the kept original that got the
// generated chapters before its first cut, brings none of them back.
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
    EXPECT_TRUE(runUntil([&] { return recordedChapterTitles().isEmpty() && !processor().isProcessing(id); }));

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

// A chapter renamed before and after cut-editor saves stays on its speech to the millisecond:
// renamed (and one moved to 29.61 s) after the first cut, saved in the cut editor with the first
// sponsor read switched off, another renamed, then the sponsor read switched back on. Every save
// maps times back onto the uncut timeline exactly; nothing is rounded to whole seconds.
TEST_F(RoadSpeech, ChaptersRenamedAroundCutEditorSavesStayOnTheirSpeechToTheMillisecond)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(
        QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips\n0:45 Sponsor\n0:50 Goodbye")));
    const QList<std::pair<QString, QString>> spoken{
        {QStringLiteral("Welcome"), QStringLiteral("welcome to the garden show")},
        {QStringLiteral("Roses in Winter"), QStringLiteral("now the roses")}};

    ASSERT_NO_FATAL_FAILURE(editWindowInChapterEditor([](Cuemark::ChapterEditorWindow& editor) {
        ASSERT_EQ(editor.binding()->store().chapters.size(), 3);
        editor.binding()->edit([](Cuemark::ChapterStore& store) {
            store.chapters[1].title = QStringLiteral("Roses in Winter");
            store.chapters[2].startMs = 29610; // the playhead where the person put it
        });
    }));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {10000, QStringLiteral("Roses in Winter")},
                                                            {29610, QStringLiteral("Tulips")}},
                                                           {{0, QStringLiteral("Welcome")},
                                                            {20000, QStringLiteral("Roses in Winter")},
                                                            {39610, QStringLiteral("Tulips")}},
                                                           spoken}));

    ASSERT_NO_FATAL_FAILURE(switchSegmentInCutEditor(10, false));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {20000, QStringLiteral("Roses in Winter")},
                                                            {39610, QStringLiteral("Tulips")}},
                                                           {{0, QStringLiteral("Welcome")},
                                                            {20000, QStringLiteral("Roses in Winter")},
                                                            {39610, QStringLiteral("Tulips")}},
                                                           spoken}));

    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(2, QStringLiteral("Tulips in Pots")));
    ASSERT_NO_FATAL_FAILURE(switchSegmentInCutEditor(10, true));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {10000, QStringLiteral("Roses in Winter")},
                                                            {29610, QStringLiteral("Tulips in Pots")}},
                                                           {{0, QStringLiteral("Welcome")},
                                                            {20000, QStringLiteral("Roses in Winter")},
                                                            {39610, QStringLiteral("Tulips in Pots")}},
                                                           spoken}));
}

// Chapters from the description, one renamed and given a picture in the chapter editor, then
// cut and cut again: the file keeps the new name and the picture, the served description lists
// what the file carries (the publisher's sponsor line leaves while its stretch is cut, stays in
// the list through a chapter-editor save meanwhile, and comes back when the cut is switched off),
// once anything is cut every chapter that keeps less than ten seconds gives its time to the
// chapter before it, and the description as the publisher wrote it is never rewritten.
TEST_F(RoadSpeech, DescriptionChaptersRenamedThenCutTwiceKeepTheirNameAndPictureAndTheDescriptionFollows)
{
    // A second longer than the talk, so the last chapter keeps 11 s through both cuts rather than
    // ten to within a frame of the cut.
    ASSERT_NO_FATAL_FAILURE(importSpeech(61));
    const QString description = QStringLiteral(
        "Garden notes for spring.\n00:00 Welcome\n00:11 Acme seeds\n00:20 Roses\n00:40 Tulips\n00:46 Compost\n"
        "00:50 Goodbye\nThanks for listening.");
    ASSERT_NO_FATAL_FAILURE(describeAndProcessAgain(description));
    // The generated chapters stay in the transcript window, out of the file.
    const QList<std::pair<qint64, QString>> generated{
        {0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}};
    const QList<std::pair<QString, QString>> spoken{
        {QStringLiteral("Welcome"), QStringLiteral("welcome to the garden show")},
        {QStringLiteral("Roses in Winter"), QStringLiteral("now the roses")}};
    const QStringList pictured{QStringLiteral("Roses in Winter")};

    const std::optional<Cuemark::ChapterImage> picture =
        Cuemark::makeChapterImage(TestSupport::pngOfColour(QSize(64, 48), Qt::red));
    ASSERT_TRUE(picture.has_value());
    ASSERT_NO_FATAL_FAILURE(editInChapterEditor([&](Cuemark::ChapterListModel& rows) {
        ASSERT_EQ(rows.rowCount(), 6);
        ASSERT_TRUE(
            rows.setData(rows.index(2, Cuemark::ChapterListModel::TitleColumn), QStringLiteral("Roses in Winter")));
        rows.addImageToChapter(*rows.chapterIdAt(2), *picture);
    }));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {11000, QStringLiteral("Acme seeds")},
                                                            {20000, QStringLiteral("Roses in Winter")},
                                                            {40000, QStringLiteral("Tulips")},
                                                            {46000, QStringLiteral("Compost")},
                                                            {50000, QStringLiteral("Goodbye")}},
                                                           generated,
                                                           spoken,
                                                           true,
                                                           pictured}));

    // Once the file is cut, the publisher's short chapters go, though no cut touched them (Tulips
    // keeps 6 s, Compost 4 s): Roses in Winter, which the person renamed, runs on to Goodbye.
    ASSERT_NO_FATAL_FAILURE(cutInCutEditor(QStringLiteral("0:00 Welcome\n0:11 Sponsor\n0:20 Roses\n0:40 Tulips")));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {11000, QStringLiteral("Roses in Winter")},
                                                            {41000, QStringLiteral("Goodbye")}},
                                                           generated,
                                                           spoken,
                                                           true,
                                                           pictured}));

    // Cut again, the second sponsor read too: Tulips keeps 4 s, Compost nothing.
    ASSERT_NO_FATAL_FAILURE(
        cutInCutEditor(QStringLiteral("0:00 Welcome\n0:11 Sponsor\n0:20 Roses\n0:44 Sponsor\n0:50 Goodbye")));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {11000, QStringLiteral("Roses in Winter")},
                                                            {35000, QStringLiteral("Goodbye")}},
                                                           generated,
                                                           spoken,
                                                           true,
                                                           pictured}));

    // A chapter-editor save while the publisher's sponsor line is cut out of the file keeps it in
    // the list: it comes back with its stretch, as long as it is long enough to be a chapter.
    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(2, QStringLiteral("Goodbye for now")));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {11000, QStringLiteral("Roses in Winter")},
                                                            {35000, QStringLiteral("Goodbye for now")}},
                                                           generated,
                                                           spoken,
                                                           true,
                                                           pictured}));
    ASSERT_NO_FATAL_FAILURE(switchSegmentInCutEditor(11, false));
    EXPECT_TRUE(listedTitles().contains(QStringLiteral("Acme seeds")));
    // Acme seeds has its 9 s back, less than ten: Welcome runs on over it. The cut at 44 s leaves
    // Tulips 4 s. The renamed Goodbye stays where its speech is.
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere({{{0, QStringLiteral("Welcome")},
                                                            {20000, QStringLiteral("Roses in Winter")},
                                                            {44000, QStringLiteral("Goodbye for now")}},
                                                           generated,
                                                           spoken,
                                                           true,
                                                           pictured}));
    EXPECT_EQ(context().object<Episode>(id)->episodeDescription(), description);
}

// "Transcribe" in the transcript window makes a new transcript and leaves the chapters the
// person edited as they are (a title and a time to the millisecond), and every place shows them
// alike; "Generate", which would replace them, asks first, and only a yes replaces them.
TEST_F(RoadSpeech, TranscribingAgainKeepsEditedChaptersAndGeneratingAsksBeforeReplacingThem)
{
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    ASSERT_NO_FATAL_FAILURE(editWindowInChapterEditor([](Cuemark::ChapterEditorWindow& editor) {
        ASSERT_EQ(editor.binding()->store().chapters.size(), 3);
        editor.binding()->edit([](Cuemark::ChapterStore& store) { store.chapters[2].startMs = 40250; });
    }));
    Tallyloom::MainChapterGeneratorView* tool = openTranscriptWindow();
    ASSERT_NE(tool, nullptr);
    ASSERT_NO_FATAL_FAILURE(renameInTranscriptWindow(*tool, 1, QStringLiteral("Climbing roses")));
    const QStringList edited{QStringLiteral("Welcome"), QStringLiteral("Climbing roses"), QStringLiteral("Tulips")};
    const auto shownTitles = [&] {
        QStringList titles;
        for (const Tallyloom::TallyloomSegment& chapter : tool->model()->chapterGenerator()->chapters()) {
            titles.append(chapter.text);
        }
        return titles;
    };

    const int sessions = speech.sessions;
    tool->transcriptView()->transcribeButton()->click();
    ASSERT_TRUE(runUntil([&] {
        return speech.sessions > sessions && !tool->model()->isPipelineRunning() && !processor().isProcessing(id);
    }));
    settle();
    EXPECT_TRUE(askedTitles.isEmpty()) << "a new transcript replaces no chapter";
    EXPECT_EQ(shownTitles(), edited);
    EXPECT_EQ(recordedChapterTitles(), edited);
    EXPECT_EQ(listedTitles(), edited);
    ASSERT_NO_FATAL_FAILURE(closeWindow(*tool));
    const QList<std::pair<qint64, QString>> kept{
        {0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Climbing roses")}, {40250, QStringLiteral("Tulips")}};
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere(
        {kept, kept, {{QStringLiteral("Climbing roses"), QStringLiteral("now the roses")}}}));

    tool = openTranscriptWindow();
    ASSERT_NE(tool, nullptr);
    confirmAnswer = false;
    tool->chaptersView()->generateButton()->click();
    settle();
    EXPECT_EQ(askedTitles, QStringList{QStringLiteral("Replace Edited Chapters?")});
    EXPECT_FALSE(tool->model()->isPipelineRunning());
    EXPECT_EQ(listedTitles(), edited);

    confirmAnswer = true;
    tool->chaptersView()->generateButton()->click();
    const QStringList generated{QStringLiteral("Welcome"), QStringLiteral("Roses"), QStringLiteral("Tulips")};
    ASSERT_TRUE(runUntil([&] { return listedTitles() == generated && !processor().isProcessing(id); }));
    EXPECT_EQ(askedTitles.size(), 2);
    EXPECT_TRUE(ChapterEmbedding::readChapterTextNow(audioPath()).contains(QStringLiteral("00:20 Roses")));
    ASSERT_NO_FATAL_FAILURE(closeWindow(*tool));
}

// A chapter the chapter service places past the end of the audio (2:30 of a minute) goes
// nowhere: not into the file, whose last chapter ends where the audio ends, nor into either editor.
TEST_F(RoadSpeech, ChapterServiceTimesPastTheEndOfTheAudioAreLeftOut)
{
    chapterReply =
        R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"},{\"timestamp\":\"00:20\",\"title\":\"Roses\"},{\"timestamp\":\"00:40\",\"title\":\"Tulips\"},{\"timestamp\":\"02:30\",\"title\":\"Later\"}]}"}]}}]})";
    ASSERT_NO_FATAL_FAILURE(importSpeech());
    const QList<std::pair<qint64, QString>> chapters{
        {0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}};
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere(
        {chapters, chapters, {{QStringLiteral("Roses"), QStringLiteral("now the roses")}}}));
}

// The same minute of speech as a pasted video talk, given chapters by the processing and cut by
// what the segment database (faked on 127.0.0.1) answers. The program runs on the manual clock,
// so a refresh's half hour and an original's three days can pass.
class RoadSpokenTalk : public RoadSpeech {
protected:
    void SetUp() override
    {
        RoadSpeech::SetUp();
        answerSegmentLookups();
        programClock = &clock;
    }

    void select()
    {
        const Episode* episode = context().object<Episode>(id);
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
    }
    // Lets the downloader bring the talk: its sound, or its video with a picture.
    void offerTalk(bool withPicture)
    {
        const QString extension = withPicture ? QStringLiteral("mp4") : QStringLiteral("mp3");
        setScenario(
            videoMetadata(QStringLiteral("Garden Talk")),
            TestSupport::fixtureMedia(QStringLiteral("road-removal-talk.") + extension, talkRecipe(withPicture)),
            extension);
    }
    // What every place shows of these chapters, each carrying the talk's picture. The served
    // description is the publisher's, without chapter lines: generated chapters stay out of it.
    static Expected agreeing(const QList<std::pair<qint64, QString>>& carried,
                             const QList<std::pair<qint64, QString>>& uncut,
                             const QList<std::pair<QString, QString>>& spoken, bool transcribed = true)
    {
        QStringList pictured;
        for (const auto& [start, title] : carried) {
            pictured.append(title);
        }
        return {carried, uncut, spoken, false, pictured, transcribed};
    }
    // Pastes the talk's link and waits until its sound is downloaded, cut and given its chapters.
    void downloadTalk()
    {
        offerTalk(false);
        startProgram();
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        ASSERT_TRUE(runUntil([&] {
            if (episodes().size() != 1) {
                return false;
            }
            id = episodes().front()->id();
            return jobsSettled() && processingIdle(id) && processor().hasKeptOriginal(*episodes().front());
        }));
        select();
    }
};

// The database first names the sponsor read (10–20 s) and a self-promotion (45–50 s); the person
// switches the read off in the cut editor and renames a chapter in the chapter editor. Half an
// hour later the database also names a reminder (30–35 s): the sync's refresh cuts it, and every
// place the person looks keeps the new name on its speech, to the millisecond.
TEST_F(RoadSpokenTalk, AChapterRenamedBeforeARefreshWithAChangedAnswerStaysOnItsSpeechEverywhere)
{
    segmentAnswer = databaseAnswer({{"read", "sponsor", 10, 20}, {"promo", "selfpromo", 45, 50}});
    ASSERT_NO_FATAL_FAILURE(downloadTalk());
    const QList<std::pair<QString, QString>> spoken{
        {QStringLiteral("Welcome"), QStringLiteral("welcome to the garden show")},
        {QStringLiteral("Climbing roses"), QStringLiteral("now the roses")},
        {QStringLiteral("Tulips"), QStringLiteral("and then the tulips")}};
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere(
        agreeing({{0, QStringLiteral("Welcome")}, {10000, QStringLiteral("Roses")}, {30000, QStringLiteral("Tulips")}},
                 {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}},
                 {{QStringLiteral("Roses"), QStringLiteral("now the roses")}})));

    ASSERT_NO_FATAL_FAILURE(switchSegmentInCutEditor(10, false));
    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(1, QStringLiteral("Climbing roses")));
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere(agreeing(
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Climbing roses")}, {40000, QStringLiteral("Tulips")}},
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Climbing roses")}, {40000, QStringLiteral("Tulips")}},
        spoken)));

    segmentAnswer =
        databaseAnswer({{"read", "sponsor", 10, 20}, {"nudge", "interaction", 30, 35}, {"promo", "selfpromo", 45, 50}});
    ASSERT_NO_FATAL_FAILURE(syncForASegmentRefresh(id));
    EXPECT_NEAR(TestSupport::ffprobeDuration(audioPath()), 50, 0.15) << "the reminder left, the read stayed";
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere(agreeing(
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Climbing roses")}, {35000, QStringLiteral("Tulips")}},
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Climbing roses")}, {40000, QStringLiteral("Tulips")}},
        spoken)));
}

// The talk's sound was cut (the read, 10–20 s), a chapter renamed in the chapter editor, and the
// uncut original deleted after three days. Once the video version is fetched, the sound's tag
// (ffprobe and mutagen) and the chapter editor still carry the renamed chapter at its place on
// the cut timeline, to the millisecond.
TEST_F(RoadSpokenTalk, AChapterRenamedBeforeTheOriginalExpiredStaysOnItsSpeechInTheVideoVersion)
{
    segmentAnswer = databaseAnswer({{"read", "sponsor", 10, 20}});
    ASSERT_NO_FATAL_FAILURE(downloadTalk());
    ASSERT_NO_FATAL_FAILURE(renameInChapterEditor(2, QStringLiteral("Tulips in Pots")));
    const QList<std::pair<qint64, QString>> carried{
        {0, QStringLiteral("Welcome")}, {10000, QStringLiteral("Roses")}, {30000, QStringLiteral("Tulips in Pots")}};
    const QList<std::pair<qint64, QString>> uncut{
        {0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips in Pots")}};
    const QList<std::pair<QString, QString>> spoken{
        {QStringLiteral("Welcome"), QStringLiteral("welcome to the garden show")},
        {QStringLiteral("Roses"), QStringLiteral("now the roses")},
        {QStringLiteral("Tulips in Pots"), QStringLiteral("and then the tulips")}};
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere(agreeing(carried, uncut, spoken)));

    clock.advance(std::chrono::hours(3 * 24 + 1));
    restart();
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = context().object<Episode>(id);
        return episode && episode->originalRemoved();
    }));
    select();
    offerTalk(true);
    pane().presenter().trigger(QStringLiteral("downloadVideo"));
    ASSERT_TRUE(runUntil(
        [&] { return context().object<Episode>(id)->videoFileName() && jobsSettled() && processingIdle(id); }));
    const QString video = app().mediaURL(*context().object<Episode>(id), MediaKind::video)->toLocalFile();
    EXPECT_NEAR(TestSupport::ffprobeDuration(video), 50, 0.15);
    // The transcript was kept beside the expired original, so only the tag and the chapter
    // editor are left to agree.
    ASSERT_NO_FATAL_FAILURE(expectChaptersAgreeEverywhere(agreeing(carried, uncut, spoken, false)));
}

// Three days after the cut the uncut original expires, and the transcript kept with it goes too.
// The Transcript tab says so and what the person can do while Tallyloom is off for the episode,
// instead of promising a transcript that nothing will make; doing what it says brings one.
TEST_F(RoadSpokenTalk, AfterTheOriginalExpiredTheTranscriptTabSaysWhereItsTranscriptWentAndHowToMakeOne)
{
    segmentAnswer = databaseAnswer({{"read", "sponsor", 10, 20}});
    ASSERT_NO_FATAL_FAILURE(downloadTalk());
    clock.advance(std::chrono::hours(3 * 24 + 1));
    restart();
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = context().object<Episode>(id);
        return episode && episode->originalRemoved() && processingIdle(id);
    }));
    select();
    EXPECT_FALSE(pane().toolButton(kTranscriptWindowID)->isEnabled());

    pane().setSection(EpisodeDetailView::Section::transcript);
    settle();
    Tallyloom::PlaybackTranscriptView* view = pane().transcriptView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->model()->transcriber()->segments().isEmpty());
    EXPECT_FALSE(view->noTranscript()->isHidden());
    EXPECT_EQ(view->noTranscript()->title(), QStringLiteral("No Transcript"));
    EXPECT_EQ(view->noTranscript()->description(),
              QStringLiteral("An episode's transcript is kept with its uncut original, and this episode's original "
                             "was deleted. Choose Process Again from the More menu to transcribe the episode as it "
                             "plays now."));

    ASSERT_NE(pane().presenter().state().moreEntry(QStringLiteral("processAgain")), nullptr);
    pane().presenter().trigger(QStringLiteral("processAgain"));
    ASSERT_TRUE(runUntil([&] {
        view = pane().transcriptView();
        return view && processingIdle(id) && !view->model()->transcriber()->segments().isEmpty();
    })) << "Process Again transcribes the episode as it plays now";
    EXPECT_TRUE(view->noTranscript()->isHidden());
}

// The same minute as a person records it: each line spoken by espeak-ng where the recogniser
// hears it, silence between, encoded by lame. Where the speech is in a served file is read off
// the file itself (ffmpeg's silence detection), not taken from the program.
class RoadSpokenRecording : public RoadSpeech {
protected:
    QString spokenRecording()
    {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-y")};
        QStringList delayed;
        const int lines = int(speech.script.size());
        for (int i = 0; i < lines; ++i) {
            const QString wav = work.filePath(QStringLiteral("line-%1.wav").arg(i));
            const auto spoken = TestSupport::runProcess(QStringLiteral("espeak-ng"),
                                                        {QStringLiteral("-w"), wav, speech.script[i].text});
            EXPECT_EQ(spoken.exitCode, 0) << spoken.standardError.toStdString();
            arguments << QStringLiteral("-i") << wav;
            const qint64 at = qint64(std::llround(speech.script[i].start * 1000));
            delayed.append(QStringLiteral("[%1]adelay=%2|%2[l%1]").arg(i).arg(at));
        }
        QString mix = delayed.join(QLatin1Char(';')) + QLatin1Char(';');
        for (int i = 0; i < lines; ++i) {
            mix += QStringLiteral("[l%1]").arg(i);
        }
        mix += QStringLiteral("amix=inputs=%1:normalize=0,apad=whole_dur=60").arg(lines);
        const QString wav = work.filePath(QStringLiteral("recording.wav"));
        arguments << QStringLiteral("-filter_complex") << mix << QStringLiteral("-ar") << QStringLiteral("22050")
                  << wav;
        const auto mixed = TestSupport::runProcess(QStringLiteral("ffmpeg"), arguments);
        EXPECT_EQ(mixed.exitCode, 0) << mixed.standardError.toStdString();
        const QString mp3 = work.filePath(QStringLiteral("Garden Hour One.mp3"));
        const auto encoded = TestSupport::runProcess(
            QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("64"), wav, mp3});
        EXPECT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        return mp3;
    }

    // Imports the recording and waits until its processing has given it its chapters.
    void importRecording() { importAndProcess(spokenRecording()); }

    // Where speech starts in the file after a silence, in milliseconds (0 for the file's start).
    QList<qint64> speechOnsets(const QString& path)
    {
        const auto detected = TestSupport::runProcess(
            QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-i"), path, QStringLiteral("-af"),
                                       QStringLiteral("silencedetect=n=-40dB:d=0.5"), QStringLiteral("-f"),
                                       QStringLiteral("null"), QStringLiteral("-")});
        QList<qint64> onsets{0};
        const QRegularExpression end(QStringLiteral("silence_end: ([0-9.]+)"));
        for (auto match = end.globalMatch(QString::fromUtf8(detected.standardError)); match.hasNext();) {
            onsets.append(qint64(std::llround(match.next().captured(1).toDouble() * 1000)));
        }
        return onsets;
    }

    // The chapter editor opened from the pane, left open.
    Cuemark::ChapterEditorWindow* openChapterEditor()
    {
        QTest::mouseClick(pane().toolButton(kChapterEditorWindowID), Qt::LeftButton);
        settle();
        auto* editor = openWindow<Cuemark::ChapterEditorWindow>(kChapterEditorWindowID, audioPath());
        EXPECT_NE(editor, nullptr);
        EXPECT_TRUE(editor && runUntil([&] { return editor->isLoaded(); }));
        return editor;
    }

    static QList<std::pair<qint64, QString>> shownIn(const Cuemark::ChapterEditorWindow& editor)
    {
        QList<std::pair<qint64, QString>> shown;
        for (const Cuemark::CuemarkChapter& chapter : editor.binding()->store().chapters) {
            shown.append({chapter.startMs, chapter.title});
        }
        return shown;
    }

    // The served file's tag (ffprobe and mutagen, each chapter ending where the next starts),
    // the open chapter editor (`editorShows`, which holds the person's unsaved edits, if any),
    // the transcript window and the Transcript tab agree with `expected`; and each spoken chapter
    // starts where its speech starts in the file.
    void expectAgreement(Cuemark::ChapterEditorWindow& editor, const Expected& expected,
                         const QList<std::pair<qint64, QString>>& editorShows)
    {
        ASSERT_TRUE(runUntil([&] { return !editor.isFollowing() && shownIn(editor) == editorShows; }))
            << "chapter editor: " << inMilliseconds(shownIn(editor));
        const QString audio = audioPath();
        expectTagCarries(audio, expected.carried);
        const QList<qint64> onsets = speechOnsets(audio);
        for (const auto& [title, line] : expected.spoken) {
            for (const auto& [start, carried] : expected.carried) {
                if (carried == title) {
                    const bool heard = std::any_of(onsets.begin(), onsets.end(),
                                                   [start = start](qint64 onset) { return std::abs(onset - start) <= 120; });
                    EXPECT_TRUE(heard) << title.toStdString() << " at " << start << " ms: no speech starts there";
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectTranscriptAgrees(expected));
    }

    // The open cut editor shows the episode's chapters as they are now and copies them.
    void expectCutEditorCopies(Snipwise::MainSnipwiseView& cutter, const QString& title)
    {
        Snipwise::AppModel& model = *cutter.model();
        ASSERT_TRUE(runUntil([&] {
            return std::any_of(model.chapters().begin(), model.chapters().end(),
                               [&](const Snipwise::SnipwiseChapter& chapter) { return chapter.name == title; });
        })) << title.toStdString();
        model.copyUpdatedChaptersReporting();
        EXPECT_TRUE(clipboard.text().value_or(QString()).contains(title)) << clipboard.text().value_or(QString()).toStdString();
    }
};

// A chapter editor stays open while the cut editor saves twice. Without unsaved edits it shows the
// cut file's chapters at once; with a rename and an added 5 s chapter ("Mid B") unsaved, it keeps
// them, placed on the new cut, and says the file changed; its save asks nothing and puts every
// chapter on its speech. The short chapter the person added survives the save, a reopening and
// another processing run, and the cut editor left open shows and copies the current names.
TEST_F(RoadSpokenRecording, AChapterEditorLeftOpenFollowsCutEditorSavesWithAndWithoutUnsavedEdits)
{
    ASSERT_NO_FATAL_FAILURE(importRecording());
    Cuemark::ChapterEditorWindow* editor = openChapterEditor();
    ASSERT_NE(editor, nullptr);
    const QPointer<Cuemark::ChapterEditorWindow> open(editor);

    Snipwise::MainSnipwiseView* cutter = nullptr;
    ASSERT_NO_FATAL_FAILURE(openCutEditor(cutter));
    ASSERT_NO_FATAL_FAILURE(
        saveInCutEditor(*cutter, QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips")));
    const QList<std::pair<QString, QString>> spoken{{QStringLiteral("Roses"), QStringLiteral("now the roses")},
                                                    {QStringLiteral("Tulips"), QStringLiteral("and then the tulips")}};
    const QList<std::pair<qint64, QString>> firstCut{
        {0, QStringLiteral("Welcome")}, {10000, QStringLiteral("Roses")}, {30000, QStringLiteral("Tulips")}};
    ASSERT_NO_FATAL_FAILURE(expectAgreement(
        *editor,
        {firstCut,
         {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}},
         spoken},
        firstCut));
    EXPECT_FALSE(editor->changedNote()->isVisible()) << "nothing of the person's was moved";

    // Unsaved: Tulips renamed, "Mid B" added at 00:05 of the cut file (5 s before the cut).
    Cuemark::ChapterListModel& rows = *editor->editor()->chapterList()->listModel();
    ASSERT_TRUE(rows.setData(rows.index(2, Cuemark::ChapterListModel::TitleColumn), QStringLiteral("Tulips in Pots")));
    editor->binding()->edit([](Cuemark::ChapterStore& store) { store.addChapter(5.0); });
    ASSERT_TRUE(rows.setData(rows.index(1, Cuemark::ChapterListModel::TitleColumn), QStringLiteral("Mid B")));
    ASSERT_TRUE(editor->binding()->isEdited());

    // The open cut editor now also cuts 30–35 s, which moves Tulips 5 s earlier. Placed with the
    // person's "Mid B" at 00:05, Welcome keeps 5 s of the cut file and is no chapter of it.
    ASSERT_NO_FATAL_FAILURE(saveInCutEditor(
        *cutter, QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:30 Sponsor\n0:35 Interlude\n0:40 Tulips")));
    ASSERT_NO_FATAL_FAILURE(expectAgreement(
        *editor,
        {{{0, QStringLiteral("Welcome")}, {10000, QStringLiteral("Roses")}, {25000, QStringLiteral("Tulips")}},
         {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}},
         spoken},
        {{5000, QStringLiteral("Mid B")}, {10000, QStringLiteral("Roses")}, {25000, QStringLiteral("Tulips in Pots")}}));
    EXPECT_TRUE(editor->binding()->isEdited()) << "the unsaved edits are kept";
    EXPECT_TRUE(editor->changedNote()->isVisible());
    EXPECT_TRUE(editor->changedNote()->text().contains(QStringLiteral("Garden Hour One.mp3")))
        << editor->changedNote()->text().toStdString();

    // Saved: nothing is asked (only this program changed the file), and every chapter is on its
    // speech in the file, the editor, the transcript window and the Transcript tab.
    bool saved = false;
    QObject::connect(editor, &Cuemark::ChapterEditorWindow::saved, editor, [&] { saved = true; });
    editor->saveAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return saved && !processor().isProcessing(id); }));
    const QList<std::pair<QString, QString>> spokenAfterSave{
        {QStringLiteral("Roses"), QStringLiteral("now the roses")},
        {QStringLiteral("Tulips in Pots"), QStringLiteral("and then the tulips")}};
    const Expected afterSave{{{5000, QStringLiteral("Mid B")},
                              {10000, QStringLiteral("Roses")},
                              {25000, QStringLiteral("Tulips in Pots")}},
                             {{0, QStringLiteral("Welcome")},
                              {5000, QStringLiteral("Mid B")},
                              {20000, QStringLiteral("Roses")},
                              {40000, QStringLiteral("Tulips in Pots")}},
                             spokenAfterSave};
    ASSERT_NO_FATAL_FAILURE(expectAgreement(*editor, afterSave, afterSave.carried));
    EXPECT_FALSE(editor->binding()->isEdited());
    EXPECT_FALSE(editor->changedNote()->isVisible());
    ASSERT_NO_FATAL_FAILURE(expectCutEditorCopies(*cutter, QStringLiteral("Tulips in Pots")));

    // The file's size is stored with it the moment it was written.
    const QString audio = audioPath();
    {
        const auto stored = ModelContainer::open(library.filePath(QStringLiteral("Wavelore.store")));
        const Episode* episode = stored->mainContext().object<Episode>(id);
        ASSERT_NE(episode, nullptr);
        EXPECT_EQ(episode->audioByteLength(), QFileInfo(audio).size());
    }

    // Opened afresh, and after another processing run, "Mid B" is still there.
    ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));
    ASSERT_NO_FATAL_FAILURE(closeWindow(*cutter));
    TestSupport::await(processor().processEpisode(id));
    settle();
    editor = openChapterEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NO_FATAL_FAILURE(expectAgreement(*editor, afterSave, afterSave.carried));
    ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));
}

// The publisher's chapters of a one-minute recording end with "00:50 Compost", exactly 10 s long.
// The cut editor, left open beside a chapter editor, cuts the sponsor read at 10–20 s: the cut
// file is measured a few milliseconds shorter or longer than 50 s, but no cut touched Compost, so
// it keeps its place and its length in the tag (ffprobe, mutagen), the open chapter editor, the
// cut editor's preview, the transcript window and the served description, where its speech is.
TEST_F(RoadSpokenRecording, ALastChapterOfExactlyTenSecondsThatNoCutTouchedStaysEverywhere)
{
    ASSERT_NO_FATAL_FAILURE(importRecording());
    ASSERT_NO_FATAL_FAILURE(describeAndProcessAgain(
        QStringLiteral("Garden hour one.\n00:00 Welcome\n00:20 Roses\n00:40 Tulips\n00:50 Compost")));
    Cuemark::ChapterEditorWindow* editor = openChapterEditor();
    ASSERT_NE(editor, nullptr);
    const QPointer<Cuemark::ChapterEditorWindow> open(editor);

    Snipwise::MainSnipwiseView* cutter = nullptr;
    ASSERT_NO_FATAL_FAILURE(openCutEditor(cutter));
    ASSERT_NO_FATAL_FAILURE(
        saveInCutEditor(*cutter, QStringLiteral("0:00 Welcome\n0:10 Sponsor\n0:20 Roses\n0:40 Tulips\n0:50 Compost")));
    const QList<std::pair<qint64, QString>> carried{{0, QStringLiteral("Welcome")},
                                                    {10000, QStringLiteral("Roses")},
                                                    {30000, QStringLiteral("Tulips")},
                                                    {40000, QStringLiteral("Compost")}};
    // The transcript window shows the generated chapters on the uncut timeline.
    const Expected expected{
        carried,
        {{0, QStringLiteral("Welcome")}, {20000, QStringLiteral("Roses")}, {40000, QStringLiteral("Tulips")}},
        {{QStringLiteral("Roses"), QStringLiteral("now the roses")},
         {QStringLiteral("Tulips"), QStringLiteral("and then the tulips")},
         {QStringLiteral("Compost"), QStringLiteral("goodbye")}}};
    ASSERT_NO_FATAL_FAILURE(expectAgreement(*editor, expected, carried));

    QList<std::pair<qint64, QString>> previewed;
    for (const Snipwise::SnipwiseChapter& chapter : cutter->model()->updatedChapters()) {
        previewed.append({qint64(std::llround(chapter.start * 1000)), chapter.name});
    }
    EXPECT_EQ(inMilliseconds(previewed), inMilliseconds(carried)) << "the cut editor's preview";
    ASSERT_NO_FATAL_FAILURE(expectServedDescriptionLists(carried));
    ASSERT_NO_FATAL_FAILURE(closeWindow(*editor));
    ASSERT_NO_FATAL_FAILURE(closeWindow(*cutter));
}

// The generated chapters go into the recording's tag on a disk that takes files no larger than
// the recording as imported: the tag cannot grow. The run says on its own row in Downloads &
// Processing that the chapters could not be written into the episode's folder and why, rather
// than that all went well; the sound stays whole and as long as it was, and nothing half-written
// is left beside it. Once there is room, Process Again writes the chapters.
TEST_F(RoadSpeech, ChaptersTheDiskTakesNoMoreOfAreToldAsAFailedWriteAndWrittenByProcessAgain)
{
    const QString source = work.filePath(QStringLiteral("Garden Show.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(60, 330), source));
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
    startProgram();
    {
        TestSupport::FileSizeLimit limit{rlim_t(QFileInfo(source).size())};
        importThroughFileChooser({source});
        ASSERT_EQ(episodes().size(), 1U);
        id = episodes().front()->id();
        ASSERT_TRUE(runUntil([&] { return processor().activeProcessingCount() == 0 && processingIdle(id); }));
    }
    const QString sound = audioPath();
    const QString folder = QFileInfo(sound).path();
    const QString told = QStringLiteral("The chapters of “Garden Show” could not be written into its sound. %1.")
                             .arg(Platform::couldNotWriteTo(folder, QString::fromLocal8Bit(std::strerror(EFBIG))));
    QStringList rows;
    for (const auto& row : processor().processingActivities()) {
        if (row->phase() == ProcessingActivity::Phase::failed) {
            rows.append(row->message().value_or(QString()));
        }
    }
    EXPECT_EQ(rows.join(u'\n').toStdString(), told.toStdString());
    EXPECT_TRUE(ffprobeChapters(sound).isEmpty());
    EXPECT_NEAR(TestSupport::ffprobeDuration(sound), TestSupport::ffprobeDuration(source), 0.05);
    EXPECT_EQ(TestSupport::mp3valProblems(sound), QStringList());
    QStringList beside = RoadFixture::everythingIn(folder);
    beside.removeAll(QStringLiteral("thumbnail.jpg"));
    EXPECT_EQ(beside, (QStringList{QStringLiteral("Garden Show.mp3"), QStringLiteral("Garden Show.mp3.tallyloom.json")}));

    app().setSelectedFeedID(episodes().front()->feed()->id());
    settle();
    ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(*mainWindow(), id, QStringLiteral("Process Again")));
    ASSERT_TRUE(runUntil([&] { return !ffprobeChapters(sound).isEmpty() && processingIdle(id); }))
        << "Process Again wrote no chapters";
    EXPECT_EQ(listed(ffprobeChapters(sound)),
              listed({{0, QStringLiteral("Welcome")}, {20, QStringLiteral("Roses")}, {40, QStringLiteral("Tulips")}}));
    EXPECT_EQ(TestSupport::mp3valProblems(sound), QStringList());
}

// The sponsor read named by the generated chapters is cut on a disk that takes no file half as
// large as the recording: the run's row says that the sponsor cut failed because the cut could
// not be written, naming the folder and why, and that the chapters could not be written into
// the sound either. The recording stays whole and uncut, no work file is left, and once there is
// room Process Again cuts the read and writes the chapters where their passages now start.
TEST_F(RoadSpeech, ASponsorCutTheDiskTakesNoMoreOfIsToldKeepsTheRecordingWholeAndIsMadeByProcessAgain)
{
    chapterReply =
        R"({"candidates":[{"content":{"parts":[{"text":"{\"chapters\":[{\"timestamp\":\"00:00\",\"title\":\"Welcome\"},{\"timestamp\":\"00:10\",\"title\":\"Sponsor\"},{\"timestamp\":\"00:20\",\"title\":\"Roses\"},{\"timestamp\":\"00:40\",\"title\":\"Tulips\"}]}"}]}}]})";
    // The first chapters' answer waits until the disk is full.
    auto held = std::make_shared<bool>(false);
    chapterService.setHandler([this, held](const TestSupport::FakeHttpServer::Request& request) {
        if (request.url().path() == QLatin1String("/chapters/usage")) {
            return TestSupport::FakeHttpServer::text(200, usageReply, "application/json");
        }
        auto reply = TestSupport::FakeHttpServer::text(200, chapterReply, "application/json");
        if (!std::exchange(*held, true)) {
            reply.holdAfter = 0;
        }
        return reply;
    });
    const QString source = work.filePath(QStringLiteral("Garden Show.mp3"));
    ASSERT_TRUE(QFile::copy(toneMp3(60, 330), source));
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
    startProgram();
    importThroughFileChooser({source});
    ASSERT_EQ(episodes().size(), 1U);
    id = episodes().front()->id();
    ASSERT_TRUE(runUntil([&] { return !chapterService.heldAnswers().isEmpty(); })) << "no chapters were asked for";
    const QString sound = audioPath();
    const QByteArray imported = TestSupport::readFile(sound);
    {
        TestSupport::FileSizeLimit limit{rlim_t(imported.size() / 2)};
        chapterService.releaseHeldBodies();
        ASSERT_TRUE(runUntil([&] { return processor().activeProcessingCount() == 0 && processingIdle(id); }));
    }
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    QStringList expected{
        QStringLiteral("Sponsor cut failed: %1").arg(Platform::couldNotWriteTo(library.filePath(QStringLiteral(".Cutting")), tooLarge)),
        QStringLiteral("The chapters of “Garden Show” could not be written into its sound. %1.")
            .arg(Platform::couldNotWriteTo(QFileInfo(sound).path(), tooLarge))};
    expected.sort();
    QStringList rows;
    for (const auto& row : processor().processingActivities()) {
        if (row->phase() == ProcessingActivity::Phase::failed) {
            rows.append(row->message().value_or(QString()));
        }
    }
    rows.sort();
    EXPECT_EQ(rows.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    EXPECT_TRUE(TestSupport::readFile(sound) == imported) << "the recording changed";
    QStringList beside = RoadFixture::everythingIn(QFileInfo(sound).path());
    beside.removeAll(QStringLiteral("thumbnail.jpg"));
    EXPECT_EQ(beside, (QStringList{QStringLiteral("Garden Show.mp3"), QStringLiteral("Garden Show.mp3.tallyloom.json")}));
    EXPECT_EQ(RoadFixture::everythingIn(library.filePath(QStringLiteral(".Cutting"))), QStringList());

    app().setSelectedFeedID(episodes().front()->feed()->id());
    settle();
    ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(*mainWindow(), id, QStringLiteral("Process Again")));
    ASSERT_TRUE(runUntil([&] {
        return processor().hasKeptOriginal(*context().object<Episode>(id)) && !ffprobeChapters(sound).isEmpty() &&
               processingIdle(id);
    })) << "Process Again did not cut the sponsor read";
    EXPECT_NEAR(TestSupport::ffprobeDuration(sound), 50, 0.1);
    EXPECT_EQ(listed(ffprobeChapters(sound)),
              listed({{0, QStringLiteral("Welcome")}, {10, QStringLiteral("Roses")}, {30, QStringLiteral("Tulips")}}));
    EXPECT_EQ(TestSupport::mp3valProblems(sound), QStringList());
}
