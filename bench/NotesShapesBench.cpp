// How long the window stops answering where notes of every shape and size reach it, each against
// a twin of the same shape whose notes are short:
//   subscribe  subscribing, in a library of 10,000 episodes, to podcasts whose newest item
//              carries 12 MiB of notes in five shapes (HTML with inline markup, one paragraph of
//              HTML, one plain line, one <ul> list, short plain lines), one podcast after the
//              other, each until its episode is made and the documents written, and a second
//              more; the twin side's podcasts carry 5 KiB of the same shape
//   refresh    the sponsor-segment refresh that follows every start, with a feed selected whose
//              episodes carry those five 12 MiB notes (one of them shown in the episode pane)
//              and 60 videos watched for segments, each asked of the segment database (a local
//              server that knows none) and each answer stored; the twin's notes are 5 KiB
//   paste      Edit Episode on 5 KiB notes: a paragraph of 1 MiB or 12 MiB pasted from the
//              clipboard and four keys typed right after it, until all of them are in and drawn;
//              then Save, until the sheet is closed and the documents written. The reference
//              pastes a paragraph of 5 KiB
//   paste-long-1MiB, paste-long-12MiB
//              the same paste of 1 MiB or 12 MiB, and the keys and Save after it, into notes
//              already longer than a step of a paste: 1 MB and 12 MB of notes in three shapes
//              (one paragraph of HTML, HTML with inline markup, short plain lines); the
//              reference is the same paste into 5 KiB notes
//   paragraph  Edit Episode on 99,000 Japanese characters as one paragraph: opening until the
//              whole is editable, then five keys typed in its middle, each drawn; the references
//              are 99,000 Latin characters and a Japanese paragraph of 5 KiB
//
// Each run starts the program in a fresh process per side (the sides interleaved, their order
// turning every run) over a fresh copy of its library, and measures the longest hold of the main
// thread: the most processor time the thread spent between two turns of its event loop (which a
// machine busy with other work does not lengthen), and the widest gap between two turns on the
// wall clock, and the most pages of memory the thread touched afresh in one turn (a buffer that
// grows by doubling touches as many at once as it holds). Prints per measure the median of the
// runs for each side and the median of the runs' ratios against the reference, with the
// machine's load. `--only <group>` runs one group and the groups named after it (`--only paste`
// runs the three paste groups), `--exactly <group>` that group alone, `--runs <n>` changes the
// number of runs (5 by default). The subscribe group also measures the release after the work,
// which hands back what the work freed, and reports the memory left resident once it has.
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
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "Platform/Memory.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "tests/support/NotesText.h"
#include "tests/support/MainThreadHolds.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <sys/resource.h>

