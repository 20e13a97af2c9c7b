#pragma once

#include "Wavelore/Controller/ImportFixture.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "Platform/Async/Clock.h"
#include "Platform/Secrets.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "SnipwiseKit/TimeRange.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "Wavelore/App/AppDelegate.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/App/ToolWindows.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/ChapterService.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"

#include "support/ChapterTags.h"
#include "support/FakeSpeechEngine.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QXmlStreamReader>

#include <ctime>
#include <optional>
#include <tuple>
#include <vector>

namespace RoadFixture {

// A sine tone of that length and pitch as a 64 kb/s MP3, made once per test run; its name (and
// so the title of an episode imported from it) is "road-tone-<hertz>hz-<seconds>s".
inline QString toneMp3(int seconds, int hertz = 440)
{
    return TestSupport::fixtureMedia(QStringLiteral("road-tone-%1hz-%2s.mp3").arg(hertz).arg(seconds),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=%1:duration=%2").arg(hertz).arg(seconds),
                                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                      QStringLiteral("64k")});
}

// An MP4 of that many seconds of a small picture (x264, one frame a second) over a low-rate tone
// (AAC, 24 kbit/s), made once per test run under that name. Its MP3 at 192 kbit/s is far larger.
inline QString smallVideoWithTone(const QString& name, int seconds, int hertz)
{
    return TestSupport::fixtureMedia(
        name, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("testsrc=size=64x48:rate=1:duration=%1").arg(seconds), QStringLiteral("-f"),
               QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("sine=frequency=%1:sample_rate=22050:duration=%2").arg(hertz).arg(seconds),
               QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
               QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac"),
               QStringLiteral("-b:a"), QStringLiteral("24k"), QStringLiteral("-shortest")});
}

// Records a 300 Hz tone of that many seconds at 44.1 kHz as a WAV file at `path`, as a person's
// recording program leaves one; ffmpeg's exit status and what it said.
inline TestSupport::ProcessResult recordTone(const QString& path, const QString& seconds)
{
    return TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=300:sample_rate=44100:duration=%1").arg(seconds), path});
}

// Drops the files on the middle of the window, as a drag from a file manager does; whether the
// window took them.
inline bool dropFiles(QWidget& window, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &dropped);
    return dropped.isAccepted();
}

// A minute of a talk whose sponsor read (10–20 s) is silent, so ffmpeg finds where it is; the
// video's key frames lie 5 s apart.
inline QStringList talkRecipe(bool withPicture)
{
    QStringList arguments;
    if (withPicture) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("testsrc=size=64x48:rate=25:duration=60");
    }
    arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
              << QStringLiteral("sine=frequency=440:duration=60") << QStringLiteral("-af")
              << QStringLiteral("volume=enable='between(t,10,20)':volume=0");
    if (withPicture) {
        arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-g")
                  << QStringLiteral("125") << QStringLiteral("-keyint_min") << QStringLiteral("125")
                  << QStringLiteral("-sc_threshold") << QStringLiteral("0") << QStringLiteral("-c:a")
                  << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("32k");
    } else {
        arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
                  << QStringLiteral("64k");
    }
    return arguments;
}

