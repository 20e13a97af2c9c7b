/*
 * Lets tests run outside programs, make media files with them, inspect the results, and drive Qt's
 * event loop, work pool and windows. Calls to outside tools go through runProcess, which returns
 * an exit code and both output channels; the helpers built on it prepare an argument list or a
 * Python script and turn the printed text or JSON into Qt values. Several of them mark the test
 * failed with a non-fatal check and carry on, so the caller still receives a value. Generated
 * media is shared between test programs through a cache folder on disk, where a file appears under
 * its final name only once it is finished.
 */
#include "support/TestSupport.h"
#include "support/OwnedProcess.h"
#include "Platform/Async/Concurrent.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QThreadPool>
#include <QWidget>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <future>

#include <stdio.h>
#include <unistd.h>

namespace TestSupport {

// An exit code of -1 covers a program that did not start, ran out of time or crashed;
// standardError then tells the first two apart, holding Qt's error text or "timed out".
ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // Has to come before start(): it makes the child the head of its own process group, which the
    // group kill after a timeout relies on.
    endWithTheTest(process);
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(30000)) {
        result.standardError = process.errorString().toUtf8();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        // The program and whatever it started.
        ::kill(-pid_t(process.processId()), SIGKILL);
        // The group signal has already gone out; this one goes to the program itself through
        // QProcess, and the wait after it collects the ended child before the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
        // Output gathered before the time ran out is not passed on, and exitCode keeps its default
        // of -1.
        result.standardError = "timed out";
        return result;
    }
    // exitCode() means something only after a normal exit, so a program ended by a signal is
    // reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

ProcessResult runProcessWhileServing(const QString& program, const QStringList& arguments)
{
    // The QProcess lives entirely on the worker thread, which stays alive until runProcess
    // returns, so the child's tie to the thread that started it does not end it early. The
    // arguments are captured by copy, and the default time limit applies.
    auto future = std::async(std::launch::async, [=] { return runProcess(program, arguments); });
    // The one-millisecond wait keeps the loop from using a whole core, since processEvents returns
    // at once when nothing is pending.
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return future.get();
}

QString python3()
{
    return QStringLiteral("/usr/bin/python3");
}