namespace {

using namespace BenchSupport;
using namespace Wavelore;

constexpr int kRuns = 5;
constexpr qsizetype kTwelveMegabytes = 12 * 1024 * 1024;
constexpr qsizetype kOneMegabyte = 1024 * 1024;
constexpr qsizetype kShortNotes = 5 * 1024;
constexpr qsizetype kParagraph = 99'000;
constexpr int kWatchedVideos = 60;
const QString kNotesFeed = QStringLiteral("Long Reads");

// The shapes publishers give notes, by name, and the notes of each to about `characters`: the
// HTML a feed carries and the text it reads as.
const QStringList kShapes{QStringLiteral("inline-html"), QStringLiteral("one-paragraph"),
                          QStringLiteral("one-plain-line"), QStringLiteral("one-list"), QStringLiteral("plain-lines")};

std::pair<QString, QString> notesShaped(const QString& shape, qsizetype characters)
{
    const QString sentence = QStringLiteral("We talk about lathes, chucks and the patience of turning green wood. ");
    struct Form {
        QString open, each, close, plainEach;
    };
    const std::map<QString, Form> forms{
        {QStringLiteral("inline-html"),
         {{},
          QStringLiteral("<p>We talk about <b>lathes</b>, <a href=\"https://turning.example/chucks\">chucks</a> &amp; "
                         "the patience of turning <i>green</i> wood &ndash; and why a gouge&#8217;s bevel rubs.</p>\n"),
          {},
          QStringLiteral("We talk about lathes, chucks & the patience of turning green wood \u2013 and why a "
                         "gouge\u2019s bevel rubs.\n")}},
        {QStringLiteral("one-paragraph"), {QStringLiteral("<p>"), sentence, QStringLiteral("</p>"), sentence}},
        {QStringLiteral("one-plain-line"), {{}, sentence, {}, sentence}},
        {QStringLiteral("one-list"),
         {QStringLiteral("<ul>\n"), QStringLiteral("<li>") + sentence + QStringLiteral("</li>\n"),
          QStringLiteral("</ul>"), QStringLiteral("\u2022 ") + sentence + u'\n'}},
        {QStringLiteral("plain-lines"), {{}, sentence + sentence + sentence + u'\n', {}, sentence + sentence + sentence + u'\n'}},
    };
    const Form& form = forms.at(shape);
    QString html = form.open;
    QString plain;
    html.reserve(characters + form.each.size() + form.close.size());
    while (html.size() < characters) {
        html += form.each;
        plain += form.plainEach;
    }
    return {html + form.close, plain.trimmed()};
}

// "Lots of notes about the garden, line after line. " to about `characters`, as one paragraph.
QString paragraphOf(qsizetype characters)
{
    const QString sentence = QStringLiteral("Lots of notes about the garden, line after line. ");
    QString text;
    text.reserve(characters + sentence.size());
    while (text.size() < characters) {
        text += sentence;
    }
    text.truncate(characters);
    return text;
}

QString japaneseParagraph(qsizetype characters)
{
    QString text;
    while (text.size() < characters) {
        text += QStringLiteral("今日は庭の手入れについて話します。季節の花と野菜の育て方を紹介します。");
    }
    text.truncate(characters);
    return text;
}

using TestSupport::shortNotes;

EpisodeChapters lookedAt()
{
    EpisodeChapters list;
    list.ownChaptersTaken = true;
    return list;
}

// An episode of `feed` with the notes, as an item of a subscribed podcast.
Episode* addItem(ModelContext& context, PodcastFeed* feed, const QString& title, const QString& plain,
                 const QString& html, const QDateTime& published)
{
    auto made = std::make_unique<Episode>();
    made->setTitle(title);
    made->setSourceKindRaw(QStringLiteral("rss"));
    made->setEpisodeDescription(plain);
    made->setPublishedAt(published);
    made->setCreatedAt(published);
    made->setAudioFileName(QStringLiteral("audio.mp3"));
    made->setAudioByteLength(1000);
    made->setChapterList(lookedAt());
    Episode* episode = context.insert(std::move(made));
    episode->setFeed(feed);
    if (!html.isEmpty()) {
        auto metadata = std::make_unique<RSSItemMetadata>();
        metadata->setGuid(title);
        metadata->setHtmlDescription(html);
        episode->setRssMetadata(context.insert(std::move(metadata)));
    }
    return episode;
}

// A library in `root`: with `episodes`, 10,000 episodes of short notes in ten feeds, every other
// one a video whose watch for new segments has ended; with `notes` > 0 also the feed "Long
// Reads" of 60 videos still watched for segments and an item of notes in each shape to about
// `notes` characters.
void seedLibrary(const QString& root, bool episodes, qsizetype notes)
{
    QDir().mkpath(root);
    auto container = ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
    ModelContext& context = container->mainContext();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    for (int f = 0; episodes && f < 10; ++f) {
        auto made = std::make_unique<PodcastFeed>();
        made->setTitle(QStringLiteral("Feed %1").arg(f));
        made->setSlug(QStringLiteral("feed-%1").arg(f));
        made->setSortIndex(f + 1);
        PodcastFeed* feed = context.insert(std::move(made));
        for (int e = 0; e < 1000; ++e) {
            const QDateTime created = start.addSecs(60LL * (f * 1000 + e));
            Episode* episode = addItem(context, feed, QStringLiteral("Episode %1 of feed %2").arg(e).arg(f),
                                       QStringLiteral("What this episode is about, at some length. ").repeated(8), {},
                                       created);
            if (e % 2 == 0) {
                episode->setSourceKindRaw(QStringLiteral("youtube"));
                episode->setSourceIdentifier(QStringLiteral("video%1x%2").arg(f).arg(e));
                episode->setSponsorCheckedAt(created.addDays(1));
            }
        }
    }
    auto made = std::make_unique<PodcastFeed>();
    made->setTitle(kNotesFeed);
    made->setSlug(QStringLiteral("long-reads"));
    made->setSortIndex(0);
    PodcastFeed* feed = context.insert(std::move(made));
    if (notes > 0) {
        for (int e = 0; e < kWatchedVideos; ++e) {
            Episode* video = addItem(context, feed, QStringLiteral("Video %1").arg(e), QStringLiteral("A video."), {},
                                     now.addSecs(-7200 - e));
            video->setSourceKindRaw(QStringLiteral("youtube"));
            video->setSourceIdentifier(QStringLiteral("vid%1abcdef").arg(e, 2, 10, QLatin1Char('0')));
            video->setSponsorCheckedAt(now.addSecs(-2400));
        }
        for (int s = 0; s < kShapes.size(); ++s) {
            const auto [html, plain] = notesShaped(kShapes[s], notes);
            addItem(context, feed, kShapes[s], plain, html, now.addSecs(-60 * (s + 1)));
        }
    }
    context.save();
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Preferences preferences(settings);
    preferences.setHasCompletedOnboarding(true);
    preferences.setSponsorRefreshEnabled(notes > 0);
    preferences.setRemoveSponsorBlockSegments(notes > 0);
}

// The pages of memory this thread has touched for the first time.
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

void report(const QString& measure, const TestSupport::MainThreadHolds& probe)
{
    std::printf("held %s %.2f\nturn %s %.2f\nasleep %s %.2f\npages %s %ld\n", qPrintable(measure),
                probe.longestProcessorMs(), qPrintable(measure), probe.longestWallMs(), qPrintable(measure),
                probe.longestAsleepMs(), qPrintable(measure), probe.mostCounted());
    std::fflush(stdout);
}

// Measures `act` until `done`, and `trailingMs` more.
void measure(const QString& name, const std::function<void()>& act, const std::function<bool()>& done,
             int trailingMs)
{
    TestSupport::MainThreadHolds probe(&threadPageFaults);
    const int releases = Platform::finishedMemoryReleases();
    probe.start();
    act();
    if (!runUntil(done, 600000)) {
        std::fprintf(stderr, "%s did not finish\n", qPrintable(name));
        std::exit(1);
    }
    runFor(trailingMs);
    probe.stop();
    report(name, probe);
    std::fprintf(stderr, "releases during %s: %d\n", qPrintable(name), Platform::finishedMemoryReleases() - releases);
}

PodcastFeed* feedTitled(AppController& controller, const QString& title)
{
    const auto found =
        controller.context().fetch<PodcastFeed>([&title](const PodcastFeed& feed) { return feed.title() == title; });
    return found.empty() ? nullptr : found.front();
}

// Subscribes to the podcast at `address` named `name`: until the subscription is made, its
// newest item is an episode whose download is over and the documents are written.
void subscribe(AppController& controller, const QString& measureName, const QString& name, const QString& address)
{
    auto subscribed = std::make_shared<bool>(false);
    auto written = std::make_shared<int>(0);
    measure(
        measureName,
        [&] {
            [](AppController& app, QUrl url, std::shared_ptr<bool> done) -> QCoro::Task<> {
                co_await app.subscribeToFeedURL(url, std::nullopt);
                *done = true;
            }(controller, QUrl(address), subscribed);
        },
        [&] {
            const PodcastFeed* feed = *subscribed ? feedTitled(controller, name) : nullptr;
            if (!feed || feed->episodes().empty() || controller.downloads().hasActiveJob(name + QStringLiteral("-1"))) {
                return false;
            }
            if (*written == 0) {
                *written = 1;
                [](AppController& app, std::shared_ptr<int> written) -> QCoro::Task<> {
                    co_await app.feedWritesFinished();
                    *written = 2;
                }(controller, written);
            }
            return *written == 2;
        },
        1000);
}

EpisodeEditorView* edit(Program& program, Episode& episode)
{
    program.controller().setEditingEpisode(&episode);
    EpisodeEditorView* sheet = nullptr;
    runUntil([&] {
        sheet = program.mainWindow().findChild<EpisodeEditorView*>();
        return sheet && sheet->isVisible();
    });
    return sheet;
}

bool wholeAndEditable(EpisodeEditorView& sheet)
{
    return sheet.model().isDescriptionLoaded() && !sheet.descriptionEditor().isReadOnly();
}

void typeKey(QWidget& field, QChar key)
{
    QKeyEvent press(QEvent::KeyPress, key.toUpper().unicode(), Qt::NoModifier, key);
    QApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, key.toUpper().unicode(), Qt::NoModifier, key);
    QApplication::sendEvent(&field, &release);
}

