// How soon Edit Episode makes 12 MiB of show notes written as HTML with inline markup (a bold
// word and a link to a page of its own in every sentence) whole and editable, how long the main
// thread is held meanwhile, and whether what is saved after a few keys is exactly the text typed.
// The reference is the same program over notes of the same shape but 5 KiB long.
//
// Each run starts the program in a fresh process over a library of one feed holding the notes,
// long and reference in turn (interleaved, which goes first changing from run to run), opens
// Edit Episode on them and measures from the command until the whole of the notes can be
// edited; the longest hold of the main thread meanwhile (its processor time between two turns
// of its event loop, which a busy machine does not lengthen, and the wall clock's stretch); then
// types a few keys into their middle and at their end, saves, and compares the stored text and
// HTML with what was typed.
//
// Prints the median of the runs for both sides and the median of the runs' ratios, the machine's
// load before and after. "--runs N" changes the number of runs (at least five for figures to
// report); "--child long|reference <folder>" runs one side by hand (under a profiler, say);
// "--read" only reads the 12 MiB into the editor's document five times on the calling thread, as
// the thread pool does, and prints how long each took.
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Wavelore/App/Program.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Subscriptions/DescriptionText.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "Platform/Memory.h"
#include "Platform/Symbols.h"
#include "tests/support/MainThreadHolds.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextDocumentLayout>
#include <QGuiApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using namespace BenchSupport;
using namespace Wavelore;

constexpr int kRuns = 5;
constexpr qsizetype kTwelveMegabytes = 12 * 1024 * 1024;
constexpr qsizetype kShortNotes = 5 * 1024;
const QString kTyped = QStringLiteral("and a lathe");

// Paragraphs of eight sentences, each with a bold word, a link of its own and a reference, to
// about `characters` of HTML, and the text they read as.
std::pair<QString, QString> markedUp(qsizetype characters)
{
    QString html;
    QString text;
    html.reserve(characters + 1000);
    for (int n = 0; html.size() < characters; ++n) {
        html += QStringLiteral("<p>");
        QString paragraph;
        for (int sentence = 0; sentence < 8; ++sentence) {
            html += QStringLiteral(
                        "We talk about <b>lathes</b>, chucks &amp; the <a href=\"https://example.com/notes/%1/%2\">"
                        "patience</a> of turning green wood. ")
                        .arg(n)
                        .arg(sentence);
            paragraph += QStringLiteral("We talk about lathes, chucks & the patience of turning green wood. ");
        }
        html += QStringLiteral("</p>\n");
        // The blank before a paragraph's end is not shown.
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + paragraph.trimmed();
    }
    return {html, text};
}

// Twelve mebibytes take a while on a busy machine.
constexpr int kWaitMs = 300000;

void typeKey(QWidget& field, QChar c)
{
    const int key = c == u' ' ? int(Qt::Key_Space) : Qt::Key_A + (c.unicode() - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&field, &release);
}