QString sourceDir()
{
    // A variable that is set but empty counts as unset, so the path compiled in is used.
    const QString fromEnv = qEnvironmentVariable("WAVELORE_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(WAVELORE_SOURCE_TREE) : fromEnv;
}

QString fixtureCacheFolder()
{
    const QString fromEnv = qEnvironmentVariable("WAVELORE_FIXTURE_CACHE");
    // The build's own folder by default: a checkout never reads media another checkout made.
    return fromEnv.isEmpty() ? QStringLiteral(WAVELORE_FIXTURE_CACHE_DIR) : fromEnv;
}

QString fixtureMedia(const QString& name, const QStringList& ffmpegArguments)
{
    const QString cache = fixtureCacheFolder();
    // The arguments are part of the key, so changing a recipe makes a new file.
    const QByteArray recipe = ffmpegArguments.join(QChar(0)).toUtf8();
    // The first ten hex digits of the SHA-1 name the folder. Joining with a null character keeps
    // the argument borders in the key: "a b" as one argument and "a", "b" as two give different
    // folders. The file name is not part of the key.
    const QString key = QString::fromLatin1(QCryptographicHash::hash(recipe, QCryptographicHash::Sha1).toHex().left(10));
    const QString folder = cache + QLatin1Char('/') + key;
    const QString path = folder + QLatin1Char('/') + name;
    // Existence is enough of a check, because ffmpeg writes to the staging name and not to this
    // one.
    if (QFileInfo::exists(path)) {
        return path;
    }
    QDir().mkpath(folder);
    // Tests run in parallel: write to a private name, then rename into place.
    const QFileInfo info(name);
    // The process id separates programs making the same file at once, and the suffix stays last
    // because ffmpeg picks the container from it. For "tone.mp3" in process 4711 the name is
    // ".staging-4711-tone.mp3".
    const QString staging = folder + QStringLiteral("/.staging-%1-%2.%3")
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(info.completeBaseName(), info.suffix());
    // With -y ffmpeg overwrites a leftover staging file instead of refusing; the output name must
    // follow the recipe's options, as they apply to the file named after them.
    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
    arguments << ffmpegArguments << staging;
    const auto result = runProcess(QStringLiteral("ffmpeg"), arguments);
    if (result.exitCode != 0) {
        // Fatal, so a caller under ASSERT_NO_FATAL_FAILURE stops at once instead of running on
        // with a file that is not there.
        [&] { FAIL() << "ffmpeg failed making " << name.toStdString() << ": " << result.standardError.toStdString(); }();
        // FAIL() returns only from the lambda around it, so this clean-up still runs and the
        // caller gets a path at which this call has put no file.
        QFile::remove(staging);
        return path;
    }
    publishFixture(staging, path);
    return path;
}

void publishFixture(const QString& staging, const QString& path)
{
    // A hard link appears whole or not at all and never replaces a file: the first finished
    // copy stays, so a test that already opened or measured it never sees it go missing or
    // change. (Removing the old file before renaming left a moment without one.)
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(path);
    // EEXIST means another program published first; its copy stays and only the staging name is
    // removed below. After a successful rename that name is already gone, so the unlink simply
    // finds nothing.
    if (::link(from.constData(), to.constData()) != 0 && errno != EEXIST) {
        // A file system without hard links: rename(2) replaces atomically.
        ::rename(from.constData(), to.constData());
    }
    ::unlink(from.constData());
}

namespace {
// One ffprobe entry list of a file in plain "csv=p=0" form.
QString ffprobeEntries(const QString& path, const QString& entries)
{
    const auto result = runProcess(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    entries, QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    return QString::fromUtf8(result.standardOutput);
}
} // namespace

double ffprobeDuration(const QString& path)
{
    return ffprobeEntries(path, QStringLiteral("format=duration")).trimmed().toDouble();
}

QStringList ffprobeStreamTypes(const QString& path)
{
    return ffprobeEntries(path, QStringLiteral("stream=codec_type")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray decodedAudioMd5(const QString& path)
{
    // Mapping 0:a takes all audio streams and leaves out cover pictures, so a changed picture does
    // not alter the sum.
    const ProcessResult result =
        runProcess(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                    QStringLiteral("0:a"), QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput.trimmed();
}

DecodedAudio decodedAudio(const QString& path)
{
    // Asking for frame entries makes ffprobe go through the whole stream frame by frame, so the
    // length comes from counted samples and not from a header's claim.
    const ProcessResult result = runProcess(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=start_time,sample_rate:frame=nb_samples"),
         QStringLiteral("-of"), QStringLiteral("json"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QJsonDocument probed = QJsonDocument::fromJson(result.standardOutput);
    const QJsonObject stream = probed[QStringLiteral("streams")][0].toObject();
    DecodedAudio audio;
    // ffprobe writes start_time and sample_rate as JSON strings but nb_samples as a number, hence
    // the different conversions. A missing stream gives an empty object and so zeros.
    audio.startTime = stream[QStringLiteral("start_time")].toString().toDouble();
    audio.sampleRate = stream[QStringLiteral("sample_rate")].toString().toInt();
    qint64 samples = 0;
    for (const QJsonValue& frame : probed[QStringLiteral("frames")].toArray()) {
        samples += frame[QStringLiteral("nb_samples")].toInteger();
    }
    // For example, 100 frames of 1152 samples at 44100 Hz are 115200 / 44100, about 2.61 seconds.
    // The check avoids dividing by zero when no stream was read.
    audio.length = audio.sampleRate > 0 ? double(samples) / audio.sampleRate : 0;
    return audio;
}

QByteArray decodedSamples(const QString& path, double seconds)
{
    // The samples are raw and interleaved, in the file's own rate and channel count: one second of
    // 44100 Hz stereo is 44100 * 2 * 2 = 176400 bytes.
    const ProcessResult result =
        runProcess(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-t"),
                    QString::number(seconds), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

// The script skips a leading ID3v2 tag, whose size has seven bits per byte: size bytes 0, 0, 2, 1
// mean 257, so the frame starts at 10 + 257 = 267. It then finds "Info" or "Xing" and steps over
// the optional fields its flags announce; with all four set, the extension begins 8 + 112 = 120
// bytes after the marker.
QByteArray gaplessChecksums(const QString& path)
{
    // CRC-16 with the polynomial 0x8005, bits reflected, from 0. The extension's own checksum
    // covers the bytes of the frame before it, as LAME computes it: 190 bytes in a stereo MPEG-1
    // frame, fewer where the side information before the tag is shorter (mono, MPEG-2 and 2.5).
    static const QString script = QStringLiteral(R"(import sys
def crc16(data, crc=0):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
d = open(sys.argv[1], "rb").read()
start = 10 + (d[6] << 21 | d[7] << 14 | d[8] << 7 | d[9]) if d[:3] == b"ID3" else 0
q = max(d.find(b"Info", start, start + 64), d.find(b"Xing", start, start + 64))
flags = int.from_bytes(d[q + 4:q + 8], "big")
e = q + 8 + sum(size for bit, size in ((1, 4), (2, 4), (4, 100), (8, 4)) if flags & bit)
field = lambda at: int.from_bytes(d[at:at + 2], "big")
length = int.from_bytes(d[e + 28:e + 32], "big")
music = crc16(d[e + 36:start + length]) == field(e + 32) and start + length == len(d)
print("tag" if crc16(d[start:e + 34]) == field(e + 34) else "-", "music" if music else "-")
)");
    // "music" also requires the file to end exactly where the stated length does, so bytes
    // appended after the audio, such as a trailing tag, turn it into "-".
    const ProcessResult result = runProcess(python3(), {QStringLiteral("-c"), script, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput.trimmed();
}

QStringList mp3valProblems(const QString& path)
{
    const ProcessResult result = runProcess(QStringLiteral("mp3val"), {path});
    QStringList problems;
    for (const QString& line : QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The progress lines are dropped along with the INFO lines. The exit code plays no part;
        // the result rests on the printed lines alone.
        if (!line.startsWith(QStringLiteral("Analyzing")) && !line.startsWith(QStringLiteral("Done")) &&
            !line.startsWith(QStringLiteral("INFO"))) {
            problems.append(line);
        }
    }
    return problems;
}

QString id3JudgeScript()
{
    return sourceDir() + QStringLiteral("/tests/CuemarkKit/id3_judge.py");
}

QJsonObject id3Judge(const QString& command, const QString& path)
{
    const ProcessResult result = runProcess(python3(), {id3JudgeScript(), command, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

QJsonArray feedparserEntries(const QString& documentPath)
{
    // The document is read as bytes, leaving feedparser to work out the encoding. A missing field
    // or enclosure becomes JSON null.
    static const QString script = QStringLiteral(R"(
import json, sys, feedparser
d = feedparser.parse(open(sys.argv[1], 'rb').read())
print(json.dumps([{'title': e.get('title'),
                   'season': e.get('itunes_season'),
                   'duration': e.get('itunes_duration'),
                   'enclosure': next((l['href'] for l in e.get('links', []) if l.get('rel') == 'enclosure'), None)}
                  for e in d.entries]))
)");
    const ProcessResult result = runProcess(python3(), {QStringLiteral("-c"), script, documentPath});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).array();
}

QJsonArray feedReadersShow(const QString& documentPath)
{
    // Text is collected with its white space collapsed, and three or more line breaks shrink to
    // two: "<p>a</p><p>b</p>" becomes "a", an empty line, "b". The two parsers' entries are paired
    // by position, and pairing stops at the shorter list.
    static const QString script = QStringLiteral(R"(
import html.parser, json, re, sys, feedparser, podcastparser

class Drawn(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
    def handle_starttag(self, tag, attrs):
        if tag == 'br':
            self.parts.append('\n')
        elif tag == 'p':
            self.parts.append('\n\n')
    def handle_endtag(self, tag):
        if tag == 'p':
            self.parts.append('\n\n')
    def handle_data(self, data):
        self.parts.append(re.sub(r'\s+', ' ', data))

def drawn(text):
    parser = Drawn()
    parser.feed(text)
    parser.close()
    lines = [line.strip() for line in ''.join(parser.parts).split('\n')]
    return re.sub(r'\n{3,}', '\n\n', '\n'.join(lines)).strip()

raw = open(sys.argv[1], 'rb').read()
d = feedparser.parse(raw)
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://127.0.0.1/feed.xml', f)
shown = []
for e, pe in zip(d.entries, p['episodes']):
    shown.append({'title': e.get('title'), 'feedparser': drawn(e.get('summary', '')),
                  'podcastparser': pe.get('description')})
print(json.dumps(shown))
)");
    const ProcessResult result = runProcess(python3(), {QStringLiteral("-c"), script, documentPath});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).array();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& data)
{
    // QFile does not create missing folders, so they are made before opening.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(data);
    }
}

qint64 duFileBytes(const QString& folder)
{
    // du -sb counts folders too, and find lists the same folders, the top one included. With files
    // of 1000 and 500 bytes in two folders of 4096 each, du says 9692, and taking off 8192 leaves
    // 1500.
    const TestSupport::ProcessResult total =
        TestSupport::runProcess(QStringLiteral("du"), {QStringLiteral("-sb"), folder});
    const TestSupport::ProcessResult folders = TestSupport::runProcess(
        QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-printf"),
                                 QStringLiteral("%s\\n")});
    qint64 bytes = QString::fromUtf8(total.standardOutput).split(QLatin1Char('\t')).first().toLongLong();
    for (const QString& line : QString::fromUtf8(folders.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bytes -= line.toLongLong();
    }
    return bytes;
}

ThreadPoolHold::ThreadPoolHold()
    : m_release(std::make_shared<QSemaphore>()), m_threads(Platform::workPool().maxThreadCount())
{
    // Shared ownership, because a task may still be inside release() when the constructor returns;
    // m_release is shared likewise, as held tasks may finish after this object is gone.
    const auto started = std::make_shared<QSemaphore>();
    for (int i = 0; i < m_threads; ++i) {
        (void)QtConcurrent::run(&Platform::workPool(), [started, release = m_release] {
            started->release();
            release->acquire();
        });
    }
    // Waits until each task really occupies a thread. If the pool is busy with other work, the
    // constructor blocks until that work makes room.
    started->acquire(m_threads);
}

void ThreadPoolHold::release()
{
    m_release->release(m_threads);
    // Makes a second call, such as the destructor's after an explicit release(), release nothing.
    m_threads = 0;
}

bool closeByUser(QWidget& window)
{
    QCloseEvent event;
    // Marks the event as coming from the window system, as a person's close does, and not from a
    // call to close().
    QSpontaneKeyEvent::setSpontaneous(&event);
    // notify() is called directly because sendEvent() would clear the spontaneous mark. The widget
    // needs a native window by now, so it must have been shown.
    QCoreApplication::instance()->notify(window.windowHandle(), &event);
    // Several rounds, so that events posted while handling earlier ones also get their turn.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    return !window.isVisible();
}

} // namespace TestSupport
// The condition is tested before the clock, so one that already holds returns true without running
// any events, and even a timeout of 0 tests it once.
bool TestSupport::spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        // The 10 ms limit a pass over pending events and are not a sleep. A handler that runs long
        // is not interrupted, so the total wait can exceed timeoutMs.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
