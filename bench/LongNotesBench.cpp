// How long the window stops answering while a person works in a library that holds long show
// notes: 10,000 episodes of 5 KB notes in ten feeds, and a feed "Long Notes" whose episodes carry
// notes of 12 MB (with their HTML, as a podcast's feed gives them) and of 1 MB, and a short one,
// each with a real MP3 behind it. The reference is the same library in which the long notes are
// as short as the others, so every figure is set against the same work without the long texts.
//
// Each run starts the program in a fresh process over a fresh copy of each library, long notes
// and reference in turn (interleaved), and measures the longest stall of the main thread (the
// widest gap between the ticks of a 1 ms timer; and the most processor time the thread spent
// between two ticks, which a machine busy with other work does not lengthen) while it:
//   - selects the short episode, then the 12 MB one (until the waveform is drawn, and a second more)
//   - types a search, clears it, types one that finds nothing (each keystroke, and 0.3 s more)
//   - copies the link of the long feed (until its document is written, and 0.5 s more)
//   - opens Edit Episode on notes of 12 MB in three shapes (the bare paragraphs of "All the
//     Notes", one paragraph of plain text without a line break, paragraphs of HTML with inline
//     markup), each until the whole of the notes can be edited and a second more, with the time
//     until their start is shown and until the whole is; types ten keys into their middle (each
//     key, and 0.1 s more); saves them (until the sheet is closed and the feed's document is
//     written, and a second more); and opens them again as saved, with the time until the whole
//     is there again
// and, in processes of their own over the reference library:
//   - subscribes to a podcast whose items carry 12 MB and 1 MB of notes, served from 127.0.0.1
//     (until the subscription is made, its first item is an episode and the documents are
//     written, and a second more), against the same podcast with 5 KB notes (its twin)
//   - starts, and subscribes to the same podcasts 10 s later, while the sponsor-segment refresh
//     that follows every start is due (from the end of the start-up writes until both are over,
//     and apart while the refresh itself runs)
//   - imports a recording of speech, which its processing transcribes with the recogniser, from
//     the transcription's end until the memory it used is given back, and a second more
//   each also as the longest time between two turns of the main thread's event loop (what a
//   window manager's ping waits for an answer), on the wall clock and in the thread's processor
//   time: after a timer fired, Qt's loop runs timers at their own priority again only once it
//   delivered posted events, else once nothing else is due, so the 1 ms timer's gaps can count a
//   run of busy turns as one hold
// and the processor time that a focused field's caret costs the idle
// program (its share with the search field focused less its share without, while the caret
// blinks and once the person has been idle for 15 s), against a bare window with a line edit.
// The bare window is shown by a process that holds the same library in a running program whose
// window is hidden: on a virtual machine each wake-up of a process costs more the more memory
// the process holds (a bare window in a process holding 400 MB more costs three to four times
// as much per blink), so only a process of the same size compares the field and not the heap.
// The blink stop holds for every field of the program, so the bare field rests after 10 s too.
//
// Prints per action the median of the runs for both libraries (or both podcasts) and the median
// of the runs' ratios. Run it under xvfb-run to see what a desktop sees; it draws offscreen otherwise.
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "BrindleKit/MediaPlayer.h"
#include "Platform/Memory.h"
#include "Platform/Symbols.h"
#include "tests/support/MainThreadHolds.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <sys/resource.h>
#include <time.h>

namespace {

using namespace BenchSupport;
using namespace Wavelore;

constexpr int kRuns = 5;
constexpr int kFeeds = 10;
constexpr int kEpisodesPerFeed = 1000;
constexpr qsizetype kTwelveMegabytes = 12 * 1024 * 1024;
constexpr qsizetype kOneMegabyte = 1024 * 1024;
constexpr qsizetype kShortNotes = 5 * 1024;
constexpr int kCaretSeconds = 5;
// How long after the focus came the idle share is measured.
constexpr int kCaretIdleMs = 15000;
constexpr int kCaretRounds = 3;
// What the program does once after it starts (syncs, sponsor look-ups) is over by then.
constexpr int kQuietAfterStartMs = 15000;
// When a podcast is subscribed after a start, in the measure of the start-up refresh: before the
// refresh is due, so that both run at once.
constexpr int kSubscribeAfterStartMs = 10000;
// How many times the "copy-link" child copies the link (its holds vary much on a busy machine).
constexpr int kCopyLinkRepeats = 8;

const QString kLongTitle = QStringLiteral("All the Notes");
const QString kMegabyteTitle = QStringLiteral("A Megabyte of Notes");
const QString kShortTitle = QStringLiteral("A Short One");
const QString kOneParagraphTitle = QStringLiteral("One Paragraph");
const QString kMarkedUpTitle = QStringLiteral("Marked Up");
const QString kLongFeed = QStringLiteral("Long Notes");

// Show notes of about `characters`, in paragraphs of about 600 characters, with chapter lines on
// top as publishers write them. The long episodes talk about turning wood, the others do not.
QString showNotes(qsizetype characters, bool woodturning)
{
    const QString sentence = woodturning
                                 ? QStringLiteral("We talk about lathes, chucks and the patience of turning green wood. ")
                                 : QStringLiteral("What this episode is about, told at the length it deserves. ");
    QString paragraph;
    while (paragraph.size() < 600) {
        paragraph += sentence;
    }
    paragraph += QLatin1Char('\n');
    QString notes = QStringLiteral("0:00 Welcome\n4:10 The first part\n7:30 The second part\n\n");
    notes.reserve(characters + 700);
    while (notes.size() < characters) {
        notes += paragraph;
    }
    return notes;
}

// "Lots of notes about the garden, line after line. " repeated to about `characters`, without a
// line break: notes as one paragraph of plain text.
QString oneParagraph(qsizetype characters)
{
    const QString sentence = QStringLiteral("Lots of notes about the garden, line after line. ");
    QString notes;
    notes.reserve(characters + sentence.size());
    while (notes.size() < characters) {
        notes += sentence;
    }
    return notes;
}

// Paragraphs of HTML with inline markup (bold words, a link to a page of its own, references)
// to about `characters`, and the text they read as.
std::pair<QString, QString> markedUp(qsizetype characters)
{
    QString html;
    QString text;
    html.reserve(characters + 1000);
    for (int n = 0; html.size() < characters; ++n) {
        html += QStringLiteral("<p>");
        text += text.isEmpty() ? QString() : QStringLiteral("\n");
        for (int sentence = 0; sentence < 8; ++sentence) {
            html += QStringLiteral("We talk about <b>lathes</b>, chucks &amp; the <a href=\"https://example.com/notes/%1/%2\">"
                                   "patience</a> of turning green wood. ")
                        .arg(n)
                        .arg(sentence);
            text += QStringLiteral("We talk about lathes, chucks & the patience of turning green wood. ");
        }
        html += QStringLiteral("</p>\n");
    }
    return {html, text};
}

QString asHTML(const QString& notes)
{
    return QStringLiteral("<p>") + notes.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("</p><p>")) +
           QStringLiteral("</p>");
}

