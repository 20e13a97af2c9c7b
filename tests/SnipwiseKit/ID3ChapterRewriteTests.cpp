#include "CutterJudges.h"

#include "SnipwiseKit/ID3ChapterRewrite.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Snipwise;
using namespace Snipwise::MediaExporter;
using namespace CutterJudges;
using Snipwise::MediaExporter::Bytes::view;

namespace {

QByteArray synchsafe(qint64 n)
{
    QByteArray out;
    out.append(char((n >> 21) & 0x7F))
        .append(char((n >> 14) & 0x7F))
        .append(char((n >> 7) & 0x7F))
        .append(char(n & 0x7F));
    return out;
}

QByteArray frame(const char* id, const QByteArray& body, int version = 3, const QByteArray& flags = QByteArray(2, '\0'))
{
    return QByteArray(id, 4) + (version == 4 ? synchsafe(body.size()) : be32(quint32(body.size()))) + flags + body;
}

QByteArray title(const char* text, int version = 3)
{
    return frame("TIT2", QByteArray(1, '\0') + QByteArray(text), version);
}

QByteArray chap(const char* id, quint32 startMs, quint32 endMs, const QByteArray& embedded = {}, int version = 3)
{
    return frame("CHAP",
                 QByteArray(id) + QByteArray(1, '\0') + be32(startMs) + be32(endMs) + be32(0xFFFFFFFF) +
                     be32(0xFFFFFFFF) + embedded,
                 version);
}

QByteArray ctoc(const char* id, const QList<QByteArray>& children, const QByteArray& embedded = {}, int version = 3)
{
    QByteArray body =
        QByteArray(id) + QByteArray(1, '\0') + QByteArray(1, '\x03') + QByteArray(1, char(children.size()));
    for (const QByteArray& child : children) {
        body += child + QByteArray(1, '\0');
    }
    return frame("CTOC", body + embedded, version);
}

QByteArray tag(const QByteArray& frames, int version = 3, char flags = 0, const QByteArray& extended = {},
               qint64 padding = 0)
{
    const QByteArray content = extended + frames + QByteArray(padding, '\0');
    return QByteArray("ID3") + char(version) + char(0) + flags + synchsafe(content.size()) + content;
}

// The unsynchronisation scheme: a 0x00 after every 0xFF that starts a false sync or precedes 0x00.
QByteArray unsynchronised(const QByteArray& bytes)
{
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        const bool last = i + 1 == bytes.size();
        if (quint8(bytes[i]) == 0xFF && (last || quint8(bytes[i + 1]) >= 0xE0 || bytes[i + 1] == '\0')) {
            out.append('\0');
        }
    }
    return out;
}

QByteArray rewritten(const QByteArray& input, const TimeRanges& kept)
{
    return rewriteID3Tag(view(input + QByteArray(100, '\x55')), kept).value_or(QByteArray("(none)"));
}

} // namespace

TEST(ID3ChapterRewrite, MovesChaptersToTheKeptTimeline)
{
    const QByteArray input = tag(title("Show") + ctoc("toc", {"a", "b", "c"}) + chap("a", 0, 60000) +
                                 chap("b", 60000, 120000) + chap("c", 120000, 180000));
    const QByteArray expected = tag(title("Show") + ctoc("toc", {"a", "b", "c"}) + chap("a", 0, 55000) +
                                    chap("b", 55000, 115000) + chap("c", 115000, 175000));
    EXPECT_EQ(rewritten(input, {{0, 30}, {35, 180}}), expected);
}

TEST(ID3ChapterRewrite, RemovesShortChaptersFromFramesAndTablesOfContents)
{
    const QByteArray embeddedTitle = title("Contents");
    const QByteArray input = tag(ctoc("toc", {"a", "b", "c"}, embeddedTitle) + ctoc("sub", {"b"}) +
                                 chap("a", 0, 60000, title("A")) + chap("b", 60000, 70000) + chap("c", 70000, 80000));
    // b keeps 5 s and goes; c keeps exactly 10 s and stays; the emptied sub-table goes too.
    const QByteArray expected =
        tag(ctoc("toc", {"a", "c"}, embeddedTitle) + chap("a", 0, 55000, title("A")) + chap("c", 60000, 70000));
    EXPECT_EQ(rewritten(input, {{0, 55}, {65, 100}}), expected);
}