// One answer of the segment database: (id, category, start, end).
inline QByteArray databaseAnswer(const std::vector<std::tuple<const char*, const char*, double, double>>& segments)
{
    QJsonArray list;
    for (const auto& [id, category, start, end] : segments) {
        list.append(QJsonObject{{QStringLiteral("UUID"), QString::fromUtf8(id)},
                                {QStringLiteral("category"), QString::fromUtf8(category)},
                                {QStringLiteral("segment"), QJsonArray{start, end}},
                                {QStringLiteral("votes"), 4},
                                {QStringLiteral("actionType"), QStringLiteral("skip")}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// A publisher's podcast feed document with these items.
inline QByteArray podcastFeedXML(const QString& title, const QString& items)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">
<channel><title>%1</title><description>About %1</description>%2</channel></rss>)")
        .arg(title, items)
        .toUtf8();
}

// One item of a publisher's feed, its file an MP3 at `enclosure`.
inline QString podcastItemXML(const QString& guid, const QString& title, const QString& enclosure, const QString& date)
{
    return QStringLiteral("<item><guid>%1</guid><title>%2</title><pubDate>%4</pubDate>"
                          "<enclosure url=\"%3\" type=\"audio/mpeg\" length=\"1000\"/></item>")
        .arg(guid, title, enclosure, date);
}

// What this thread has spent on the processor, in milliseconds: a busy machine slows the wall
// clock's count of a piece of work, not this one.
inline double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Show notes of about that many characters: paragraphs of a few lines each, then one paragraph
// of a megabyte that never breaks its line, and a last line.
inline QString longShowNotes(qsizetype characters)
{
    const QString sentence = QStringLiteral("We talk about lathes, chucks and the patience of turning green wood. ");
    QString paragraph;
    while (paragraph.size() < 600) {
        paragraph += sentence;
    }
    paragraph += QLatin1Char('\n');
    QString notes;
    notes.reserve(characters + 100);
    while (notes.size() < characters - (1 << 20)) {
        notes += paragraph;
    }
    while (notes.size() < characters) {
        notes += sentence;
    }
    notes += QStringLiteral("\nThat was all of it.");
    return notes;
}

// One silent stretch of a file's sound, in seconds.
struct Silence {
    double start = 0;
    double end = 0;
};

// The silent stretches of at least `shortest` seconds in a file's sound, as ffmpeg's
// silencedetect finds them. One silent to the end of the file has an end of 0.
inline QList<Silence> silences(const QString& path, double shortest = 3)
{
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path, QStringLiteral("-vn"),
         QStringLiteral("-af"), QStringLiteral("silencedetect=noise=-50dB:duration=%1").arg(shortest),
         QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    QList<Silence> found;
    const QRegularExpression mark(QStringLiteral("silence_(start|end): ([0-9.]+)"));
    for (auto match = mark.globalMatch(QString::fromUtf8(run.standardError)); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        if (one.captured(1) == QLatin1String("start")) {
            found.append({one.captured(2).toDouble(), 0});
        } else if (!found.isEmpty()) {
            found.last().end = one.captured(2).toDouble();
        }
    }
    return found;
}

// Where a file's sound speaks, as ffmpeg's silencedetect hears it: the stretches between
// silences of at least 0.3 s, in seconds.
inline Snipwise::TimeRanges spoken(const QString& path)
{
    Snipwise::TimeRanges speech;
    double from = 0;
    for (const Silence& quiet : silences(path, 0.3)) {
        if (quiet.start > from) {
            speech.append({from, quiet.start});
        }
        if (quiet.end <= quiet.start) {
            break; // silent to the end
        }
        from = quiet.end;
    }
    return speech;
}

inline std::string spansText(const Snipwise::TimeRanges& spans)
{
    QStringList texts;
    for (const Snipwise::TimeRange& span : spans) {
        texts.append(QStringLiteral("%1–%2").arg(span.start, 0, 'f', 2).arg(span.end, 0, 'f', 2));
    }
    return texts.join(QStringLiteral(", ")).toStdString();
}

// A file's chapters as ffprobe reads them (its "chapters" array of -show_chapters).
inline QJsonArray ffprobeChapterArray(const QString& path)
{
    const auto probed = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                                    QStringLiteral("-of"), QStringLiteral("json"), path});
    EXPECT_EQ(probed.exitCode, 0) << probed.standardError.toStdString();
    return QJsonDocument::fromJson(probed.standardOutput).object()[QStringLiteral("chapters")].toArray();
}

// How long a file's first stream of a kind ("v:0", "a:0") lasts as ffprobe reads it, in seconds;
// none when the file has no such stream.
inline std::optional<double> ffprobeStreamDuration(const QString& path, const QString& stream)
{
    const auto probed = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                    stream, QStringLiteral("-show_entries"), QStringLiteral("stream=duration"),
                                    QStringLiteral("-of"), QStringLiteral("json"), path});
    EXPECT_EQ(probed.exitCode, 0) << probed.standardError.toStdString();
    const QJsonArray streams = QJsonDocument::fromJson(probed.standardOutput).object()[QStringLiteral("streams")].toArray();
    if (streams.isEmpty()) {
        return std::nullopt;
    }
    return streams.first()[QStringLiteral("duration")].toString().toDouble();
}