// The chapter list of an episode the program has looked at before (as it does once, at its
// first start over a library): every episode of a library in use has one.
EpisodeChapters lookedAt()
{
    EpisodeChapters list;
    list.ownChaptersTaken = true;
    return list;
}

// A library of the benchmark's in `root`; `longNotes` false gives the reference.
void seedLibrary(const QString& root, bool longNotes, const QString& mp3)
{
    QDir().mkpath(root);
    auto container = ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    ModelContext& context = container->mainContext();
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
    const QString notes = showNotes(kShortNotes, false);
    for (int f = 0; f < kFeeds; ++f) {
        auto feed = std::make_unique<PodcastFeed>();
        feed->setTitle(QStringLiteral("Feed %1").arg(f));
        feed->setSlug(QStringLiteral("feed-%1").arg(f));
        feed->setSortIndex(f + 1);
        PodcastFeed* made = context.insert(std::move(feed));
        for (int e = 0; e < kEpisodesPerFeed; ++e) {
            auto episode = std::make_unique<Episode>();
            episode->setTitle(QStringLiteral("Episode %1 of feed %2, a title of the usual length").arg(e).arg(f));
            episode->setEpisodeDescription(notes);
            episode->setChannelName(QStringLiteral("Channel %1").arg(f));
            episode->setAudioFileName(QStringLiteral("audio.mp3"));
            episode->setAudioByteLength(40'000'000 + e);
            episode->setDurationSeconds(3600);
            episode->setPublishedAt(start.addSecs(3600LL * e));
            episode->setChapterList(lookedAt());
            context.insert(std::move(episode))->setFeed(made);
        }
    }
    auto feed = std::make_unique<PodcastFeed>();
    feed->setTitle(kLongFeed);
    feed->setSlug(QStringLiteral("long-notes"));
    feed->setSortIndex(0);
    PodcastFeed* longFeed = context.insert(std::move(feed));
    enum class Shape { paragraphs, oneParagraph, markedUp };
    const struct {
        QString title;
        qsizetype notes;
        Shape shape;
    } episodes[] = {{kLongTitle, kTwelveMegabytes, Shape::paragraphs},
                    {kMegabyteTitle, kOneMegabyte, Shape::paragraphs},
                    {kShortTitle, kShortNotes, Shape::paragraphs},
                    {kOneParagraphTitle, kTwelveMegabytes, Shape::oneParagraph},
                    {kMarkedUpTitle, kTwelveMegabytes, Shape::markedUp}};
    int order = 0;
    for (const auto& made : episodes) {
        auto episode = std::make_unique<Episode>();
        episode->setTitle(made.title);
        const qsizetype length = longNotes ? made.notes : kShortNotes;
        QString text = showNotes(length, made.notes > kShortNotes);
        std::optional<QString> html = asHTML(text);
        if (made.shape == Shape::oneParagraph) {
            text = oneParagraph(length);
            html.reset(); // a podcast's plain description has no HTML form
        } else if (made.shape == Shape::markedUp) {
            std::tie(html, text) = markedUp(length);
        }
        episode->setEpisodeDescription(text);
        episode->setSourceKindRaw(QStringLiteral("rss"));
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setAudioByteLength(QFileInfo(mp3).size());
        episode->setDurationSeconds(600);
        episode->setPublishedAt(start.addDays(400 - order++));
        episode->setChapterList(lookedAt());
        Episode* inserted = context.insert(std::move(episode));
        inserted->setFeed(longFeed);
        auto metadata = std::make_unique<RSSItemMetadata>();
        metadata->setGuid(made.title);
        metadata->setHtmlDescription(html);
        context.insert(std::move(metadata))->setEpisode(inserted);
        const QString folder = root + QStringLiteral("/Feeds/long-notes/") +
                               inserted->id().toString(QUuid::WithoutBraces).toUpper();
        QDir().mkpath(folder);
        QFile::copy(mp3, folder + QStringLiteral("/audio.mp3"));
    }
    context.save();
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Preferences(settings).setHasCompletedOnboarding(true);
}

// A podcast's feed whose first item carries `first` characters of notes and its second `second`,
// as HTML. Their sound lies beside the feed, so subscribing fetches the first item and makes its
// episode.
QByteArray podcastDocument(qsizetype first, qsizetype second)
{
    const auto item = [](const QString& guid, const QString& title, const QString& day, qsizetype notes) {
        return QStringLiteral("<item><guid>%1</guid><title>%2</title><pubDate>%3</pubDate><description><![CDATA[")
                   .arg(guid, title, day) +
               asHTML(showNotes(notes, true)) +
               QStringLiteral("]]></description><enclosure url=\"%1.mp3\" type=\"audio/mpeg\" "
                              "length=\"1000\"/></item>\n")
                   .arg(guid);
    };
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                           "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>\n"
                           "<title>Long Reads</title><description>Long notes</description>\n") +
            item(QStringLiteral("long-1"), QStringLiteral("Twelve Megabytes"),
                 QStringLiteral("Tue, 02 Jan 2024 08:00:00 GMT"), first) +
            item(QStringLiteral("long-2"), QStringLiteral("One Megabyte"),
                 QStringLiteral("Mon, 01 Jan 2024 08:00:00 GMT"), second) +
            QStringLiteral("</channel></rss>\n"))
        .toUtf8();
}

