#pragma once

#include <QByteArray>
#include <QSemaphore>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "Platform/Async/BlockingWait.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace TestSupport {

struct ProcessResult {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program with arguments (no shell) and waits for it; stdin is empty.
ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs = 120000);
// The same, run on another thread while this thread's event loop keeps serving (a fake server
// or the program's own server the program talks to).
ProcessResult runProcessWhileServing(const QString& program, const QStringList& arguments);

// Debian's Python, which has the outside judges' modules (another python3 may come first on PATH).
QString python3();

// Where media made for tests is kept between runs: the build folder's fixture cache.
QString fixtureCacheFolder();
// A media file made once per build by `ffmpeg -y <arguments> <output>` and cached under the
// build tree, so tests share it. `name` is the cached file's name (its extension picks the
// container). When ffmpeg fails, the current test fails fatally: a test that calls it under
// ASSERT_NO_FATAL_FAILURE stops there.
QString fixtureMedia(const QString& name, const QStringList& ffmpegArguments);

// Puts a finished fixture file from its private staging name at `path`, shared with test
// programs running at the same time: atomically, keeping a copy already there.
void publishFixture(const QString& staging, const QString& path);

// The container duration in seconds that ffprobe reports for a file (its -show_format value);
// 0 when ffprobe cannot read the file.
double ffprobeDuration(const QString& path);
// The codec types of a file's streams in their order ("video", "audio", …), as ffprobe sees them.
QStringList ffprobeStreamTypes(const QString& path);

// The MD5 of a file's decoded audio (ffmpeg's md5 muxer), to show that the audio is unchanged
// when only tags were written. Fails the current test when ffmpeg fails.
QByteArray decodedAudioMd5(const QString& path);

// What ffprobe decodes of a file's first audio stream: where its sound starts on the file's
// timeline (the stream's start time: a decoder that honours gapless fields starts past the
// encoder's delay) and how long it plays (the decoded samples, less those the fields drop).
struct DecodedAudio {
    double startTime = 0;
    double length = 0;
    int sampleRate = 0;
};
DecodedAudio decodedAudio(const QString& path);
// The first seconds of a file's decoded sound as ffmpeg plays it, 16-bit samples.
QByteArray decodedSamples(const QString& path, double seconds);
// Whether the checksums of the encoder extension in an MP3 file's info frame match the frame
// ("tag") and the audio after it to the length the extension states ("music"): "tag music" when
// both do, "-" in place of each that does not.
QByteArray gaplessChecksums(const QString& path);
// mp3val's report lines that are not "INFO".
QStringList mp3valProblems(const QString& path);

// The ID3 judge (tests/CuemarkKit/id3_judge.py: mutagen and eyeD3) run with a command on a
// file; its JSON output. Fails the current test when the script fails.
QJsonObject id3Judge(const QString& command, const QString& path);
QString id3JudgeScript();
// What feedparser reads of a feed document: each entry's title, iTunes season and duration (texts)
// and enclosure address.
QJsonArray feedparserEntries(const QString& documentPath);
// What two podcast readers show of each entry's description: "feedparser" is its summary drawn
// as a browser draws HTML (runs of white space one blank, <br> a line break, <p> a paragraph),
// "podcastparser" its plain-text description. Also each entry's "title" (feedparser).
QJsonArray feedReadersShow(const QString& documentPath);

// The source tree (for files under tests/fixtures).
QString sourceDir();

// Runs the event loop until the task completes and returns its result (exceptions propagate).
template<typename T>
T await(QCoro::Task<T>&& task)
{
    return Platform::blockingWait(std::move(task));
}

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

// Takes every thread of the program's work pool until release() or destruction, so work handed
// to the pool meanwhile waits (as on a machine whose pool is busy).
class ThreadPoolHold {
public:
    ThreadPoolHold();
    ~ThreadPoolHold() { release(); }
    ThreadPoolHold(const ThreadPoolHold&) = delete;
    ThreadPoolHold& operator=(const ThreadPoolHold&) = delete;
    void release();

private:
    std::shared_ptr<QSemaphore> m_release;
    int m_threads = 0;
};

// Sends the close a window manager sends when a person closes the window, as it arrives at the
// native window; true when the window went.
bool closeByUser(QWidget& window);

// Reads a whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Writes a whole file, creating parent folders.
void writeFile(const QString& path, const QByteArray& data);
// The bytes of every file below the folder, by du: its apparent total less what it counts for
// the folders themselves.
qint64 duFileBytes(const QString& folder);

} // namespace TestSupport