TEST(ID3ChapterRewrite, OpenEndedChaptersEndAtTheNextStartOrTheEndOfTheKeptTimeline)
{
    const QByteArray input = tag(chap("b", 30000, 0xFFFFFFFF) + chap("a", 0, 0) + chap("c", 90000, 90000));
    const QByteArray expected = tag(chap("b", 20000, 80000) + chap("a", 0, 20000) + chap("c", 80000, 140000));
    EXPECT_EQ(rewritten(input, {{0, 20}, {30, 150}}), expected);
    // A kept timeline beyond the field's 2^32 ms ends the chapter at the field's largest value.
    EXPECT_EQ(rewritten(tag(chap("a", 0, 0xFFFFFFFF)), {{0, 6e6}}), tag(chap("a", 0, 0xFFFFFFFF)));
}

TEST(ID3ChapterRewrite, DropsExtendedHeaderPaddingAndFooterFlag)
{
    const QByteArray frames = chap("a", 0, 20000) + title("Kept");
    const QByteArray input = tag(frames, 3, char(0x40 | 0x20), be32(6) + QByteArray(6, '\0'), 1024);
    const QByteArray output = rewritten(input, {{0, 100}});
    EXPECT_EQ(output, tag(frames, 3, char(0x20)));

    // Version 4: synchsafe sizes, an extended header that counts itself, and flags kept as read.
    const QByteArray flagged = frame("TXXX", QByteArray(1, '\0') + QByteArray("k\0v", 3), 4, QByteArray("\x00\x01", 2));
    const QByteArray chapter4 =
        frame("CHAP", QByteArray("a\0", 2) + be32(0) + be32(40000) + be32(0) + be32(0), 4, QByteArray("\x00\x01", 2));
    const QByteArray v4 = tag(chapter4 + flagged, 4, char(0x40 | 0x10), synchsafe(6) + QByteArray(2, '\0'));
    const QByteArray expected4 = tag(
        frame("CHAP", QByteArray("a\0", 2) + be32(0) + be32(30000) + be32(0) + be32(0), 4, QByteArray("\x00\x01", 2)) +
            flagged,
        4);
    EXPECT_EQ(rewritten(v4, {{0, 10}, {20, 100}}), expected4);
}

TEST(ID3ChapterRewrite, KeepsOldAndUnsynchronisedTagsAndStopsAtDamage)
{
    const QByteArray v22 =
        QByteArray("ID3\x02\x00\x00", 6) + synchsafe(12) + QByteArray("TT2\x00\x00\x06\x00Title", 12);
    EXPECT_EQ(rewritten(v22, {{0, 1}}), v22);
    // Unsynchronised tags come out plain, chapters moved like any others: in 2.3 the whole tag
    // is unsynchronised, in 2.4 each frame that says so.
    const QByteArray falseSyncs = frame("APIC", QByteArray("\0image/jpeg\0\x03\0\xFF\xD8\xFF\xE0\xFF\x00\xFF", 19));
    const QByteArray plain3 = title("x") + chap("c", 5000, 25000) + falseSyncs;
    EXPECT_EQ(rewritten(tag(unsynchronised(plain3), 3, char(0x80)), {{2, 100}}),
              tag(title("x") + chap("c", 3000, 23000) + falseSyncs));
    const QByteArray picture4 = frame("APIC", falseSyncs.mid(10), 4);
    const QByteArray unsynchronisedPicture4 =
        frame("APIC", unsynchronised(falseSyncs.mid(10)), 4, QByteArray("\0\x02", 2));
    EXPECT_EQ(rewritten(tag(title("x", 4) + unsynchronisedPicture4, 4, char(0x80)), {{0, 1}}),
              tag(title("x", 4) + picture4, 4));
    // A frame that claims more than the tag holds ends the reading; what was read stays.
    const QByteArray damaged = tag(title("kept") + QByteArray("TALB") + be32(5000) + QByteArray(2, '\0') + "abc");
    EXPECT_EQ(rewritten(damaged, {{0, 1}}), tag(title("kept")));
    // No tag, or a tag longer than the file: none.
    EXPECT_EQ(rewriteID3Tag(view(QByteArray("no tag here at all")), {{0, 1}}), std::nullopt);
    EXPECT_EQ(rewriteID3Tag(view(tag(title("x")).left(15)), {{0, 1}}), std::nullopt);
}