int child(int argc, char** argv, const QString& side, const QString& root)
{
    Platform::limitAllocatorArenas();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    Platform::useFallbackIconTheme();
    ProgramLibrary library(root, ProgramLibrary::Store::inMemory);
    const auto [html, plain] = markedUp(side == QStringLiteral("long") ? kTwelveMegabytes : kShortNotes);
    Episode* episode = nullptr;
    {
        ModelContext& context = library.context();
        auto feed = std::make_unique<PodcastFeed>();
        feed->setTitle(QStringLiteral("Marked Up"));
        feed->setSlug(QStringLiteral("marked-up"));
        PodcastFeed* made = context.insert(std::move(feed));
        auto item = std::make_unique<Episode>();
        item->setTitle(QStringLiteral("Marked Up"));
        item->setSourceKindRaw(QStringLiteral("rss"));
        item->setEpisodeDescription(plain);
        item->setPublishedAt(QDateTime(QDate(2024, 1, 2), QTime(8, 0), Qt::UTC));
        episode = context.insert(std::move(item));
        episode->setFeed(made);
        auto metadata = std::make_unique<RSSItemMetadata>();
        metadata->setGuid(QStringLiteral("marked-up"));
        metadata->setHtmlDescription(html);
        context.insert(std::move(metadata))->setEpisode(episode);
        context.save();
        Platform::SettingsStore settings(root + QStringLiteral("/settings.json"));
        Preferences(settings).setHasCompletedOnboarding(true);
    }
    Program program(library.edges());
    program.start();
    AppController& controller = program.controller();
    MainWindow& window = program.mainWindow();
    window.resize(1280, 760);
    runFor(1000);
    if (!finishes(controller.feedWritesFinished(), kWaitMs)) {
        std::fprintf(stderr, "the start-up writes did not finish\n");
        return 1;
    }
    runFor(500);

    TestSupport::MainThreadHolds holds;
    QElapsedTimer opened;
    holds.start();
    opened.start();
    program.operations().editEpisode(*episode);
    EpisodeEditorView* sheet = nullptr;
    if (!runUntil(
            [&] {
                sheet = window.findChild<EpisodeEditorView*>();
                return sheet && sheet->isVisible() && sheet->model().isDescriptionLoaded() &&
                       !sheet->descriptionEditor().isReadOnly();
            },
            kWaitMs)) {
        std::fprintf(stderr, "the notes did not become editable\n");
        return 1;
    }
    const double wholeMs = double(opened.nsecsElapsed()) / 1e6;
    // What the window does once they are there: the first painting of the notes, and a moment.
    runFor(500);
    holds.stop();
    std::printf("whole %.2f\nheld-open %.2f\nwall-open %.2f\n", wholeMs, holds.longestProcessorMs(),
                holds.longestWallMs());

    QPlainTextEdit& editor = sheet->descriptionEditor();
    QTextCursor middle(editor.document());
    middle.setPosition(editor.document()->characterCount() / 2);
    // At the start of a word, so where the keys go is known in the stored text too.
    middle.movePosition(QTextCursor::StartOfWord);
    const int typedAt = middle.position();
    const QTextBlock typedBlock = middle.block();
    editor.setTextCursor(middle);
    holds.start();
    for (const QChar c : kTyped) {
        typeKey(editor, c);
        runFor(20);
    }
    holds.stop();
    std::printf("held-typing %.2f\n", holds.longestProcessorMs());

    // Where the keys went in the plain text: the document's characters before them, each block's
    // end being a line break, and a block that continues its paragraph joined to it.
    qsizetype plainAt = 0;
    for (QTextBlock block = editor.document()->begin(); block != typedBlock; block = block.next()) {
        plainAt += block.length() - 1;
        if (!continuesParagraph(block.next())) {
            plainAt += 1;
        }
    }
    plainAt += typedAt - typedBlock.position();
    QString wanted = plain;
    wanted.insert(plainAt, kTyped);

    QPointer<EpisodeEditorView> saving = sheet;
    holds.start();
    saving->saveButton().click();
    if (!runUntil([&] { return saving.isNull() || !saving->isVisible(); }, kWaitMs) ||
        !finishes(controller.feedWritesFinished(), kWaitMs)) {
        std::fprintf(stderr, "the notes were not saved\n");
        return 1;
    }
    runFor(500);
    holds.stop();
    std::printf("held-save %.2f\n", holds.longestProcessorMs());
    const bool exact = episode->episodeDescription() == wanted &&
                       episode->rssMetadata()->htmlDescription().value_or(QString()).count(
                           QStringLiteral("<a href=")) == html.count(QStringLiteral("<a href="));
    if (!exact) {
        const QString stored = episode->episodeDescription();
        qsizetype at = 0;
        while (at < stored.size() && at < wanted.size() && stored[at] == wanted[at]) {
            ++at;
        }
        std::fprintf(stderr, "saved %lld characters, wanted %lld, first differing at %lld: \"%s\" / \"%s\"\n",
                     qlonglong(stored.size()), qlonglong(wanted.size()), qlonglong(at),
                     qPrintable(stored.mid(std::max<qsizetype>(0, at - 20), 60)),
                     qPrintable(wanted.mid(std::max<qsizetype>(0, at - 20), 60)));
    }
    std::printf("exact %d\n", exact ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && QString::fromLatin1(argv[1]) == QStringLiteral("--child")) {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty() && qgetenv("DISPLAY").isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return child(argc, argv, QString::fromLatin1(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 2 && QString::fromLatin1(argv[1]) == QStringLiteral("--read")) {
        Platform::limitAllocatorArenas();
        QGuiApplication app(argc, argv);
        const auto [html, plain] = markedUp(kTwelveMegabytes);
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            std::unique_ptr<QTextDocument> document = readDescription(
                DescriptionSource{html, plain}, Platform::CancellationToken(), {QColor(Qt::blue), std::nullopt});
            const double read = double(t.nsecsElapsed()) / 1e6;
            document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                block.layout();
            }
            const double laid = double(t.nsecsElapsed()) / 1e6;
            document.reset();
            std::printf("read %.1f prepared %.1f freed %.1f\n", read, laid, double(t.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
        }
        return 0;
    }
    const QString scratch = scratchFolder();
    const double loadBefore = loadAverage();
    const int runs = argc >= 3 && QString::fromLatin1(argv[1]) == QStringLiteral("--runs") ? std::atoi(argv[2]) : kRuns;
    const QString self = QString::fromLocal8Bit(argv[0]);
    std::map<QString, std::map<QString, std::vector<double>>> figures;
    bool allExact = true;
    for (int run = 0; run < runs; ++run) {
        QStringList sides{QStringLiteral("long"), QStringLiteral("reference")};
        if (run % 2 == 1) {
            std::swap(sides[0], sides[1]);
        }
        for (const QString& side : sides) {
            const QString root = scratch + QStringLiteral("/%1-%2").arg(side).arg(run);
            QDir().mkpath(root);
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(self, {QStringLiteral("--child"), side, root});
            if (!process.waitForFinished(1800000) || process.exitCode() != 0) {
                std::fprintf(stderr, "the %s run failed\n", qPrintable(side));
                return 1;
            }
            for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
                const QStringList fields = line.split(QLatin1Char(' '));
                if (fields.size() != 2) {
                    continue;
                }
                if (fields[0] == QStringLiteral("exact")) {
                    allExact = allExact && fields[1] == QStringLiteral("1");
                } else {
                    figures[side][fields[0]].push_back(fields[1].toDouble());
                }
            }
            std::fprintf(stderr, "run %d %s: whole %.1f ms, held %.1f ms\n", run, qPrintable(side),
                         figures[side][QStringLiteral("whole")].back(),
                         figures[side][QStringLiteral("held-open")].back());
            QDir(root).removeRecursively();
        }
    }
    std::printf("machine load (1-minute average): %.2f before, %.2f after; %d runs each, interleaved\n", loadBefore,
                loadAverage(), runs);
    std::printf("Edit Episode on 12 MiB of HTML with inline markup / the same shape at 5 KiB, median of the runs:\n");
    for (const auto& [measure, what] :
         {std::pair{QStringLiteral("whole"), "from the command until the whole is editable"},
          std::pair{QStringLiteral("held-open"), "longest main-thread hold meanwhile (processor time)"},
          std::pair{QStringLiteral("wall-open"), "longest main-thread hold meanwhile (wall clock)"},
          std::pair{QStringLiteral("held-typing"), "longest hold while typing"},
          std::pair{QStringLiteral("held-save"), "longest hold while saving"}}) {
        const std::vector<double>& ours = figures[QStringLiteral("long")][measure];
        const std::vector<double>& reference = figures[QStringLiteral("reference")][measure];
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
            ratios.push_back(ours[i] / std::max(reference[i], 0.1));
        }
        QStringList each;
        for (double value : ours) {
            each << QString::number(value, 'f', 0);
        }
        std::printf("  %-12s %9.1f / %7.1f ms   ratio %6.2f   (%s; runs: %s)\n", qPrintable(measure), median(ours),
                    median(reference), median(ratios), what, qPrintable(each.join(QLatin1Char(' '))));
    }
    std::printf("saved text exact in every run: %s\n", allExact ? "yes" : "NO");
    return allExact ? 0 : 1;
}