// The widest gap between two ticks of a 1 ms timer on the main thread, less the millisecond.
// With WAVELORE_BENCH_TRACE set, a child writes to stderr when each action starts and stops and
// each longer hold it sees ends, on the monotonic clock ("perf record -k CLOCK_MONOTONIC" keeps
// the same times), so a profile can be cut to the moment that held the window.
void trace(const char* what, const char* name, double ms = 0)
{
    static const bool tracing = qEnvironmentVariableIsSet("WAVELORE_BENCH_TRACE");
    if (!tracing) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "trace %s %s %.2f ms at %ld.%09ld\n", what, name, ms, long(now.tv_sec), now.tv_nsec);
}

class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_worstProcessorMs = 0;
        m_lastProcessorMs = threadProcessorMs();
        m_timer.start();
    }
    double stopMs()
    {
        tick();
        m_timer.stop();
        return std::max(0.0, double(m_worst) / 1e6 - 1.0);
    }
    // The most processor time the main thread spent between two ticks: its own part of the
    // widest gap, without the time a busy machine kept it waiting for a processor.
    double worstProcessorMs() const { return m_worstProcessorMs; }

private:
    static double threadProcessorMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (now - m_last > m_worst) {
            trace("hold-ends", "", double(now - m_last) / 1e6);
        }
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
        const double processor = threadProcessorMs();
        if (m_lastProcessorMs >= 0) {
            m_worstProcessorMs = std::max(m_worstProcessorMs, processor - m_lastProcessorMs);
        }
        m_lastProcessorMs = processor;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    double m_lastProcessorMs = -1;
    double m_worstProcessorMs = 0;
};

void typeKey(QWidget& field, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &release);
}