// One program over the library at `root`, measuring the group's `side`.
int child(int argc, char** argv, const QString& group, const QString& side, const QString& root,
          const QString& server)
{
    Platform::limitAllocatorArenas();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    ProgramLibrary library(root);
    library.settings.setString(Snipwise::SponsorBlockClient::kBaseURLSettingKey, server);
    Program program(library.edges());
    program.start();
    AppController& controller = program.controller();
    MainWindow& window = program.mainWindow();
    window.resize(1280, 760);
    PodcastFeed* notesFeed = feedTitled(controller, kNotesFeed);
    if (!notesFeed) {
        return 1;
    }
    controller.setSelectedFeedID(notesFeed->id());
    runFor(2000);
    if (!finishes(controller.feedWritesFinished())) {
        return 1;
    }
    window.grab();
    runFor(1000);

    if (group == QStringLiteral("subscribe")) {
        const qsizetype size = side == QStringLiteral("twin") ? kShortNotes : kTwelveMegabytes;
        for (const QString& shape : kShapes) {
            const QString name = QStringLiteral("Podcast %1").arg(shape);
            subscribe(controller, shape, name, server + QStringLiteral("/%1-%2.xml").arg(shape).arg(size));
            window.grab();
        }
        // The release a few seconds after the last of the work, which hands back the memory it
        // freed, and what the work leaves resident then. The last subscription's release may
        // already have come within its measure; asking again, as the work does, makes sure one
        // follows.
        const int releases = Platform::finishedMemoryReleases();
        Platform::releaseFreedMemorySoon();
        measure(
            QStringLiteral("release"), [] {}, [&] { return Platform::finishedMemoryReleases() > releases; }, 500);
        std::printf("resident-after-release all %.1f\n", double(residentKiB()) / 1024.0);
        std::fflush(stdout);
        return 0;
    }
    if (group == QStringLiteral("refresh")) {
        for (Episode* episode : notesFeed->episodes()) {
            if (episode->title() == kShapes.front()) {
                controller.setSelectedEpisodeIDs({episode->id()});
            }
        }
        runFor(2000);
        window.grab();
        bool written = false;
        measure(
            QStringLiteral("start-up-refresh"),
            [&] {
                [](AppController& app, bool& done) -> QCoro::Task<> {
                    co_await app.refreshSponsorSegments();
                    co_await app.feedWritesFinished();
                    done = true;
                }(controller, written);
            },
            [&] { return written; }, 1000);
        return 0;
    }

    // Edit Episode on the feed's one item.
    Episode* item = notesFeed->episodes().front();
    QPointer<EpisodeEditorView> sheet;
    const auto open = [&] {
        sheet = edit(program, *item);
        return sheet && runUntil([&] { return wholeAndEditable(*sheet); }, 600000);
    };
    if (group == QStringLiteral("paragraph")) {
        bool opened = false;
        measure(
            QStringLiteral("open"), [&] { opened = open(); }, [&] { return opened; }, 500);
        DescriptionEditor& editor = sheet->descriptionEditor();
        editor.setFocus();
        QTextCursor middle = editor.textCursor();
        middle.setPosition(editor.document()->characterCount() / 2);
        editor.setTextCursor(middle);
        editor.ensureCursorVisible();
        runFor(500);
        TestSupport::MainThreadHolds probe;
        probe.start();
        for (const QChar key : QStringLiteral("abcde")) {
            typeKey(editor, key);
            runFor(100);
            editor.viewport()->grab();
        }
        probe.stop();
        report(QStringLiteral("typing"), probe);
        return 0;
    }
    if (group.startsWith(QStringLiteral("paste"))) {
        if (!open()) {
            return 1;
        }
        runFor(500);
        const qsizetype notes = item->episodeDescription().size();
        const QString pasteSide = group == QStringLiteral("paste") ? side : group.section(QLatin1Char('-'), 2);
        const qsizetype size = pasteSide == QStringLiteral("12MiB") ? kTwelveMegabytes
                               : pasteSide == QStringLiteral("1MiB") ? kOneMegabyte
                                                                    : kShortNotes;
        QGuiApplication::clipboard()->setText(paragraphOf(size));
        DescriptionEditor& editor = sheet->descriptionEditor();
        editor.setFocus();
        QTextCursor at = editor.textCursor();
        at.setPosition(editor.document()->characterCount() / 2);
        editor.setTextCursor(at);
        runFor(500);
        measure(
            QStringLiteral("paste-and-type"),
            [&] {
                QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
                QApplication::sendEvent(&editor, &paste);
                for (const QChar key : QStringLiteral("abcd")) {
                    typeKey(editor, key);
                }
            },
            [&] {
                if (editor.isPasting() || editor.keepsKeys()) {
                    return false;
                }
                editor.viewport()->grab();
                return true;
            },
            500);
        bool asked = false;
        bool written = false;
        measure(
            QStringLiteral("save"), [&] { sheet->saveButton().click(); },
            [&] {
                // Closed is hidden: the sheet's deletion can wait for a loop the bench never returns
                // to, when Save finishes at once inside the click, outside any event loop.
                if (!sheet.isNull() && sheet->isVisible()) {
                    return false;
                }
                if (!std::exchange(asked, true)) {
                    [](AppController& app, bool& done) -> QCoro::Task<> {
                        co_await app.feedWritesFinished();
                        done = true;
                    }(controller, written);
                }
                return written;
            },
            500);
        const bool whole = item->episodeDescription().size() >= size + notes;
        if (!whole) {
            std::fprintf(stderr, "the pasted text was not saved whole\n");
            return 1;
        }
        return 0;
    }
    return 1;
}