// A file's ID3 chapters as mutagen reads them: start and end in milliseconds, title, pictures.
inline QJsonArray mutagenChapterArray(const QString& path)
{
    const auto judged = TestSupport::runProcess(
        TestSupport::python3(), {TestSupport::sourceDir() + QStringLiteral("/tests/CuemarkKit/id3_judge.py"),
                                 QStringLiteral("mutagen-read"), path});
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    return QJsonDocument::fromJson(judged.standardOutput).object()[QStringLiteral("chapters")].toArray();
}

// The chapter lines of a served description ("0:00 Intro" and so on), in order, as a podcast app
// shows them: a description written as HTML reads with its line breaks.
inline QStringList chapterLines(const QString& description)
{
    const QString shown = description.startsWith(QLatin1Char('<'))
                              ? QTextDocumentFragment::fromHtml(description).toPlainText()
                              : description;
    QStringList lines;
    for (const QString& line : shown.split(QRegularExpression(QStringLiteral("[\n\u2029\u2028]")))) {
        if (!line.isEmpty() && line.front().isDigit() && line.contains(QLatin1Char(':'))) {
            lines.append(line.trimmed());
        }
    }
    return lines;
}

// Input a person makes, posted to a window, taken as the window takes it: from inside a menu's own
// loop too, where an open menu keeps the window. A menu the input leaves open is closed with
// Escape, as a person closes it.
class PostedInput {
public:
    PostedInput()
    {
        m_closer.setInterval(10);
        QObject::connect(&m_closer, &QTimer::timeout, [this] {
            if (QWidget* open = QApplication::activePopupWidget(); open && m_taken) {
                QTest::keyClick(open, Qt::Key_Escape);
            }
        });
        m_closer.start();
    }
    // Runs the event loop until the window has taken all input posted before, and no menu is open.
    void takeAll()
    {
        // Posted after the input, so taken after it.
        m_taken = false;
        QMetaObject::invokeMethod(&m_marker, [this] { m_taken = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(ImportFixture::spinUntil([this] { return m_taken && !QApplication::activePopupWidget(); }))
            << "the window did not take the input";
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

private:
    bool m_taken = false;
    QTimer m_closer;
    QObject m_marker;
};

// Whether the process still runs (an ended one that is not yet reaped does not).
inline bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state < line.size() && line.at(state) != 'Z' && line.at(state) != 'X';
}

// Everything in a folder and below it, hidden entries and folders included, relative to it.
inline QStringList everythingIn(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.append(QDir(folder).relativeFilePath(it.next()));
    }
    entries.sort();
    return entries;
}

// ⋮ ▸ that command on the episode's row of the feed's list.
inline void chooseFromRowMenu(Wavelore::MainWindow& window, const QUuid& episodeID, const QString& command)
{
    Wavelore::EpisodeListView& list = window.feedDetail().episodeList();
    int row = -1;
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return (row = list.model().rowOfEpisode(episodeID)) >= 0; }))
        << "the episode is not listed";
    for (const Wavelore::EpisodeMenuItem& item : list.menuItems(row)) {
        if (item.label == command) {
            ASSERT_TRUE(item.enabled);
            item.run();
            return;
        }
    }
    FAIL() << "no " << command.toStdString() << " in the row's menu";
}

// What a podcast app reads of one item of a served feed document.
struct ServedItem {
    QString title;
    QString enclosureURL;
    qint64 enclosureLength = -1;
    QString enclosureType;
    QString description;
    QString duration; // itunes:duration
};

