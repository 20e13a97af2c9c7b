/*
 * Gives the benchmarks their common tools: timing outside commands, reading this process's memory
 * and CPU time, a private home folder, waiting with the event loop running, test data and a final
 * comparison of results. Most functions stand alone. The order matters at start-up, where
 * useOffscreenDisplay() must come before the QApplication and scratchFolder() before anything that
 * looks up the home or XDG folders.
 */
#include "BenchSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <sys/resource.h>
#include <cstdio>
#include <cstring>
#include <limits>

namespace BenchSupport {

QByteArray jpegBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

// Returns the fastest of the runs in seconds, since other load on the machine can only lengthen a
// run. Process start and exit are included, and zero repeats give infinity.
double timeCommand(const QString& program, const QStringList& arguments, int repeats)
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repeats; ++i) {
        QProcess process;
        // Null devices on all three streams keep the command from waiting for input and keep the
        // cost of carrying its output out of the time.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        process.waitForFinished(-1);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    // Without input ffmpeg cannot stop to ask a question; -y overwrites an existing target, and -v
    // error leaves only real errors for the message below.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")} + arguments);
    process.waitForFinished(-1);
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

double mainThreadCpuMs()
{
    rusage usage{};
    // RUSAGE_THREAD counts the calling thread alone, so this must be called on the main thread.
    // User and system time are added: 1 s and 250,000 µs make 1250 ms.
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

qint64 residentKiB()
{
    return processMemory("VmRSS:") / 1024;
}

// The first call creates the folder and redirects the environment; later calls return the same
// path. QTemporaryDir removes the folder when the static is destroyed at exit.
QString scratchFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wavelore-bench-XXXXXX"));
    static bool prepared = [] {
        const QByteArray root = dir.path().toUtf8();
        qputenv("HOME", root);
        qputenv("XDG_DATA_HOME", root + "/data");
        qputenv("XDG_CONFIG_HOME", root + "/config");
        qputenv("XDG_CACHE_HOME", root + "/cache");
        QDir().mkpath(dir.path() + QStringLiteral("/data"));
        QDir().mkpath(dir.path() + QStringLiteral("/config"));
        return true;
    }();
    (void)prepared;
    return dir.path();
}

// Returns bytes, or 0 when the file or the field is missing. The field is given with its colon:
// "VmRSS:" on a line ending in "2048 kB" leaves 2048, times 1024 is 2,097,152.
qint64 processMemory(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return 0;
}

void useOffscreenDisplay()
{
    // A platform already chosen in the environment wins, so a benchmark can still be run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

double loadAverage()
{
    // Asks for the first of the system's averages, the one over the last minute; a failed call
    // reads as 0.
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

bool copyTree(const QString& from, const QString& to)
{
    QProcess copy;
    // -a keeps permissions, times and links. If `to` is already a folder, cp puts the copy inside
    // it.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
    return copy.waitForFinished(-1) && copy.exitCode() == 0;
}

// Unlike a sleep, this lets timers and queued calls on this thread run while the time passes.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Looks at once, then on each tick, and a last time after the loop, so a condition met right at
// the timeout still counts. `done` can be called again after it has returned true and must bear
// that.
bool runUntil(const std::function<bool()>& done, int timeoutMs, int lookEveryMs)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer look;
    look.setInterval(lookEveryMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    look.start();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Sorts its own copy. An even count takes the mean of the middle two: 1, 2, 3, 10 gives 2.5, while
// 1, 3, 10 gives 3.
double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `size` is a lower bound: whole items are added until it is reached and the closing tags follow,
// so the document stays well-formed and ends a little longer.
QByteArray denseFeed(qsizetype size)
{
    QByteArray feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                      "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Dense</title>\n";
    feed.reserve(size + 4096);
    for (int n = 0; feed.size() < size; ++n) {
        const QByteArray i = QByteArray::number(n);
        feed += "<item><title>Episode " + i + ": the weekly news &amp; notes</title><guid isPermaLink=\"false\">dense-"
                + i + "</guid><pubDate>Tue, 02 Jan 2024 08:00:00 GMT</pubDate><link>https://dense.example/ep/" + i
                + "</link><enclosure url=\"https://cdn.dense.example/ep" + i
                + ".mp3\" type=\"audio/mpeg\" length=\"48213311\"/><itunes:duration>1:02:03</itunes:duration>"
                  "<itunes:episode>" + i + "</itunes:episode><itunes:author>Dense</itunes:author>"
                  "<description><![CDATA[<p>This week: tools, <b>lathes</b> &amp; planes. Listener mail, a short "
                  "interview and the news of the week, with links in the show notes.</p><p>Support the show at "
                  "https://dense.example/support. Thanks to everyone who wrote in this week!</p><p>Lorem ipsum dolor "
                  "sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna "
                  "aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris.</p>]]></description>"
                  "</item>\n";
    }
    feed += "</channel></rss>\n";
    return feed;
}

} // namespace BenchSupport

namespace BenchSupport {

namespace {
// Notes the time of each benchmark while the usual console table is still printed by the base
// class.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // Summary rows such as means and runs without iterations are left out. The key is the
            // bare function name, so that is what the pairs must spell.
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime() *
                                                      benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

std::map<std::string, double> runAndPrintRatios(int argc, char** argv,
                                                const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Takes the library's own flags, such as a filter, out of the arguments before anything runs.
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, reference] : pairs) {
        // A filter may have left out one side of a pair, which then prints nothing. A ratio below
        // 1 means ours was faster: 12 ms against 48 ms prints 0.250.
        if (reporter.seconds.count(ours) && reporter.seconds.count(reference) && reporter.seconds[reference] > 0) {
            std::printf("ratio %s/%s: %.3f\n", ours.c_str(), reference.c_str(),
                        reporter.seconds[ours] / reporter.seconds[reference]);
        }
    }
    benchmark::Shutdown();
    return reporter.seconds;
}

} // namespace BenchSupport