TEST(ID3ChapterRewrite, RewrittenChaptersReadBackInMutagenAndEyeD3)
{
    QTemporaryDir dir;
    const QString source = TestSupport::fixtureMedia(
        QStringLiteral("chapters.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=40"),
         QStringLiteral("-i"),
         TestSupport::sourceDir() + QStringLiteral("/tests/SnipwiseKit/fixtures/chapters.ffmetadata"),
         QStringLiteral("-map_metadata"), QStringLiteral("1"), QStringLiteral("-map_chapters"), QStringLiteral("1"),
         QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
         QStringLiteral("-b:a"), QStringLiteral("16k"), QStringLiteral("-id3v2_version"), QStringLiteral("3")});
    const QString output = dir.filePath(QStringLiteral("cut.mp3"));
    exportMediaNow(source, output, {{16, 22}});

    const QByteArray mutagen = runPython(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
tag = ID3(sys.argv[1])
print(tag.version)
for frame in tag.getall('CTOC'):
    print('CTOC', frame.element_id, ','.join(frame.child_element_ids))
for frame in tag.getall('CHAP'):
    print('CHAP', frame.element_id, frame.start_time, frame.end_time, frame.sub_frames['TIT2'].text[0])
)"),
                                         {output});
    EXPECT_EQ(QString::fromUtf8(mutagen).trimmed().split(QLatin1Char('\n')),
              QString::fromLatin1("(2, 3, 0)|CTOC toc ch0,ch2|CHAP ch0 0 15000 One|CHAP ch2 19000 34000 Three")
                  .split(QLatin1Char('|')));

    const QByteArray eyed3 = runPython(QStringLiteral(R"(
import sys, eyed3
audio = eyed3.load(sys.argv[1])
for chapter in audio.tag.chapters:
    print(chapter.element_id.decode(), chapter.times[0], chapter.times[1], chapter.title)
)"),
                                       {output});
    EXPECT_EQ(QString::fromUtf8(eyed3).trimmed().split(QLatin1Char('\n')),
              QString::fromLatin1("ch0 0 15000 One|ch2 19000 34000 Three").split(QLatin1Char('|')));
    EXPECT_EQ(TestSupport::mp3valProblems(output), QStringList());
}

