#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace BenchSupport {

// Wall time in seconds of running a reference command (no shell), best of `repeats`.
double timeCommand(const QString& program, const QStringList& arguments, int repeats = 3);

// Runs `ffmpeg -y -v error <arguments>` and waits; false (with ffmpeg's message on stderr)
// when it fails.
bool runFfmpeg(const QStringList& arguments);

// The picture as JPEG bytes, as a camera or a video site would hand it over.
QByteArray jpegBytes(const QImage& image);

// This process's resident memory (VmRSS) in KiB.
qint64 residentKiB();
// Processor time the calling thread has used so far, which a busy machine stretches far less
// than the wall time.
double mainThreadCpuMs();

// A scratch folder for one benchmark run, removed at exit; also points HOME and the XDG
// folders there so nothing touches the user's own files.
QString scratchFolder();

// A memory figure of this process from /proc/self/status in bytes ("VmRSS:" now, "VmHWM:" its
// peak so far).
qint64 processMemory(const char* field);

// Windows of a benchmark draw offscreen unless QT_QPA_PLATFORM names a display; call before the
// application object is made.
void useOffscreenDisplay();

// The median of the values.
double median(std::vector<double> values);

// The machine's load, its one-minute average (0 when unknown).
double loadAverage();

// Copies the folder `from` to `to` with everything in it; false when it could not.
bool copyTree(const QString& from, const QString& to);

// Runs the event loop for `ms`.
void runFor(int ms);

// Runs the event loop until `done` holds, looking every `lookEveryMs`; false after `timeoutMs`.
// Looking less often keeps a long wait's own cost out of the main thread's processor time.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 120000, int lookEveryMs = 2);

// Runs the event loop until `task` has ended; false if it has not within `timeoutMs`.
template <typename T> bool finishes(QCoro::Task<T> task, int timeoutMs = 120000, int lookEveryMs = 2)
{
    bool done = false;
    auto watch = [&done](QCoro::Task<T> running) -> QCoro::Task<> {
        co_await running;
        done = true;
    }(std::move(task));
    return runUntil([&] { return done; }, timeoutMs, lookEveryMs);
}

// A podcast feed of about `size` bytes with short show notes: about 1.1 KB per item, as the
// largest real feeds are written.
QByteArray denseFeed(qsizetype size);

} // namespace BenchSupport

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BenchSupport {

// Runs the registered benchmarks with the console reporter, then prints for each pair
// (ours, reference) the ratio of their real time per iteration: "ratio <ours>/<reference>: x".
// Returns the measured seconds per iteration by benchmark name.
std::map<std::string, double> runAndPrintRatios(int argc, char** argv,
                                                const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace BenchSupport