// Sets `done` once the feed documents being written are written.
void setWhenWritesFinish(AppController& app, bool& done)
{
    [](AppController& app, bool& done) -> QCoro::Task<> {
        co_await app.feedWritesFinished();
        done = true;
    }(app, done);
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one processor the idle process uses over `seconds`.
double cpuPercentOver(int seconds)
{
    QElapsedTimer wall;
    wall.start();
    const double before = processCpuSeconds();
    runFor(seconds * 1000);
    return (processCpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
}

// The idle process's share of a processor with nothing focused, with the field focused (its
// caret blinking), and with the field still focused once the person has been idle for a while
// (kCaretIdleMs), in turns, so the caret's part stands out from whatever else runs.
void measureCaret(QWidget& window, QLineEdit& field)
{
    window.activateWindow();
    // The window's activation focuses its first field when none is; only after it is the field's
    // focus taken away for good.
    if (!runUntil([&] { return window.isActiveWindow(); }, 10000)) {
        std::fprintf(stderr, "the window did not become active\n");
        std::exit(1);
    }
    for (int round = 0; round < kCaretRounds; ++round) {
        field.clearFocus();
        runFor(500);
        if (field.hasFocus()) {
            std::fprintf(stderr, "the search field kept the focus\n");
            std::exit(1);
        }
        std::printf("caret-unfocused %.3f\n", cpuPercentOver(kCaretSeconds));
        field.setFocus(Qt::OtherFocusReason);
        if (!runUntil([&] { return field.hasFocus(); }, 10000)) {
            std::fprintf(stderr, "the search field did not take the focus\n");
            std::exit(1);
        }
        runFor(500);
        std::printf("caret-focused %.3f\n", cpuPercentOver(kCaretSeconds));
        runFor(kCaretIdleMs - 500 - kCaretSeconds * 1000);
        std::printf("caret-idle %.3f\n", cpuPercentOver(kCaretSeconds));
        std::fflush(stdout);
    }
}

Episode* episodeTitled(AppController& app, const QString& title)
{
    const std::vector<Episode*> found =
        app.context().fetch<Episode>([&title](const Episode& episode) { return episode.title() == title; });
    return found.empty() ? nullptr : found.front();
}

// Whether something that `running` tells of has run and ended since now: `changed` signals each
// change of it.
template <typename Signal>
std::function<bool()> ranAndEnded(const typename QtPrivate::FunctionPointer<Signal>::Object& sender, Signal changed,
                                  std::function<bool()> running)
{
    auto ran = std::make_shared<bool>(false);
    auto ended = std::make_shared<bool>(false);
    QObject::connect(&sender, changed, [ran, ended, running] {
        *ran = *ran || running();
        *ended = *ran && !running();
    });
    return [ended] { return *ended; };
}

// Subscribes to the podcast at `url`; the answer tells whether the subscription is made, its
// first item is an episode and the documents are written.
std::function<bool()> startSubscribing(AppController& controller, const QUrl& url)
{
    struct Progress {
        bool subscribed = false;
        bool writesAsked = false;
        bool written = false;
    };
    auto progress = std::make_shared<Progress>();
    [](AppController& app, QUrl url, std::shared_ptr<Progress> progress) -> QCoro::Task<> {
        co_await app.subscribeToFeedURL(url, std::nullopt);
        progress->subscribed = true;
    }(controller, url, progress);
    // Looked at every 2 ms: only the few feeds are read, never the library's 10,000 episodes,
    // whose reading would hold the main thread that is measured.
    const auto firstItemMade = [&controller] {
        for (const PodcastFeed* feed : controller.context().fetch<PodcastFeed>(
                 [](const PodcastFeed& feed) { return feed.title() == QStringLiteral("Long Reads"); })) {
            for (const Episode* episode : feed->episodes()) {
                if (episode->title() == QStringLiteral("Twelve Megabytes")) {
                    return true;
                }
            }
        }
        return false;
    };
    return [&controller, progress, firstItemMade] {
        if (!progress->subscribed || !firstItemMade() ||
            controller.downloads().hasActiveJob(QStringLiteral("long-1"))) {
            return false;
        }
        if (!progress->writesAsked) {
            progress->writesAsked = true;
            [](AppController& app, std::shared_ptr<Progress> progress) -> QCoro::Task<> {
                co_await app.feedWritesFinished();
                progress->written = true;
            }(controller, progress);
        }
        return progress->written;
    };
}

int child(int argc, char** argv, const QString& mode, const QString& root, const QString& feedURL)
{
    Platform::limitAllocatorArenas();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    Platform::useFallbackIconTheme();
    ProgramLibrary library(root);
    Program program(library.edges());
    program.start();
    QElapsedTimer sinceStart;
    sinceStart.start();
    AppController& controller = program.controller();
    MainWindow& window = program.mainWindow();
    window.resize(1280, 760);
    // The start-up work (documents of every feed, the library's checks) is done before anything
    // is measured.
    runFor(1000);
    if (!finishes(controller.feedWritesFinished())) {
        std::fprintf(stderr, "the start-up writes did not finish\n");
        return 1;
    }
    StallProbe probe;
    // Beside the wall clock's stall, the main thread's processor time between two turns of its
    // loop: what the program's own work holds the window for, which a busy machine's wait for a
    // core does not lengthen.
    TestSupport::MainThreadHolds held;
    const auto measure = [&probe, &held](const char* name, const std::function<void()>& act,
                                         const std::function<bool()>& done, int trailingMs) {
        probe.start();
        held.start();
        trace("start", name);
        act();
        if (!runUntil(done)) {
            std::fprintf(stderr, "%s did not finish\n", name);
            std::exit(1);
        }
        runFor(trailingMs);
        const double stalled = probe.stopMs();
        held.stop();
        trace("stop", name, stalled);
        std::printf("stall %s %.2f\nprocessor %s %.2f\nheld %s %.2f\nturn %s %.2f\n", name, stalled, name,
                    probe.worstProcessorMs(), name, held.longestProcessorMs(), name, held.longestWallMs());
        std::fflush(stdout);
    };
    EpisodeProcessor& processor = program.processor();
    if (mode == QStringLiteral("transcription")) {
        // A recording of speech imported into the library: its processing transcribes it on the
        // computer. From the transcription's end until the memory it used is given back (a few
        // seconds later, once nothing else has ended), and a second more.
        const std::function<bool()> transcribed =
            ranAndEnded(processor, &EpisodeProcessor::activeTranscribersChanged,
                        [&processor] { return !processor.activeTranscribers().isEmpty(); });
        PodcastFeed* longFeed =
            controller.context()
                .fetch<PodcastFeed>([](const PodcastFeed& feed) { return feed.title() == kLongFeed; })
                .front();
        [](AppController& app, QString path, QUuid feedID) -> QCoro::Task<> {
            co_await app.importLocalFiles({path}, feedID);
        }(controller, feedURL, longFeed->id());
        if (!runUntil(transcribed, 600000)) {
            std::fprintf(stderr, "the transcription did not end\n");
            return 1;
        }
        const int releases = Platform::finishedMemoryReleases();
        measure(
            "transcription-end", [] {}, [releases] { return Platform::finishedMemoryReleases() > releases; }, 1000);
        // What stays resident once the memory is given back.
        std::printf("resident transcription-end %.1f\n", double(residentKiB()) / 1024.0);
        return 0;
    }
    if (mode == QStringLiteral("start-up")) {
        // The sponsor-segment refresh that follows every start, with a podcast subscribed while it
        // is due: from the end of the start-up writes until both are over, and a second more.
        const std::function<bool()> refreshed =
            ranAndEnded(processor, &EpisodeProcessor::isRefreshingSponsorSegmentsChanged,
                        [&processor] { return processor.isRefreshingSponsorSegments(); });
        // Apart, the holds while the refresh itself runs, from its start to its end.
        StallProbe refreshStall;
        TestSupport::MainThreadHolds refreshHeld;
        int refreshes = 0;
        QObject::connect(&processor, &EpisodeProcessor::isRefreshingSponsorSegmentsChanged, [&] {
            if (processor.isRefreshingSponsorSegments() && ++refreshes == 1) {
                refreshStall.start();
                refreshHeld.start();
            } else if (!processor.isRefreshingSponsorSegments() && refreshes == 1) {
                refreshHeld.stop();
                std::printf("stall start-up-refresh %.2f\nheld start-up-refresh %.2f\n", refreshStall.stopMs(),
                            refreshHeld.longestProcessorMs());
                std::fflush(stdout);
            }
        });
        std::function<bool()> subscribed;
        measure(
            "start-up",
            [&] {
                runFor(int(std::max<qint64>(0, kSubscribeAfterStartMs - sinceStart.elapsed())));
                subscribed = startSubscribing(controller, QUrl(feedURL));
            },
            [&] { return subscribed() && refreshed(); }, 1000);
        return 0;
    }
    runFor(kQuietAfterStartMs);

    if (mode == QStringLiteral("caret")) {
        measureCaret(window, window.feedDetail().searchField());
        return 0;
    }
    if (mode == QStringLiteral("caret-bare")) {
        window.hide();
        QMainWindow bare;
        auto* toolbar = bare.addToolBar(QStringLiteral("Toolbar"));
        auto* field = new QLineEdit;
        field->setPlaceholderText(QStringLiteral("Search All Episodes"));
        field->setClearButtonEnabled(true);
        field->setMaximumWidth(260);
        toolbar->addWidget(field);
        bare.resize(1280, 760);
        bare.show();
        measureCaret(bare, *field);
        return 0;
    }

    PodcastFeed* longFeed = controller.context().fetch<PodcastFeed>(
        [](const PodcastFeed& feed) { return feed.title() == kLongFeed; }).front();
    Episode* longEpisode = episodeTitled(controller, kLongTitle);
    Episode* shortEpisode = episodeTitled(controller, kShortTitle);
    controller.setSelectedFeedID(longFeed->id());
    runFor(1000);

    // Subscribing to the podcast at `feedURL`, until the subscription is made, its first item is
    // an episode and the documents are written, and a second more.
    const auto subscribe = [&](const char* name) {
        std::function<bool()> done;
        measure(
            name, [&] { done = startSubscribing(controller, QUrl(feedURL)); }, [&] { return done(); }, 1000);
    };
    if (mode == QStringLiteral("subscribe")) {
        controller.setSelectedFeedID(longFeed->id());
        runFor(1000);
        subscribe("subscribe");
        return 0;
    }

    // Copy Link of the feed with the long notes, `kCopyLinkRepeats` times, with nothing else.
    const auto copyLink = [&] {
        controller.setSelectedEpisodeIDs({});
        controller.setSelectedFeedID(longFeed->id());
        runFor(1000);
        bool written = false;
        measure(
            "copy-link",
            [&] {
                window.feedDetail().header().copyLinkButton().click();
                [](AppController& app, bool& done) -> QCoro::Task<> {
                    co_await app.feedWritesFinished();
                    done = true;
                }(controller, written);
            },
            [&] { return written; }, 500);
    };
    if (mode == QStringLiteral("copy-link")) {
        for (int i = 0; i < kCopyLinkRepeats; ++i) {
            copyLink();
        }
        return 0;
    }

    // Selecting an episode with its sound.
    Brindle::MediaPlayer& player = program.player();
    for (const auto& [name, episode] :
         {std::pair{"select-short", shortEpisode}, std::pair{"select-long", longEpisode}}) {
        const QUuid id = episode->id();
        player.unload();
        runUntil([&] { return player.waveform().empty(); });
        runFor(300);
        measure(
            name, [&] { controller.setSelectedEpisodeIDs({id}); },
            [&] { return !player.waveform().empty(); }, 1000);
    }
    if (mode == QStringLiteral("select")) {
        return 0;
    }

    // Searching, a keystroke at a time.
    QLineEdit& search = window.feedDetail().searchField();
    window.activateWindow();
    search.setFocus(Qt::OtherFocusReason);
    runFor(300);
    const auto keystroke = [&](int key, const QString& text) {
        measure("search-keystroke", [&] { typeKey(search, key, text); }, [] { return true; }, 300);
    };
    for (const QChar c : QStringLiteral("lathe")) {
        keystroke(Qt::Key_A + (c.unicode() - 'a'), QString(c));
    }
    for (int i = 0; i < 5; ++i) {
        keystroke(Qt::Key_Backspace, QString());
    }
    for (const QChar c : QStringLiteral("zqx")) {
        keystroke(Qt::Key_A + (c.unicode() - 'a'), QString(c));
    }
    search.clear();
    runFor(1000);

    // Copy Link of the feed with the long notes.
    copyLink();

    // Edit Episode on notes of each shape: the window's longest hold while the notes open until
    // the whole can be edited, while keys are typed into them, while they are saved and while
    // they open again; and how long after the command their start and their whole are shown.
    bool documentWritten = false;
    const auto editNotes = [&](const char* shape, const QString& title) {
        const QUuid id = episodeTitled(controller, title)->id();
        const QString name = QString::fromLatin1(shape);
        const auto open = [&](const QString& action) {
            QElapsedTimer opened;
            double startShownMs = -1;
            double wholeShownMs = -1;
            measure(
                qPrintable(action),
                [&] {
                    opened.start();
                    program.operations().editEpisode(*controller.context().object<Episode>(id));
                },
                [&] {
                    EpisodeEditorView* sheet = window.findChild<EpisodeEditorView*>();
                    if (!sheet || !sheet->isVisible()) {
                        return false;
                    }
                    QPlainTextEdit* editor = &sheet->descriptionEditor();
                    if (editor->document()->isEmpty() && !sheet->model().isDescriptionLoaded()) {
                        return false;
                    }
                    if (startShownMs < 0) {
                        startShownMs = double(opened.nsecsElapsed()) / 1e6;
                    }
                    if (!sheet->model().isDescriptionLoaded() || editor->isReadOnly()) {
                        return false;
                    }
                    wholeShownMs = double(opened.nsecsElapsed()) / 1e6;
                    return true;
                },
                1000);
            std::printf("shown %s-start %.2f\nshown %s-whole %.2f\n", qPrintable(action), startShownMs,
                        qPrintable(action), wholeShownMs);
            return window.findChild<EpisodeEditorView*>();
        };
        EpisodeEditorView* sheet = open(QStringLiteral("edit-open-") + name);
        QWidget* editor = &sheet->descriptionEditor();
        QTextCursor middle(sheet->descriptionEditor().document());
        middle.setPosition(middle.document()->characterCount() / 2);
        sheet->descriptionEditor().setTextCursor(middle);
        for (const QChar c : QStringLiteral("and a lathe")) {
            measure(
                qPrintable(QStringLiteral("edit-typing-") + name),
                [&] { typeKey(*editor, c == u' ' ? int(Qt::Key_Space) : Qt::Key_A + (c.unicode() - 'a'), QString(c)); },
                [] { return true; }, 100);
        }
        bool written = false;
        QPointer<EpisodeEditorView> saving = sheet;
        measure(
            qPrintable(QStringLiteral("edit-save-") + name), [&] { saving->saveButton().click(); },
            [&] {
                if (saving && saving->isVisible()) {
                    return false;
                }
                if (!std::exchange(written, true)) {
                    setWhenWritesFinish(controller, documentWritten);
                }
                return documentWritten;
            },
            1000);
        documentWritten = false;
        // Outside an event loop a closed sheet waits for one to be deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        runFor(1000);
        if (EpisodeEditorView* again = open(QStringLiteral("edit-reopen-") + name)) {
            again->reject();
            // Outside an event loop a closed sheet waits for one to be deleted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        runFor(1000);
    };
    editNotes("paragraphs", kLongTitle);
    editNotes("one-paragraph", kOneParagraphTitle);
    editNotes("markup", kMarkedUpTitle);
    if (mode == QStringLiteral("edit")) {
        return 0;
    }

    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty() && qgetenv("DISPLAY").isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return child(argc, argv, QString::fromLatin1(argv[2]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString(),
                     argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString());
    }
    // "--seed <folder>" only makes the libraries and the podcasts there, to run a child by hand
    // (under a profiler, say): --child program|select|edit|caret|caret-bare|subscribe|start-up <copy of a
    // library> <feed URL>, where "select" stops after the selections and "edit" after Edit Episode, or
    // --child transcription <copy of a library> <speech MP3>.
    const bool seedOnly = argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--seed");
    const QString scratch = seedOnly ? QString::fromLocal8Bit(argv[2]) : scratchFolder();
    QDir().mkpath(scratch);
    const double loadBefore = loadAverage();
    const QString mp3 = scratch + QStringLiteral("/talk.mp3");
    {
        QCoreApplication app(argc, argv);
        if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=180:duration=600"), QStringLiteral("-ac"), QStringLiteral("1"),
                        QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                        QStringLiteral("64k"), mp3})) {
            return 1;
        }
        // Speech for the transcription: the recogniser's own test recordings, as an MP3.
        QStringList speech{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
        QString inputs;
        int count = 0;
        for (const char* name : {"0870", "0880", "0890", "0920", "0930"}) {
            speech << QStringLiteral("-i")
                   << QStringLiteral(
                          "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-%1.wav")
                          .arg(QString::fromLatin1(name));
            inputs += QStringLiteral("[%1:a]").arg(count++);
        }
        speech << QStringLiteral("-filter_complex") << inputs + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(count)
               << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-c:a")
               << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("64k")
               << scratch + QStringLiteral("/speech.mp3");
        if (!runFfmpeg(speech)) {
            return 1;
        }
        seedLibrary(scratch + QStringLiteral("/seed-long"), true, mp3);
        seedLibrary(scratch + QStringLiteral("/seed-reference"), false, mp3);
        for (const auto& [name, first, second] : {std::tuple{"/podcast.xml", kTwelveMegabytes, kOneMegabyte},
                                                  std::tuple{"/podcast-twin.xml", kShortNotes, kShortNotes}}) {
            QFile document(scratch + QString::fromLatin1(name));
            if (!document.open(QIODevice::WriteOnly) || document.write(podcastDocument(first, second)) < 0) {
                return 1;
            }
        }
    }
    if (seedOnly) {
        return 0;
    }
    // The podcast with long notes, and its twin whose notes are as short as the library's.
    QProcess server;
    QProcess twinServer;
    const auto serve = [&](QProcess& process, const QString& document) {
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(WAVELORE_BENCH_DIR "/feed_server.py"), document, mp3});
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "the feed server did not start\n");
            std::exit(1);
        }
        return QStringLiteral("http://127.0.0.1:%1/feed").arg(QString::fromUtf8(process.readLine()).trimmed().toInt());
    };
    const QString feedURL = serve(server, scratch + QStringLiteral("/podcast.xml"));
    const QString twinURL = serve(twinServer, scratch + QStringLiteral("/podcast-twin.xml"));

    const QString self = QString::fromLocal8Bit(argv[0]);
    // "--runs N" shortens a trial; the figures to report take at least five.
    const int runs = argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--runs") ? std::atoi(argv[2]) : kRuns;
    // figures[side][action]: one value per run (the worst keystroke of a run for the search, and
    // every keystroke apart in "search-keystroke-each").
    std::map<QString, std::map<QString, std::vector<double>>> figures;
    const auto runChild = [&](const QStringList& arguments, const QString& side) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(self, QStringList{QStringLiteral("--child")} + arguments);
        if (!process.waitForFinished(1800000) || process.exitCode() != 0) {
            std::fprintf(stderr, "child %s failed\n", qPrintable(arguments.join(QLatin1Char(' '))));
            std::exit(1);
        }
        std::map<QString, std::vector<double>> run;
        for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char(' '));
            if (fields.size() == 3 && (fields[0] == QStringLiteral("stall") || fields[0] == QStringLiteral("shown"))) {
                run[fields[1]].push_back(fields[2].toDouble());
            } else if (fields.size() == 3 &&
                       (fields[0] == QStringLiteral("held") || fields[0] == QStringLiteral("turn"))) {
                run[fields[1] + QLatin1Char('-') + fields[0]].push_back(fields[2].toDouble());
            } else if (fields.size() == 3 && fields[0] == QStringLiteral("resident")) {
                run[QStringLiteral("resident-") + fields[1]].push_back(fields[2].toDouble());
            } else if (fields.size() == 3 && fields[0] == QStringLiteral("processor")) {
                run[QStringLiteral("processor-") + fields[1]].push_back(fields[2].toDouble());
            } else if (fields.size() == 2 && fields[0].startsWith(QStringLiteral("caret-"))) {
                run[fields[0]].push_back(fields[1].toDouble());
            }
        }
        for (auto& [action, values] : run) {
            QStringList shown;
            for (double value : values) {
                shown << QString::number(value, 'f', 1);
            }
            std::fprintf(stderr, "%s %s: %s\n", qPrintable(side), qPrintable(action), qPrintable(shown.join(QLatin1Char(' '))));
            if (action == QStringLiteral("search-keystroke") || action == QStringLiteral("copy-link")) {
                for (double value : values) {
                    figures[side][action + QStringLiteral("-each")].push_back(value);
                }
            }
            if (action.startsWith(QStringLiteral("caret-"))) {
                figures[side][action].push_back(median(values));
            } else {
                figures[side][action].push_back(*std::max_element(values.begin(), values.end()));
            }
        }
    };
    // WAVELORE_BENCH_SUBSCRIBE_ONLY runs only the subscriptions and the start-up refresh.
    const bool subscribeOnly = qEnvironmentVariableIsSet("WAVELORE_BENCH_SUBSCRIBE_ONLY");
    // WAVELORE_BENCH_COPY_LINK_ONLY runs only Copy Link, several times in each program; every
    // copy's hold counts apart in "copy-link-each".
    const bool copyLinkOnly = qEnvironmentVariableIsSet("WAVELORE_BENCH_COPY_LINK_ONLY");
    for (int run = 0; run < runs && copyLinkOnly; ++run) {
        QStringList sides{QStringLiteral("long"), QStringLiteral("reference")};
        if (run % 2 == 1) {
            std::swap(sides[0], sides[1]);
        }
        for (const QString& side : sides) {
            const QString root = scratch + QStringLiteral("/copy-link-%1-%2").arg(run).arg(side);
            if (!copyTree(scratch + QStringLiteral("/seed-") + side, root)) {
                return 1;
            }
            qputenv("XDG_DATA_HOME", root.toUtf8());
            runChild({QStringLiteral("copy-link"), root, feedURL}, side);
            QDir(root).removeRecursively();
        }
    }
    for (int run = 0; run < runs && !copyLinkOnly; ++run) {
        // Subscribing to the long notes and to their twin, each in a fresh program over the same
        // library of 10,000 episodes with short notes; which goes first changes from run to run.
        for (const QString& mode : {QStringLiteral("subscribe"), QStringLiteral("start-up")}) {
            QList<std::pair<QString, QString>> sides{{QStringLiteral("long"), feedURL},
                                                     {QStringLiteral("twin"), twinURL}};
            if (run % 2 == 1) {
                std::swap(sides[0], sides[1]);
            }
            for (const auto& [notes, url] : sides) {
                const QString side = mode + QLatin1Char('-') + notes;
                const QString root = scratch + QStringLiteral("/%1-%2").arg(side).arg(run);
                if (!copyTree(scratch + QStringLiteral("/seed-reference"), root)) {
                    return 1;
                }
                qputenv("XDG_DATA_HOME", root.toUtf8());
                runChild({mode, root, url}, side);
                QDir(root).removeRecursively();
            }
        }
        // The end of a transcription, in a program of its own over the same library.
        {
            const QString root = scratch + QStringLiteral("/transcription-%1").arg(run);
            if (!copyTree(scratch + QStringLiteral("/seed-reference"), root)) {
                return 1;
            }
            qputenv("XDG_DATA_HOME", root.toUtf8());
            runChild({QStringLiteral("transcription"), root, scratch + QStringLiteral("/speech.mp3")},
                     QStringLiteral("transcription"));
            QDir(root).removeRecursively();
        }
        if (subscribeOnly) {
            continue;
        }
        for (const QString& side : {QStringLiteral("long"), QStringLiteral("reference")}) {
            const QString root = scratch + QStringLiteral("/run-%1-%2").arg(run).arg(side);
            if (!copyTree(scratch + QStringLiteral("/seed-") + side, root)) {
                return 1;
            }
            qputenv("XDG_DATA_HOME", root.toUtf8());
            runChild({QStringLiteral("program"), root, feedURL}, side);
            QDir(root).removeRecursively();
        }
        // WAVELORE_BENCH_NO_CARET leaves the caret's processes out, for a trial of the stalls.
        if (qEnvironmentVariableIsSet("WAVELORE_BENCH_NO_CARET")) {
            continue;
        }
        for (const QString& side : {QStringLiteral("caret"), QStringLiteral("caret-bare")}) {
            const QString root = scratch + QStringLiteral("/%1-%2").arg(side).arg(run);
            if (!copyTree(scratch + QStringLiteral("/seed-long"), root)) {
                return 1;
            }
            qputenv("XDG_DATA_HOME", root.toUtf8());
            runChild({side, root}, side == QStringLiteral("caret") ? QStringLiteral("caret-program") : side);
            QDir(root).removeRecursively();
        }
    }
    for (QProcess* process : {&server, &twinServer}) {
        process->kill();
        process->waitForFinished();
    }

    std::printf("machine load (1-minute average): %.2f before, %.2f after; %d runs each, interleaved\n", loadBefore,
                loadAverage(), runs);
    std::printf("longest main-thread stall, median of the runs (ms): long notes / reference library, median "
                "ratio\n");
    for (const QString& action :
         {QStringLiteral("select-short"), QStringLiteral("select-long"), QStringLiteral("search-keystroke"),
          QStringLiteral("search-keystroke-each"), QStringLiteral("copy-link"), QStringLiteral("copy-link-each"),
          QStringLiteral("processor-copy-link")}) {
        const std::vector<double>& ours = figures[QStringLiteral("long")][action];
        const std::vector<double>& reference = figures[QStringLiteral("reference")][action];
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
            ratios.push_back(ours[i] / std::max(reference[i], 0.1));
        }
        std::printf("  %-22s %9.1f / %7.1f   ratio %.2f%s\n", qPrintable(action), median(ours), median(reference),
                    median(ratios),
                    action == QStringLiteral("search-keystroke") ? "   (the worst keystroke of each run)"
                    : action == QStringLiteral("search-keystroke-each") ? "   (every keystroke)"
                    : action == QStringLiteral("copy-link-each")        ? "   (every copy)"
                    : action == QStringLiteral("processor-copy-link")   ? "   (of it the main thread's processor time)"
                                                                         : "");
    }
    std::printf("subscribing in the library of short notes, median of the runs (ms): 12 MB notes / their 5 KB "
                "twin, median ratio, and the most of any run; the widest gap between the ticks of a 1 ms timer, the "
                "longest time between two turns of the main thread's event loop on the wall clock (what a window "
                "manager's ping waits) and in the main thread's processor time\n");
    const auto most = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    };
    for (const auto& [action, what] :
         {std::pair{QStringLiteral("subscribe"), "until its first episode is made and written"},
          std::pair{QStringLiteral("start-up"), "the start-up refresh, the podcast subscribed 10 s after the start"}}) {
        std::printf("  %s (%s)\n", qPrintable(action), what);
        for (const QString& measured : {action, action + QStringLiteral("-turn"), action + QStringLiteral("-held")}) {
            const std::vector<double>& ours = figures[action + QStringLiteral("-long")][measured];
            const std::vector<double>& twin = figures[action + QStringLiteral("-twin")][measured];
            std::vector<double> ratios;
            for (size_t i = 0; i < std::min(ours.size(), twin.size()); ++i) {
                ratios.push_back(ours[i] / std::max(twin[i], 0.1));
            }
            std::printf("    %-22s %9.1f / %7.1f   ratio %.2f   the most %.1f / %.1f\n",
                        measured == action                           ? "stall (1 ms timer)"
                        : measured.endsWith(QStringLiteral("-turn")) ? "turn (wall clock)"
                                                                     : "turn (processor)",
                        median(ours), median(twin), median(ratios), most(ours), most(twin));
        }
    }
    {
        std::vector<double> stalls;
        std::vector<double> held;
        for (const QString& side : {QStringLiteral("start-up-long"), QStringLiteral("start-up-twin")}) {
            for (double value : figures[side][QStringLiteral("start-up-refresh")]) {
                stalls.push_back(value);
            }
            for (double value : figures[side][QStringLiteral("start-up-refresh-held")]) {
                held.push_back(value);
            }
        }
        std::printf("the start-up refresh alone, from its start to its end, over both podcasts' starts (ms): longest "
                    "stall, median %.1f, the most %.1f; longest processor time between two turns, median %.1f, the "
                    "most %.1f\n",
                    median(stalls), most(stalls), median(held), most(held));
    }
    const std::vector<double>& ended = figures[QStringLiteral("transcription")][QStringLiteral("transcription-end")];
    const std::vector<double>& endHeld =
        figures[QStringLiteral("transcription")][QStringLiteral("transcription-end-held")];
    std::printf("the end of a transcription, until the memory it used is given back (ms): longest stall, median of "
                "the runs %.1f, the most %.1f; longest processor time between two turns, median %.1f, the most %.1f\n",
                median(ended), most(ended), median(endHeld), most(endHeld));
    std::printf("resident once the memory is given back, median of the runs: %.1f MiB\n",
                median(figures[QStringLiteral("transcription")][QStringLiteral("resident-transcription-end")]));
    // Edit Episode: per shape, how soon the notes are there and the longest holds, each against
    // the same shape of notes in the reference library.
    std::printf("Edit Episode on notes of 12 MB (reference: 5 KB of the same shape), median of the runs:\n");
    const auto ratioOf = [&](const QString& action) {
        const std::vector<double>& ours = figures[QStringLiteral("long")][action];
        const std::vector<double>& reference = figures[QStringLiteral("reference")][action];
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
            ratios.push_back(ours[i] / std::max(reference[i], 0.1));
        }
        return std::tuple{median(ours), median(reference), median(ratios)};
    };
    for (const QString& shape : {QStringLiteral("paragraphs"), QStringLiteral("one-paragraph"), QStringLiteral("markup")}) {
        const auto shown = [&](const QString& action) { return median(figures[QStringLiteral("long")][action]); };
        std::printf("  %s: start shown after %.1f ms, whole and editable after %.1f ms; opened again after saving: "
                    "whole after %.1f ms (reference: %.1f ms)\n",
                    qPrintable(shape), shown(QStringLiteral("edit-open-") + shape + QStringLiteral("-start")),
                    shown(QStringLiteral("edit-open-") + shape + QStringLiteral("-whole")),
                    shown(QStringLiteral("edit-reopen-") + shape + QStringLiteral("-whole")),
                    median(figures[QStringLiteral("reference")][QStringLiteral("edit-open-") + shape + QStringLiteral("-whole")]));
        for (const QString& part : {QStringLiteral("open"), QStringLiteral("typing"), QStringLiteral("save"),
                                   QStringLiteral("reopen")}) {
            const auto [ours, reference, ratio] = ratioOf(QStringLiteral("edit-%1-%2").arg(part, shape));
            const auto [oursProcessor, referenceProcessor, processorRatio] =
                ratioOf(QStringLiteral("processor-edit-%1-%2").arg(part, shape));
            std::printf("    longest hold, %-7s %8.1f / %6.1f ms   ratio %.2f;   of it the main thread's processor "
                        "time %6.1f / %6.1f ms   ratio %.2f%s\n",
                        qPrintable(part), ours, reference, ratio, oursProcessor, referenceProcessor, processorRatio,
                        part == QStringLiteral("typing") ? "   (the worst key of each run)" : "");
        }
    }
    // The caret's part: the share with the field focused less the share without, in each run.
    const auto caretShare = [&](const QString& side, const QString& focused) {
        std::vector<double> shares;
        const std::vector<double>& with = figures[side][focused];
        const std::vector<double>& without = figures[side][QStringLiteral("caret-unfocused")];
        for (size_t i = 0; i < std::min(with.size(), without.size()); ++i) {
            shares.push_back(with[i] - without[i]);
        }
        return shares;
    };
    const QString program = QStringLiteral("caret-program");
    const QString bare = QStringLiteral("caret-bare");
    const QString focused = QStringLiteral("caret-focused");
    const QString idle = QStringLiteral("caret-idle");
    std::printf("idle process's share of a processor, median of the runs (%%): program %.3f unfocused, %.3f focused "
                "(the first %d s), %.3f focused %d s on; bare line edit %.3f unfocused, %.3f focused, %.3f %d s on\n",
                median(figures[program][QStringLiteral("caret-unfocused")]), median(figures[program][focused]),
                kCaretSeconds, median(figures[program][idle]), kCaretIdleMs / 1000,
                median(figures[bare][QStringLiteral("caret-unfocused")]), median(figures[bare][focused]),
                median(figures[bare][idle]), kCaretIdleMs / 1000);
    std::printf("the caret's part (focused less unfocused), median of the runs: program %.3f %% while it blinks, "
                "%.3f %% once the person is idle; bare line edit %.3f %%, %.3f %%\n",
                median(caretShare(program, focused)), median(caretShare(program, idle)), median(caretShare(bare, focused)),
                median(caretShare(bare, idle)));
    return 0;
}