// A chapter that keeps less than 10 s of the kept timeline goes whether or not a cut touched it;
// one of exactly 10 s stays. The source's end is measured: a last chapter of 10 s by its own
// times on a source that ends 15.625 ms sooner keeps less and goes, on one that ends 15.625 ms
// later it stays (ends that binary fractions hold exactly).
TEST(ID3ChapterRewrite, AChapterKeepingLessThanTenSecondsGoesWhetherOrNotACutTouchedIt)
{
    const QByteArray input = tag(ctoc("toc", {"a", "b", "c", "d"}) + chap("a", 0, 20000) + chap("b", 20000, 40000) +
                                 chap("c", 40000, 50000) + chap("d", 50000, 60000));
    const QByteArray firstThree =
        ctoc("toc", {"a", "b", "c"}) + chap("a", 0, 10000) + chap("b", 10000, 30000) + chap("c", 30000, 40000);
    const struct {
        double sourceEnd;
        QByteArray expected;
    } cases[] = {
        {59.984375, tag(firstThree)},
        {60.015625, tag(ctoc("toc", {"a", "b", "c", "d"}) + chap("a", 0, 10000) + chap("b", 10000, 30000) +
                        chap("c", 30000, 40000) + chap("d", 40000, 50000))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewriteID3Tag(view(input + QByteArray(100, '\x55')), {{0, 10}, {20, c.sourceEnd}}, c.sourceEnd)
                      .value_or(QByteArray("(none)")),
                  c.expected)
            << c.sourceEnd;
    }
    // The last 5 s of the source are cut: the last chapter keeps 5 s and goes.
    EXPECT_EQ(
        rewriteID3Tag(view(input + QByteArray(100, '\x55')), {{0, 55}}, 60.0).value_or(QByteArray("(none)")),
        tag(ctoc("toc", {"a", "b", "c"}) + chap("a", 0, 20000) + chap("b", 20000, 40000) + chap("c", 40000, 50000)));
    // A chapter of 8 s that the cut (10–20 s) does not touch goes too.
    const QByteArray untouched =
        tag(ctoc("toc", {"x", "y", "z"}) + chap("x", 0, 30000) + chap("y", 30000, 38000) + chap("z", 38000, 60000));
    EXPECT_EQ(rewriteID3Tag(view(untouched + QByteArray(100, '\x55')), {{0, 10}, {20, 60}}, 60.0)
                  .value_or(QByteArray("(none)")),
              tag(ctoc("toc", {"x", "z"}) + chap("x", 0, 20000) + chap("z", 28000, 50000)));
}

// A cut that drops every chapter of a tag that held nothing else leaves no frame: the copy gets no
// tag rather than a header of none.
TEST(ID3ChapterRewrite, ATagLeftWithoutFramesIsNotWritten)
{
    EXPECT_EQ(rewritten(tag(ctoc("toc", {"a"}) + chap("a", 0, 8000)), {{0, 2}, {4, 100}}), QByteArray("(none)"));
    // Another frame keeps the tag.
    EXPECT_EQ(rewritten(tag(title("Kept") + ctoc("toc", {"a"}) + chap("a", 0, 8000)), {{0, 2}, {4, 100}}),
              tag(title("Kept")));
}

// The same judged from outside on a file lame encoded and mutagen tagged with one chapter: the cut
// copy starts with its sound, mutagen finds no tag in it, ffprobe no chapter, ffmpeg decodes it
// without an error.
TEST(ID3ChapterRewrite, ACutThatDropsTheOnlyChapterLeavesAFileWithoutATag)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const auto made = TestSupport::runProcess(QStringLiteral("ffmpeg"),
                                              {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                               QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                               QStringLiteral("-i"), QStringLiteral("sine=duration=12"),
                                               QStringLiteral("-ar"), QStringLiteral("22050"), wav});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const QString source = dir.filePath(QStringLiteral("talk.mp3"));
    const auto encoded = TestSupport::runProcess(
        QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"), wav, source});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
    runPython(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, CHAP, CTOC, CTOCFlags, TIT2
tag = ID3()
tag.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=['ch0'], sub_frames=[]))
tag.add(CHAP(element_id='ch0', start_time=0, end_time=12000, sub_frames=[TIT2(text=['Only'])]))
tag.save(sys.argv[1], v2_version=3)
)"),
              {source});
    ASSERT_TRUE(TestSupport::readFile(source).startsWith("ID3\x03"));

    const QString output = dir.filePath(QStringLiteral("cut.mp3"));
    exportMediaNow(source, output, {{2, 8}});
    EXPECT_FALSE(TestSupport::readFile(output).startsWith("ID3"));
    EXPECT_EQ(QString::fromUtf8(runPython(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, ID3NoHeaderError
try:
    ID3(sys.argv[1])
    print('tag')
except ID3NoHeaderError:
    print('no tag')
)"),
                                          {output}))
                  .trimmed(),
              QStringLiteral("no tag"));
    const auto probed = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                                    QStringLiteral("-of"), QStringLiteral("json"), output});
    ASSERT_EQ(probed.exitCode, 0) << probed.standardError.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(probed.standardOutput)[QStringLiteral("chapters")].toArray().isEmpty());
    EXPECT_EQ(decodeErrors(output), QByteArray());
}