// The whole program, as main() assembles it, over a temporary home: the library, the settings,
// the fake downloader, a picture server and a chapter service on 127.0.0.1, a recogniser that
// answers from a script, and a player without sound. Windows are driven through their own
// buttons and actions; the served feed is read from the program's own local server.
class RoadTest : public ImportFixture::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        chapterService.setHandler([this](const TestSupport::FakeHttpServer::Request& request) {
            if (request.url().path() == QLatin1String("/chapters/usage")) {
                return TestSupport::FakeHttpServer::text(200, usageReply, "application/json");
            }
            auto reply = TestSupport::FakeHttpServer::text(200, chapterReply, "application/json");
            reply.delayMs = chapterDelayMs;
            return reply;
        });
        settings.setString(Wavelore::ChapterService::kBaseURLKey, chapterService.baseUrl());
        // The segment database knows no video here (its answer for "no segments"), so video
        // episodes are processed without reaching out of this machine.
        sponsorBlock.setHandler([](const TestSupport::FakeHttpServer::Request&) {
            return TestSupport::FakeHttpServer::text(404, "Not Found");
        });
        settings.setString(Snipwise::SponsorBlockClient::kBaseURLSettingKey, sponsorBlock.baseUrl());
    }
    void TearDown() override
    {
        program.reset();
        ImportTest::TearDown();
    }

    // Settled: the window's first turns have run. Unsettled, it returns as the program's start
    // does, the first window made and shown and its loop not yet turned.
    Wavelore::Program& startProgram(bool settled = true)
    {
        Wavelore::ProgramEdges edges(context(), storage, *programClock, network, settings, preferences,
                                     hosting, clipboard, fileDialogs, fileManager, urlOpener, notifier,
                                     *programSecrets);
        if (!playsThroughQtMultimedia) {
            edges.platformPlayer = std::make_unique<Brindle::FakePlatformPlayer>();
        }
        edges.speech = &speech;
        edges.hostNameSources = testHost();
        edges.serverPort = serverPort;
        edges.confirmQuit = [this] {
            ++quitQuestions;
            return quitAnswer;
        };
        edges.confirm = [this](QWidget*, const QString& title, const QString&, const QString&) {
            askedTitles.append(title);
            return confirmAnswer;
        };
        program = std::make_unique<Wavelore::Program>(std::move(edges));
        // The first window, as the program brings it forward at start.
        program->delegate().bringForward();
        if (settled) {
            settle();
        }
        return *program;
    }

    Wavelore::AppController& app() const { return program->controller(); }
    // True once no job of the program's queue is queued or downloading.
    bool jobsSettled() const { return app().downloads().activeJobCount() == 0 && !app().downloads().isWorkerRunning(); }
    Wavelore::MainWindow* mainWindow() const
    {
        return qobject_cast<Wavelore::MainWindow*>(program->windows().window(QStringLiteral("main")));
    }
    template <typename Window> Window* openWindow(const QString& id, const QVariant& value = {})
    {
        return qobject_cast<Window*>(program->windows().window(id, value));
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    static bool runUntil(const std::function<bool()>& condition) { return ImportFixture::spinUntil(condition); }
    // Whether a timer of this thread runs out within that many milliseconds: the program's
    // start-up work (the feeds' documents, their GUIDs) waits on such timers. Timer ids are small
    // numbers handed out and reused, so asking for each in turn finds them all.
    static bool timerDueWithin(int milliseconds)
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        for (int id = 1; id < 0x20000; ++id) {
            const int remaining = dispatcher->remainingTime(id);
            if (remaining >= 0 && remaining <= milliseconds) {
                return true;
            }
        }
        return false;
    }

    // The main thread's processor time that a step takes as a person meets it: done, its
    // changes settled and the window drawn.
    static double millisecondsShowing(QWidget& window, const std::function<void()>& step)
    {
        const double before = threadMilliseconds();
        step();
        settle();
        window.grab();
        return threadMilliseconds() - before;
    }

    // True while the program has nothing to do but wait on its clock: no sync, download or import
    // is under way, and no episode is being worked on (processing, and the sponsor look-ups of a
    // refresh or a release, hold the episode while they run).
    bool waitsOnlyOnItsClock() const
    {
        return !app().isSyncing() && jobsSettled() && app().pendingImports() == 0
            && program->processor().processingEpisodeIDs().isEmpty();
    }
    // Lets time pass on the manual clock, as it does for a program left running, until the
    // condition holds: whenever the program waits only on its clock, the clock moves on to the
    // next sleeper's deadline, so no work in flight ever sees time run out under it. Gives up
    // once the next deadline lies more than two simulated hours ahead.
    bool passTimeUntil(const std::function<bool()>& condition)
    {
        EXPECT_EQ(programClock, &clock) << "the program runs on the manual clock";
        const QDateTime end = clock.now().addSecs(2 * 3600);
        runUntil([&] {
            if (condition()) {
                return true;
            }
            if (!waitsOnlyOnItsClock()) {
                return false;
            }
            const std::optional<QDateTime> next = clock.nextDeadline();
            if (next && *next > end) {
                return true;
            }
            if (next) {
                clock.advance(std::chrono::milliseconds(clock.now().msecsTo(*next)));
            }
            return false;
        });
        return condition();
    }

    // Lets the segment database answer every lookup with segmentAnswer.
    void answerSegmentLookups()
    {
        sponsorBlock.setHandler([this](const TestSupport::FakeHttpServer::Request&) {
            return TestSupport::FakeHttpServer::text(200, segmentAnswer, "application/json");
        });
    }
    // True once the processing neither works on the episode nor has it waiting.
    bool processingIdle(const QUuid& episodeID) const
    {
        const Wavelore::EpisodeProcessor& processor = program->processor();
        return processor.activeProcessingCount() == 0 && !processor.processingEpisodeIDs().contains(episodeID) &&
               !processor.queuedProcessingEpisodeIDs().contains(episodeID);
    }

    // Lets the half hour pass after which the segment database is asked again, syncs from the
    // feed pane's button, and waits until the refresh that brings has ended for the episode.
    void syncForASegmentRefresh(const QUuid& episodeID)
    {
        const qsizetype lookups = sponsorBlock.requests().size();
        clock.advance(std::chrono::minutes(31));
        QToolButton& sync = mainWindow()->feedDetail().syncButton();
        ASSERT_TRUE(runUntil([&] { return sync.isEnabled(); }));
        sync.click();
        ASSERT_TRUE(runUntil([&] {
            return sponsorBlock.requests().size() > lookups && !app().isSyncing() && processingIdle(episodeID) &&
                   !program->processor().isRefreshingSponsorSegments();
        }));
        TestSupport::await(app().feedWritesFinished());
    }

    // Quits the program and starts it again over the same library and settings files.
    void restart()
    {
        quitAndStartUnsettled();
        settle();
        // The start's passes over the library begin once its pages are known whole.
        ASSERT_TRUE(runUntil([this] { return program->isLibraryWhole(); }));
    }
    // Quits the program and starts it again, returning as the program's start does.
    Wavelore::Program& quitAndStartUnsettled()
    {
        program.reset();
        container.reset();
        // As the program opens its library: the pages are checked alongside the start.
        container = Wavelore::ModelContainer::open(library.filePath(QStringLiteral("Wavelore.store")),
                                                   Wavelore::LibraryStore::PageCheck::alongside);
        return startProgram(false);
    }

    // Downloads & Processing, opened from the feed pane's toolbar button.
    Wavelore::DownloadsWindow* openDownloads()
    {
        mainWindow()->feedDetail().downloadsButton().click();
        settle();
        return openWindow<Wavelore::DownloadsWindow>(QStringLiteral("downloads"));
    }
    // The row of Downloads & Processing that shows the job; -1 when none does.
    static int rowOfJob(Wavelore::DownloadsWindow& window, const QUuid& jobID)
    {
        for (int row = 0; row < window.model().rowCount(); ++row) {
            const QModelIndex index = window.model().index(row);
            if (index.data(Wavelore::DownloadsModel::KindRole).toInt() == int(Wavelore::DownloadsModel::Kind::job) &&
                index.data(Wavelore::DownloadsModel::IdRole).toUuid() == jobID) {
                return row;
            }
        }
        return -1;
    }

    // The episode's editor sheet, opened as Edit opens it, with `title` typed over its title and
    // not yet saved; null when it did not open.
    QPointer<Wavelore::EpisodeEditorView> editorWithTitleTyped(Wavelore::Episode* episode, const QString& title)
    {
        app().setEditingEpisode(episode);
        QPointer<Wavelore::EpisodeEditorView> sheet;
        const bool shown = runUntil([&] {
            sheet = mainWindow()->findChild<Wavelore::EpisodeEditorView*>();
            return sheet && sheet->isVisible();
        });
        EXPECT_TRUE(shown) << "the episode's editor did not open";
        if (!shown) {
            return nullptr;
        }
        sheet->titleField().selectAll();
        QTest::keyClicks(&sheet->titleField(), title);
        return sheet;
    }

    // The settings window, opened through the main window's "Settings…" command.
    Wavelore::SettingsWindow* openSettings()
    {
        for (QAction* action : mainWindow()->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("Settings…")) {
                action->trigger();
            }
        }
        settle();
        return openWindow<Wavelore::SettingsWindow>(QStringLiteral("settings"));
    }

    // Pastes the link through the main window's import bar, as a person does.
    void pasteLink(const QString& link)
    {
        Wavelore::FeedDetailView& detail = mainWindow()->feedDetail();
        detail.sourceButton(1).click();
        clipboard.setText(link);
        detail.importBar().pasteButton().click();
    }

    // Pastes the link and waits until the library holds the one episode it brings and `ready`
    // holds for it; gives its id (none when that never came).
    std::optional<QUuid> pasteForOneEpisode(const QString& link, const std::function<bool(const QUuid&)>& ready)
    {
        pasteLink(link);
        std::optional<QUuid> pasted;
        const bool came = runUntil([&] {
            if (episodes().size() != 1) {
                return false;
            }
            pasted = episodes().front()->id();
            return ready(*pasted);
        });
        EXPECT_TRUE(came);
        return came ? pasted : std::nullopt;
    }

    // Types words into the import bar's podcast field, as a person searching the directory does.
    Wavelore::ImportBar& searchDirectory(const QString& words)
    {
        Wavelore::FeedDetailView& detail = mainWindow()->feedDetail();
        detail.sourceButton(2).click();
        Wavelore::ImportBar& bar = detail.importBar();
        bar.searchField().setFocus();
        bar.searchField().clear();
        QTest::keyClicks(&bar.searchField(), words);
        return bar;
    }

    // The main window's action with that shortcut (the menus' commands).
    QAction* actionWithShortcut(const QKeySequence& keys) const
    {
        for (QAction* action : mainWindow()->findChildren<QAction*>()) {
            if (action->shortcut() == keys) {
                return action;
            }
        }
        return nullptr;
    }

    // The feed document the program's local server serves for the feed, read over HTTP.
    QByteArray servedFeed(const Wavelore::PodcastFeed& feed)
    {
        const TestSupport::ProcessResult curl = fetchServedFeed(feed);
        EXPECT_EQ(curl.exitCode, 0) << curl.standardError.toStdString();
        return curl.standardOutput;
    }
    TestSupport::ProcessResult fetchServedFeed(const Wavelore::PodcastFeed& feed)
    {
        TestSupport::await(app().feedWritesFinished());
        if (!app().server().isRunning()) {
            app().server().start();
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1%2")
                                .arg(app().server().port())
                                .arg(app().localFeedURL(feed).path(QUrl::FullyEncoded));
        return ImportFixture::runWhileServing(
            QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"), url});
    }
    // The served feed document once it holds what the road reads next. The program writes the
    // document after the work that changes it, so a road waits for the document itself.
    QByteArray servedFeedOnce(const Wavelore::PodcastFeed& feed, const std::function<bool(const QList<ServedItem>&)>& holds)
    {
        TestSupport::ProcessResult served;
        EXPECT_TRUE(runUntil([&] {
            served = fetchServedFeed(feed);
            return served.exitCode == 0 && holds(servedItems(served.standardOutput));
        })) << "the served feed never held it; last served:\n"
            << served.standardOutput.toStdString() << served.standardError.toStdString();
        return served.standardOutput;
    }
    static bool listsAnItem(const QList<ServedItem>& items) { return !items.isEmpty(); }
    // The served item's file fetched by the local server as a podcast app fetches it, whole into
    // `whole` and as bytes 1000–4999: the whole is the library's file, the range answers 206 with
    // those bytes, and the enclosure's length is the file's size.
    void expectServedAsStored(const ServedItem& item, const QString& library, const QString& whole)
    {
        EXPECT_EQ(item.enclosureLength, QFileInfo(library).size());
        QUrl url(item.enclosureURL);
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(app().server().port());
        const QString part = whole + QStringLiteral(".range");
        const auto fetched = ImportFixture::runWhileServing(
            QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                     QStringLiteral("-o"), whole, url.toString(QUrl::FullyEncoded)});
        EXPECT_EQ(fetched.exitCode, 0) << fetched.standardError.toStdString();
        const auto ranged = ImportFixture::runWhileServing(
            QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                     QStringLiteral("-r"), QStringLiteral("1000-4999"), QStringLiteral("-w"),
                                     QStringLiteral("%{http_code}"), QStringLiteral("-o"), part,
                                     url.toString(QUrl::FullyEncoded)});
        EXPECT_EQ(ranged.standardOutput, QByteArray("206")) << ranged.standardError.toStdString();
        const QByteArray bytes = TestSupport::readFile(library);
        EXPECT_TRUE(TestSupport::readFile(whole) == bytes) << "the served file is the library's";
        EXPECT_TRUE(TestSupport::readFile(part) == bytes.mid(1000, 4000)) << "the range holds the file's bytes";
    }
    static QList<ServedItem> servedItems(const QByteArray& document)
    {
        QList<ServedItem> items;
        QXmlStreamReader xml(document);
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement()) {
                continue;
            }
            if (xml.name() == QLatin1String("item")) {
                items.append(ServedItem{});
            } else if (!items.isEmpty() && xml.name() == QLatin1String("title") && xml.prefix().isEmpty()) {
                items.last().title = xml.readElementText();
            } else if (!items.isEmpty() && xml.name() == QLatin1String("enclosure")) {
                items.last().enclosureURL = xml.attributes().value(QLatin1String("url")).toString();
                items.last().enclosureLength = xml.attributes().value(QLatin1String("length")).toLongLong();
                items.last().enclosureType = xml.attributes().value(QLatin1String("type")).toString();
            } else if (!items.isEmpty() && xml.name() == QLatin1String("description") && xml.prefix().isEmpty()) {
                items.last().description = xml.readElementText();
            } else if (!items.isEmpty() && xml.qualifiedName() == QLatin1String("itunes:duration")) {
                items.last().duration = xml.readElementText();
            }
        }
        return items;
    }

    // Opens the cut editor from the episode pane's button; the window once it has read its media.
    Snipwise::MainSnipwiseView* openCutEditorFromPane()
    {
        QPushButton* cutButton = mainWindow()->episodePane().toolButton(Wavelore::kCutEditorWindowID);
        EXPECT_NE(cutButton, nullptr);
        if (!cutButton) {
            return nullptr;
        }
        cutButton->click();
        Snipwise::MainSnipwiseView* editor = nullptr;
        const bool opened = runUntil([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* view = qobject_cast<Snipwise::MainSnipwiseView*>(window)) {
                    editor = view;
                }
            }
            return editor && editor->model()->mediaDuration() && !editor->model()->isFetching();
        });
        EXPECT_TRUE(opened);
        return opened ? editor : nullptr;
    }

    // Opens the cut editor from the episode pane's button, names these chapters (one of them a
    // sponsor) and saves the cut; `editor` is the editor's window, left open.
    void saveCutInTheCutEditor(const QString& chapters, Snipwise::MainSnipwiseView*& editor)
    {
        editor = openCutEditorFromPane();
        ASSERT_NE(editor, nullptr);
        editor->model()->importChapters(chapters);
        ASSERT_TRUE(editor->model()->canExport());
        editor->actionBar()->exportButton()->click();
    }

    // Opens the cut editor from the episode pane's button, names these chapters (one or more of
    // them sponsors), lets `choose` switch the editor's segments on or off, and saves the cut;
    // returns once the episode's cut file is written and nothing works on the episode any more,
    // the editor closed.
    void makeCutInTheCutEditor(const QUuid& id, const QString& chapters,
                               const std::function<void(Snipwise::AppModel&)>& choose = {})
    {
        const int written = program->processor().mediaRevision(id);
        Snipwise::MainSnipwiseView* editor = openCutEditorFromPane();
        ASSERT_NE(editor, nullptr);
        editor->model()->importChapters(chapters);
        if (choose) {
            choose(*editor->model());
        }
        ASSERT_TRUE(editor->model()->canExport());
        editor->actionBar()->exportButton()->click();
        ASSERT_TRUE(runUntil([&] {
            return program->processor().mediaRevision(id) > written && !editor->model()->isExporting() &&
                   processingIdle(id);
        }));
        editor->close();
        settle();
    }

    // Starts the program, imports the file through the main window's chooser, lets its first run
    // end and selects its episode; the episode, none when the import brought none.
    Wavelore::Episode* importAndSelect(const QString& path)
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        importThroughFileChooser({path});
        Wavelore::Episode* episode = episodes().empty() ? nullptr : episodes().front();
        EXPECT_NE(episode, nullptr);
        if (!episode) {
            return nullptr;
        }
        const QUuid id = episode->id();
        EXPECT_TRUE(runUntil([&] { return processingIdle(id); }));
        app().setSelectedFeedID(episode->feed()->id());
        app().setSelectedEpisodeIDs({id});
        settle();
        return episode;
    }

    // Imports media files through the main window's "Import File" command and its file chooser.
    void importThroughFileChooser(const QStringList& paths)
    {
        fileDialogs.queueReply(paths);
        QAction* importFile = actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
        ASSERT_NE(importFile, nullptr);
        importFile->trigger();
        const qsizetype before = episodes().size();
        ASSERT_TRUE(runUntil(
            [&] { return episodes().size() >= size_t(before + paths.size()) && app().pendingImports() == 0; }));
        settle();
    }

    TestSupport::FakeHttpServer chapterService;
    TestSupport::FakeHttpServer sponsorBlock;
    QByteArray usageReply =
        R"({"inputTokens":95,"tokenLimit":100,"hourlyRequests":0,"hourlyRequestLimit":10,"resetAt":1901000000000,"plan":"free"})";
    QByteArray chapterReply;
    // What the segment database answers once answerSegmentLookups() is called (see databaseAnswer).
    QByteArray segmentAnswer = "[]";
    int chapterDelayMs = 0;
    TestSupport::FakeSpeechEngine speech;
    TestSupport::FakeNotifier notifier;
    // Secrets stay in memory: a test never reaches the desktop's keyring. This store outlives
    // the program, as the keyring outlives a run of it.
    Platform::Secrets secrets{Platform::Secrets::MemoryKeyring{}, QStringLiteral("WaveloreTests")};
    // The program's store: the one above, or a road's own (a desktop without a keyring).
    Platform::Secrets* programSecrets = &secrets;
    QStringList askedTitles;
    // What the person answers to the program's questions before an action.
    bool confirmAnswer = true;
    int quitQuestions = 0;
    // What the person answers to the quit question.
    bool quitAnswer = true;
    // The program's clock: the wall clock, or the fixture's manual clock for roads that wait hours.
    Platform::Clock* programClock = &Platform::Clock::shared();
    // The local server's port (0: the system picks a free one).
    quint16 serverPort = 0;
    // The program's player plays through Qt Multimedia, as a person's does, rather than being a
    // player without sound that reports nothing by itself.
    bool playsThroughQtMultimedia = false;
    std::unique_ptr<Wavelore::Program> program;
};

} // namespace RoadFixture