// The library each side of a group starts over, seeded once.
QString seedOf(const QString& group, const QString& side)
{
    if (group == QStringLiteral("subscribe")) {
        return QStringLiteral("library");
    }
    if (group == QStringLiteral("refresh")) {
        return QStringLiteral("refresh-") + side;
    }
    if (group.startsWith(QStringLiteral("paste-long"))) {
        return QStringLiteral("notes-") + side;
    }
    return group + QLatin1Char('-') + side;
}

// A library for Edit Episode: the feed "Long Reads" with one item of the notes.
void seedNotes(const QString& root, const QString& notes, const QString& html = {})
{
    QDir().mkpath(root);
    {
        auto container = ModelContainer::open(root + QStringLiteral("/Wavelore.store"));
        ModelContext& context = container->mainContext();
        auto made = std::make_unique<PodcastFeed>();
        made->setTitle(kNotesFeed);
        made->setSlug(QStringLiteral("long-reads"));
        PodcastFeed* feed = context.insert(std::move(made));
        addItem(context, feed, QStringLiteral("The Notes"), notes, html, QDateTime::currentDateTimeUtc().addDays(-1));
        context.save();
    }
    Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
    Preferences(settings).setHasCompletedOnboarding(true);
}

// A podcast document named `name` whose newest item carries the notes; its sound at `sound`.
QByteArray podcastDocument(const QString& name, const QString& notes, const QString& sound)
{
    return (QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>%1</title><description>Notes in their shape</description>
<item><guid>%1-1</guid><title>All the Notes</title><pubDate>Tue, 02 Jan 2024 08:00:00 GMT</pubDate>
<description><![CDATA[)")
                .arg(name) +
            notes + QStringLiteral(R"(]]></description>
<enclosure url="%2" type="audio/mpeg" length="1000"/></item>
<item><guid>%1-2</guid><title>A Short One</title><pubDate>Mon, 01 Jan 2024 08:00:00 GMT</pubDate>
<description>Only a line.</description>
<enclosure url="%2" type="audio/mpeg" length="1000"/></item>
</channel></rss>)")
                                                  .arg(name, sound))
        .toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        useOffscreenDisplay();
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    }
    int runs = kRuns;
    QString only;
    bool exactly = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString::fromLatin1(argv[i]) == QStringLiteral("--runs")) {
            runs = std::atoi(argv[i + 1]);
        } else if (QString::fromLatin1(argv[i]) == QStringLiteral("--only")
                   || QString::fromLatin1(argv[i]) == QStringLiteral("--exactly")) {
            exactly = QString::fromLatin1(argv[i]) == QStringLiteral("--exactly");
            only = QString::fromLatin1(argv[i + 1]);
        }
    }
    const auto wanted = [&only, exactly](const QString& group) {
        return only.isEmpty() || only == group || (!exactly && group.startsWith(only + QLatin1Char('-')));
    };
    const QString scratch = scratchFolder();
    const double loadBefore = loadAverage();
    // Notes longer than a step of a paste, as "<shape>-<size>", and the short notes pasted into
    // for reference.
    const QStringList longNotes{QStringLiteral("one-paragraph-1MB"), QStringLiteral("inline-html-1MB"),
                                QStringLiteral("plain-lines-1MB"),   QStringLiteral("one-paragraph-12MB"),
                                QStringLiteral("inline-html-12MB"),  QStringLiteral("plain-lines-12MB"),
                                QStringLiteral("5KiB")};
    // Each group's sides, the reference last.
    const std::vector<std::pair<QString, QStringList>> groups{
        {QStringLiteral("subscribe"), {QStringLiteral("12MiB"), QStringLiteral("twin")}},
        {QStringLiteral("refresh"), {QStringLiteral("12MiB"), QStringLiteral("twin")}},
        {QStringLiteral("paste"), {QStringLiteral("1MiB"), QStringLiteral("12MiB"), QStringLiteral("5KiB")}},
        {QStringLiteral("paste-long-1MiB"), longNotes},
        {QStringLiteral("paste-long-12MiB"), longNotes},
        {QStringLiteral("paragraph"),
         {QStringLiteral("japanese"), QStringLiteral("latin"), QStringLiteral("japanese-5KiB")}},
    };
    // The podcast documents and their sound, served from 127.0.0.1; the segment database, which
    // knows no video, is the same server.
    const QString served = scratch + QStringLiteral("/served");
    QDir().mkpath(served);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                  QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), served, QStringLiteral("0")});
    QString said;
    while (!said.contains(QStringLiteral("port")) && server.waitForReadyRead(30000)) {
        said += QString::fromUtf8(server.readAll());
    }
    const QString serverURL = QStringLiteral("http://127.0.0.1:%1")
                                  .arg(said.section(QStringLiteral("port "), 1).section(QLatin1Char(' '), 0, 0));
    {
        QCoreApplication app(argc, argv);
        const QString sound = served + QStringLiteral("/tone.mp3");
        if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:duration=2"), sound})) {
            return 1;
        }
        if (wanted(QStringLiteral("subscribe"))) {
            seedLibrary(scratch + QStringLiteral("/seed-library"), true, 0);
            for (const QString& shape : kShapes) {
                for (const qsizetype size : {kTwelveMegabytes, kShortNotes}) {
                    QFile document(served + QStringLiteral("/%1-%2.xml").arg(shape).arg(size));
                    if (!document.open(QIODevice::WriteOnly) ||
                        document.write(podcastDocument(QStringLiteral("Podcast %1").arg(shape),
                                                       notesShaped(shape, size).first,
                                                       serverURL + QStringLiteral("/tone.mp3"))) < 0) {
                        return 1;
                    }
                }
            }
        }
        if (wanted(QStringLiteral("refresh"))) {
            seedLibrary(scratch + QStringLiteral("/seed-refresh-12MiB"), true, kTwelveMegabytes);
            seedLibrary(scratch + QStringLiteral("/seed-refresh-twin"), true, kShortNotes);
        }
        if (wanted(QStringLiteral("paste"))) {
            for (const QString& side : {QStringLiteral("1MiB"), QStringLiteral("12MiB"), QStringLiteral("5KiB")}) {
                seedNotes(scratch + QStringLiteral("/seed-paste-") + side, shortNotes(kShortNotes));
            }
        }
        if (wanted(QStringLiteral("paste-long-1MiB")) || wanted(QStringLiteral("paste-long-12MiB"))) {
            for (const QString& side : longNotes) {
                const qsizetype size = side.endsWith(QStringLiteral("-12MB")) ? kTwelveMegabytes : kOneMegabyte;
                const QString shape = side.section(QLatin1Char('-'), 0, -2);
                const auto [html, plain] = side == QStringLiteral("5KiB")
                                               ? std::pair{QString(), shortNotes(kShortNotes)}
                                               : notesShaped(shape, size);
                // Short lines are plain text, as a person's own notes.
                seedNotes(scratch + QStringLiteral("/seed-notes-") + side, plain,
                          shape == QStringLiteral("plain-lines") ? QString() : html);
            }
        }
        if (wanted(QStringLiteral("paragraph"))) {
            seedNotes(scratch + QStringLiteral("/seed-paragraph-japanese"), japaneseParagraph(kParagraph));
            seedNotes(scratch + QStringLiteral("/seed-paragraph-latin"), paragraphOf(kParagraph));
            seedNotes(scratch + QStringLiteral("/seed-paragraph-japanese-5KiB"), japaneseParagraph(kShortNotes));
        }
    }

    const QString self = QString::fromLocal8Bit(argv[0]);
    // [group][side][measure] -> one figure per run
    std::map<QString, std::map<QString, std::map<QString, std::vector<double>>>> figures;
    for (const auto& [group, sides] : groups) {
        if (!wanted(group)) {
            continue;
        }
        for (int run = 0; run < runs; ++run) {
            QStringList order = sides;
            if (run % 2 == 1) {
                std::reverse(order.begin(), order.end());
            }
            for (const QString& side : order) {
                const QString root = scratch + QStringLiteral("/run-%1-%2-%3").arg(group, side).arg(run);
                if (!copyTree(scratch + QStringLiteral("/seed-") + seedOf(group, side), root)) {
                    return 1;
                }
                qputenv("XDG_DATA_HOME", root.toUtf8());
                QProcess process;
                process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process.start(self, {QStringLiteral("--child"), group, side, root, serverURL});
                if (!process.waitForFinished(1800000) || process.exitCode() != 0) {
                    std::fprintf(stderr, "child %s %s failed\n", qPrintable(group), qPrintable(side));
                    return 1;
                }
                for (const QString& line :
                     QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
                    const QStringList fields = line.split(QLatin1Char(' '));
                    if (fields.size() == 3) {
                        figures[group][side][fields[1] + QLatin1Char(' ') + fields[0]].push_back(fields[2].toDouble());
                        std::fprintf(stderr, "run %d %s %s: %s\n", run, qPrintable(group), qPrintable(side),
                                     qPrintable(line));
                    }
                }
                QDir(root).removeRecursively();
            }
        }
    }
    server.kill();
    server.waitForFinished();

    std::printf("machine load (1-minute average): %.1f before, %.1f after; %d runs per side, interleaved\n",
                loadBefore, loadAverage(), runs);
    std::printf("longest main-thread hold, median of the runs (ms): 'held' is the thread's processor time "
                "between two turns of its loop, 'turn' the wall clock's, 'asleep' the time the thread slept "
                "between two turns (on a lock, a file), less its waits for a processor\n");
    for (const auto& [group, sides] : groups) {
        if (figures[group].empty()) {
            continue;
        }
        const QString& reference = sides.back();
        std::printf("%s (reference: %s)\n", qPrintable(group), qPrintable(reference));
        for (const auto& [measureName, referenceFigures] : figures[group][reference]) {
            std::printf("  %-28s %-14s %8.1f\n", qPrintable(measureName), qPrintable(reference),
                        median(referenceFigures));
            for (const QString& side : sides) {
                if (side == reference) {
                    continue;
                }
                const std::vector<double>& ours = figures[group][side][measureName];
                std::vector<double> ratios;
                for (size_t i = 0; i < std::min(ours.size(), referenceFigures.size()); ++i) {
                    ratios.push_back(ours[i] / std::max(referenceFigures[i], 0.5));
                }
                std::printf("  %-28s %-14s %8.1f   ratio %.2f   the most %.1f\n", "", qPrintable(side), median(ours),
                            median(ratios), *std::max_element(ours.begin(), ours.end()));
            }
        }
    }
    return 0;
}
