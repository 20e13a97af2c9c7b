/*
 * Checks how ID3 chapter tags are written into and read out of byte arrays, using tags built by
 * hand so that the expected bytes are known. The writer tests pass a file's bytes, chapters,
 * pictures, an optional default picture and a duration in seconds to writeTag, then read the
 * result back with readFrames for raw frames or parseTag for chapters and the tag's own picture.
 * The reader tests feed hand-made tags to those two and to the smaller parsers for chapter frames,
 * tables of contents, pictures and text. Some writer tests also write their own output again,
 * because saving unchanged chapters must give the same bytes.
 */
#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ID3Service.h"

#include "CuemarkTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

using namespace Cuemark;
using namespace Cuemark::ID3Service;
using namespace CuemarkTest;

namespace {

// Uses the same bytes for data and exportData, so a test can look for them unchanged in the
// written picture frame. The bytes need not be a real picture, and the hash is their hex form, so
// different bytes give different hashes.
ChapterImage image(const QByteArray& exportData)
{
    ChapterImage i;
    i.data = exportData;
    i.exportData = exportData;
    i.hash = QString::fromLatin1(exportData.toHex());
    return i;
}

// Keeps the order of tag.chapters, so comparing the result also checks the order the reader chose.
QStringList titles(const ParsedTag& tag)
{
    QStringList out;
    for (const ParsedChapter& c : tag.chapters) {
        out << c.title;
    }
    return out;
}

// Runs the action and passes if it throws a Platform::Error with the Cuemark domain and the given
// code. An action that returns normally is recorded as a failure inside the try block, and an
// exception of another type is not caught here and fails the test in googletest.
void expectCuemarkError(int code, const std::function<void()>& action)
{
    try {
        action();
        ADD_FAILURE() << "expected a Cuemark error " << code;
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Cuemark"));
        EXPECT_EQ(error.code(), code) << error.message().toStdString();
    }
}

} // namespace

TEST(ID3Writer, WritesTheWorkedExampleByteForByte)
{
    // The tag size field reads 0x44, 68 bytes: a CHAP frame of 10 + 37 and a CTOC frame of 10 +
    // 11. The 37 bytes are "chp0" with its terminator (5), two times and two offsets (16) and the
    // TIT2 sub-frame (16). The 10 bytes of tag header are not part of the 68, which gives the 78
    // below. The end time 0xFFDC is 65,500 ms, the duration of 65.5 s.
    const QByteArray audio = fakeAudio(100);
    const QByteArray out = writeTag(audio, {titled(QStringLiteral("Intro"), 0)}, {}, std::nullopt, 65.5);
    const QByteArray expectedTag = QByteArray::fromHex("49443303000000000044"
                                                       "434841500000002500006368703000000000000000FFDCFFFFFFFFFFFFFFFF"
                                                       "5449543200000006000000496E74726F"
                                                       "43544F430000000B0000746F6300030163687030 00");
    ASSERT_EQ(expectedTag.size(), 78);
    EXPECT_EQ(out.left(78).toHex(' '), expectedTag.toHex(' '));
    EXPECT_EQ(out.mid(78), audio);
    // Version 2.3 knows Latin-1 and UTF-16 with BOM only: a title beyond ASCII is UTF-16.
    const QByteArray umlaut = writeTag(audio, {titled(QString::fromUtf8("Ü1"), 0)}, {}, std::nullopt, 1);
    // The body is 7 bytes: encoding 1, the BOM FF FE, then DC 00 and 31 00 in little-endian order.
    // In the literal, \0001 is the octal escape \000 followed by the character 1, and the explicit
    // length of 17 keeps the zero bytes in the array.
    EXPECT_TRUE(umlaut.contains(QByteArray("TIT2\0\0\0\x07\0\0\x01\xFF\xFE\xDC\0001\0", 17)));
}

TEST(ID3Writer, NumbersChaptersInStartOrderAndEndsEachAtTheNextStart)
{
    // The chapters are given out of order on purpose: element IDs must follow the start times and
    // not the positions in this list, so "A" becomes chp0 although it is second here.
    const QList<CuemarkChapter> chapters{titled(QStringLiteral("C"), 20'000), titled(QStringLiteral("A"), 0),
                                         titled(QStringLiteral("B"), 10'000)};
    const QByteArray out = writeTag(fakeAudio(), chapters, {}, std::nullopt, 30.0);
    const ParsedTag tag = parseTag(out);
    ASSERT_EQ(tag.chapters.size(), 3);
    EXPECT_EQ(titles(tag), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tag.chapters[i].elementID, QStringLiteral("chp%1").arg(i));
        EXPECT_EQ(tag.chapters[i].startMs, i * 10'000);
        // Chapters 0 and 1 end at the start of the next one. The last has no successor and ends at
        // the duration, 30.0 s, which is also (2 + 1) * 10,000 ms.
        EXPECT_EQ(tag.chapters[i].endMs, (i + 1) * 10'000);
    }
    const std::optional<FrameList> frames = readFrames(out);
    ASSERT_TRUE(frames);
    // The table of contents follows the three CHAP frames, hence index 3.
    const RawFrame& toc = frames->frames[3];
    EXPECT_EQ(toc.id, QStringLiteral("CTOC"));
    // Flags 03 mark a top-level, ordered table, and the next 03 is the child count. The literal is
    // split after \x03 because the c of "chp0" is a hex digit and would otherwise become part of
    // the escape. The 21 bytes are 4 for the ID, 2 for flags and count, and 3 times 5 for the
    // names.
    EXPECT_EQ(toc.data, QByteArray("toc\0\x03\x03"
                                   "chp0\0chp1\0chp2\0",
                                   21));

    // Duration 0 ends the last chapter where it starts, never before; no chapters give the bare
    // table of contents.
    EXPECT_EQ(parseTag(writeTag(fakeAudio(), chapters, {}, std::nullopt, 0)).chapters[2].endMs, 20'000);
    const std::optional<FrameList> empty = readFrames(writeTag(fakeAudio(), {}, {}, std::nullopt, 0));
    // Without chapters the tag still holds its table, with a count of 0 and no names after it: 4 +
    // 1 + 1 = 6 bytes.
    ASSERT_EQ(empty->frames.size(), 1);
    EXPECT_EQ(empty->frames[0].data, QByteArray("toc\0\x03\0", 6));
}

TEST(ID3Writer, ListsMoreThan255ChaptersInChildTablesOfTheTopLevelTable)
{
    QList<CuemarkChapter> chapters;
    for (int i = 0; i < 300; ++i) {
        chapters << titled(QStringLiteral("Chapter %1").arg(i), i * 1000);
    }
    const std::optional<FrameList> frames = readFrames(writeTag(fakeAudio(), chapters, {}, std::nullopt, 400));
    // 300 CHAP frames come first, then the top-level table at index 300 and its two child tables
    // at 301 and 302. The child count of a table is one byte, so a single table can declare 255
    // children at most.
    ASSERT_EQ(frames->frames.size(), 303);
    // The top-level table ("toc", flags 03) names two ordered child tables of 255 and 45.
    EXPECT_EQ(frames->frames[300].data.left(5), QByteArray("toc\0\x03", 5));
    EXPECT_EQ(parseTableOfContents(frames->frames[300].data), (QStringList{QStringLiteral("toc0"), QStringLiteral("toc1")}));
    const QStringList first = parseTableOfContents(frames->frames[301].data);
    // Flags 01 say ordered but not top-level. If a child table carried the top-level bit too, the
    // tag would have more than one root table.
    EXPECT_EQ(frames->frames[301].data.left(6), QByteArray("toc0\0\x01", 6));
    // Index 6 is the count byte, after "toc0", its terminator and the flags. The cast is needed
    // because char may be signed, and 0xFF would then compare as -1.
    EXPECT_EQ(quint8(frames->frames[301].data.at(6)), 0xFF);
    ASSERT_EQ(first.size(), 255);
    EXPECT_EQ(first.first(), QStringLiteral("chp0"));
    EXPECT_EQ(first.last(), QStringLiteral("chp254"));
    const QStringList second = parseTableOfContents(frames->frames[302].data);
    ASSERT_EQ(second.size(), 45);
    EXPECT_EQ(second.first(), QStringLiteral("chp255"));
    EXPECT_EQ(second.last(), QStringLiteral("chp299"));
    // Reading back must gather the chapters of both child tables. The last table in the tag lists
    // just 45 of them, so a reader that followed it alone would lose the first 255.
    const ParsedTag tag = parseTag(writeTag(fakeAudio(), chapters, {}, std::nullopt, 400));
    ASSERT_EQ(tag.chapters.size(), 300);
    EXPECT_EQ(tag.chapters[299].elementID, QStringLiteral("chp299"));
    // Chapter 255 is the first one listed in the second child table, so this checks the seam
    // between the two tables.
    EXPECT_EQ(tag.chapters[255].startMs, 255'000);
}

TEST(ID3Writer, WritesChapterPicturesFallingBackToTheDefault)
{
    const ChapterImage own = image("own-picture");
    const ChapterImage fallback = image("default-picture");
    // Covers the three ways a chapter can relate to a picture: an ID found in the image list, an
    // ID that no image has, and no ID at all. The last two get the default picture.
    const QList<CuemarkChapter> chapters{titled(QStringLiteral("Own"), 0, own.id),
                                         titled(QStringLiteral("Dangling"), 1000, QUuid::createUuid()),
                                         titled(QStringLiteral("None"), 2000)};
    const QByteArray out = writeTag(fakeAudio(), chapters, {own}, fallback, 3);
    const ParsedTag tag = parseTag(out);
    EXPECT_EQ(tag.chapters[0].imageData, QByteArray("own-picture"));
    EXPECT_EQ(tag.chapters[1].imageData, QByteArray("default-picture"));
    EXPECT_EQ(tag.chapters[2].imageData, QByteArray("default-picture"));
    EXPECT_EQ(tag.defaultImage, QByteArray("default-picture"));
    const std::optional<FrameList> frames = readFrames(out);
    // The tag's own picture is written last here, as encoding 0, the MIME type, picture type 3 and
    // an empty description. That makes 14 bytes before the 15 of the picture, 29 in all.
    EXPECT_EQ(frames->frames.last().data, QByteArray("\0image/jpeg\0\x03\0default-picture", 29));
    // Without a default, a chapter without its own picture has none.
    EXPECT_FALSE(parseTag(writeTag(fakeAudio(), chapters, {own}, std::nullopt, 3)).chapters[2].imageData);
}

// The chapter editor's default picture takes the place of the tag's own picture (its front
// cover); every other picture stays as it was, with its bytes, type, description and place.
TEST(ID3Writer, TheDefaultPictureTakesTheOwnPicturesPlaceAndEveryOtherPictureStays)
{
    // The MIME type is image/png, while the frames the writer makes itself say image/jpeg. A frame
    // that was carried over can thus be told from one that was written anew.
    const auto apic = [](char type, const QByteArray& description, const QByteArray& bytes) {
        return QByteArray("\0image/png\0", 11) + type + description + '\0' + bytes;
    };
    const QByteArray back = apic(4, "Back cover", picture(20, 10, "png", Qt::blue));
    const QByteArray front = apic(3, "Front cover", picture(20, 10, "png", Qt::red));
    // The front cover comes after the back cover and an artist frame, so code that takes the first
    // picture as the default, or moves the replaced frame to the front, fails the test.
    const QByteArray input =
        tag(3, frame23("APIC", back) + frame23("TPE1", QByteArray("\0A", 2)) + frame23("APIC", front)) + fakeAudio();
    // Loads the default picture the way the tag itself yields it. Passing it back means that the
    // default was not changed, and the front cover's frame must then keep its original bytes and
    // not be exported anew.
    const std::optional<ChapterImage> loaded = ChapterLoader::load(input, 3).defaultImage;
    const std::optional<ChapterImage> chosen = makeChapterImage(picture(30, 30, "png", Qt::green));
    ASSERT_TRUE(loaded && chosen);
    const QByteArray chosenFrame = QByteArray("\0image/jpeg\0\x03\0", 14) + chosen->exportData;
    // This frame has the front cover type but no readable picture. It never turned up as a default
    // picture, so an empty default on writing must not count as its removal.
    const QByteArray notAnImage = apic(3, "Front cover", "not an image");
    const QByteArray backAlone = tag(3, frame23("APIC", back)) + fakeAudio();
    const QByteArray otherFront = apic(3, "Front cover (live)", picture(20, 10, "png", Qt::yellow));
    const QByteArray twoFronts =
        tag(3, frame23("APIC", back) + frame23("APIC", front) + frame23("APIC", otherFront)) + fakeAudio();
    // Each row gives an old file, the default picture to write and the bodies of the APIC frames
    // expected afterwards, in tag order. When the tag has no front cover whose place can be taken,
    // a new default picture is written ahead of the pictures that stay: a back cover alone plus a
    // chosen picture gives the chosen one, then the back cover.
    const struct {
        const char* name;
        QByteArray input;
        std::optional<ChapterImage> defaultImage;
        QList<QByteArray> pictures;
    } cases[] = {
        {"the front cover stays the default", input, loaded, {back, front}},
        {"another default picture", input, chosen, {back, chosenFrame}},
        {"the default picture taken away", input, std::nullopt, {back}},
        {"a front cover no editor could show",
         tag(3, frame23("APIC", notAnImage)) + fakeAudio(),
         std::nullopt,
         {notAnImage}},
        {"a default picture for a tag without pictures",
         tag(3, frame23("TPE1", QByteArray("\0A", 2))) + fakeAudio(),
         chosen,
         {chosenFrame}},
        // Without a front cover the first picture is shown as the default picture; it stays
        // whatever the default picture becomes.
        {"a back cover alone, shown as the default", backAlone, ChapterLoader::load(backAlone, 3).defaultImage, {back}},
        {"a back cover alone and another default picture", backAlone, chosen, {chosenFrame, back}},
        {"a back cover alone and the default picture taken away", backAlone, std::nullopt, {back}},
        // The editor would show the next front cover as the default picture: taking the default
        // away leaves none, at once rather than one more at each later write.
        {"two front covers, the first the default",
         twoFronts,
         ChapterLoader::load(twoFronts, 3).defaultImage,
         {back, front, otherFront}},
        {"two front covers and the default picture taken away", twoFronts, std::nullopt, {back}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray out = writeTag(c.input, {titled(QStringLiteral("One"), 0)}, {}, c.defaultImage, 3);
        QList<QByteArray> pictures;
        QStringList ids;
        const std::optional<FrameList> frames = readFrames(out);
        for (const RawFrame& frame : frames->frames) {
            ids << frame.id;
            if (frame.id == QLatin1String("APIC")) {
                pictures << frame.data;
            }
        }
        EXPECT_EQ(pictures, c.pictures);
        // Saving again changes nothing.
        EXPECT_EQ(writeTag(out, {titled(QStringLiteral("One"), 0)}, {}, c.defaultImage, 3), out);
        // For the file with back cover, artist and front cover, the ID order shows the place too:
        // the second APIC must still come after TPE1, whether it holds the old front cover or its
        // replacement.
        if (c.input == input && c.defaultImage) {
            EXPECT_EQ(ids.join(QLatin1Char(' ')), QStringLiteral("CHAP CTOC APIC TPE1 APIC"));
        }
    }
}

TEST(ID3Writer, RefusesWhatAVersion23TagCannotHold)
{
    const QByteArray audio = fakeAudio();
    // The first two rows fail on the chapter's start, just below 0 and just above the maximum. The
    // third has a valid start but a computed end of 4,294,968,000 ms, more than 32 bits hold. In
    // the last two the duration is no finite number, so no end can be worked out from it.
    const struct {
        qint64 startMs;
        double duration;
        int code;
    } cases[] = {
        {-1, 10, ChapterTimeOutOfRange},
        {ID3Service::kMaximumTimeMs + 1, 10, ChapterTimeOutOfRange},
        {0, 4'294'968.0, ChapterTimeOutOfRange}, // the last end
        {0, std::numeric_limits<double>::quiet_NaN(), InvalidDuration},
        {0, std::numeric_limits<double>::infinity(), InvalidDuration},
    };
    for (const auto& c : cases) {
        expectCuemarkError(
            c.code, [&] { writeTag(audio, {titled(QStringLiteral("X"), c.startMs)}, {}, std::nullopt, c.duration); });
    }
    // The largest times still fit.
    const QByteArray out =
        writeTag(audio, {titled(QStringLiteral("X"), kMaximumTimeMs)}, {}, std::nullopt, 4'294'967.2955);
    // The duration of 4,294,967.2955 s is 4,294,967,295.5 ms, half a millisecond above the largest
    // 32-bit number. It must be accepted, so the fraction may not be rounded up to a value that no
    // longer fits.
    EXPECT_EQ(parseTag(out).chapters[0].startMs, kMaximumTimeMs);
    EXPECT_EQ(parseTag(out).chapters[0].endMs, kMaximumTimeMs);
    // A negative duration ends the last chapter at 0; a non-finite one does not matter without chapters.
    EXPECT_EQ(parseTag(writeTag(audio, {titled(QStringLiteral("X"), 0)}, {}, std::nullopt, -5)).chapters[0].endMs, 0);
    // With no chapter there is no end to compute, so the duration must not be checked at all in
    // this case.
    EXPECT_NO_THROW(writeTag(audio, {}, {}, std::nullopt, std::numeric_limits<double>::quiet_NaN()));
    // Frames beyond the syncsafe size field.
    // Three chapters and the tag's own picture each carry the 64 MiB default picture.
    const ChapterImage huge = image(QByteArray((1 << 26) + 100, 'x'));
    // The tag size is stored in four bytes of seven bits, at most 268,435,455. One picture has
    // 67,108,964 bytes; three of them, 201,326,892, would still fit, and the fourth brings the
    // total to 268,435,856. The limit must therefore be checked on the sum and not on single
    // frames.
    const QList<CuemarkChapter> three{titled(QStringLiteral("A"), 0), titled(QStringLiteral("B"), 1),
                                      titled(QStringLiteral("C"), 2)};
    expectCuemarkError(TagTooLarge, [&] { writeTag(audio, three, {}, huge, 1); });
}

TEST(ID3Writer, ReplacesAnOldTagAndKeepsItsOtherFrames)
{
    const QByteArray audio = fakeAudio();
    // The old tag mixes frames to replace (CHAP, CTOC), frames to keep, a picture, a frame with a
    // status flag and 64 bytes of padding. After writing, the old chapter and table must be gone
    // and the padding must not be carried along.
    const QByteArray oldFrames =
        frame23("TPE1", QByteArray("\0Artist", 7)) + frame23("TALB", QByteArray("\0Album", 6)) +
        frame23("CHAP", chapBody("old", 0, 5, frame23("TIT2", titleBody(QStringLiteral("Old"))))) +
        frame23("CTOC", ctocBody("old", {"old"})) + frame23("APIC", pictureBody("old-cover")) +
        frame23("COMM", QByteArray("\0eng\0comment", 12), 0x40, 0x00) + QByteArray(64, '\0');
    const QByteArray input = tag(3, oldFrames) + audio;
    const QByteArray out = writeTag(input, {titled(QStringLiteral("New"), 0)}, {}, std::nullopt, 1);
    EXPECT_TRUE(out.endsWith(audio));
    const std::optional<FrameList> frames = readFrames(out);
    QStringList ids;
    for (const RawFrame& f : frames->frames) {
        ids << f.id;
    }
    // The old picture holds no image the chapter editor could show as its default picture, so
    // nobody took it away: it stays where it was.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("CHAP"), QStringLiteral("CTOC"), QStringLiteral("TPE1"),
                                QStringLiteral("TALB"), QStringLiteral("APIC"), QStringLiteral("COMM")}));
    // The body is split after \x00 because the A of "Artist" is a hex digit and would be read as
    // part of the escape.
    EXPECT_EQ(frames->frames[2].data, QByteArray("\x00"
                                                 "Artist",
                                                 7));
    // The comment frame was given status flag 0x40. Version 2.3 to 2.3 needs no translation, so
    // the flag must come through as it was.
    EXPECT_EQ(frames->frames[5].statusFlags, 0x40);
    EXPECT_EQ(titles(parseTag(out)), QStringList{QStringLiteral("New")});
    // parseTag returns the raw bytes of the picture without decoding them, so it still reports a
    // picture that the chapter loader could not show.
    EXPECT_EQ(parseTag(out).defaultImage, QByteArray("old-cover"));
    // No padding: the audio follows the last frame at once.
    EXPECT_EQ(
        out.size(), 10 + frames->frames.size() * 10 + [&] {
            // Adds up the frame bodies. The tag header takes 10 bytes and each frame header
            // another 10, so any leftover padding would make the file larger than this sum.
            qsizetype n = 0;
            for (const RawFrame& f : frames->frames)
                n += f.data.size();
            return n;
        }() + audio.size());
    // Writing the result again with the same chapters gives the same bytes.
    EXPECT_EQ(writeTag(out, {titled(QStringLiteral("New"), 0)}, {}, std::nullopt, 1), out);
}

TEST(ID3Writer, TranslatesOtherFramesOfVersion24And22Tags)
{
    const QByteArray audio = fakeAudio();
    // The tag flag 0x10 announces a footer. TALB has the 2.4 status bit for file-alter
    // preservation, TCOM starts with a four-byte data-length indicator (format flag 0x01), and
    // TENC claims to be compressed (0x09) although its bytes are no zlib stream and cannot be
    // inflated.
    const QByteArray v24 = tag(4,
                               frame24("TPE1", "\x03"
                                               "Artist") +
                                   frame24("TALB",
                                           "\x03"
                                           "Alb",
                                           0x20, 0x00) +
                                   frame24("TCOM",
                                           QByteArray("\x00\x00\x00\x04\x03"
                                                      "Comp",
                                                      9),
                                           0, 0x01) +
                                   frame24("TENC", "zlib-data", 0, 0x09),
                               0x10);
    // A footer repeats the header with the letters reversed, and the size field does not count it.
    // If the writer removed just the size from the header plus 10 bytes, these 10 bytes would be
    // left in front of the audio.
    const QByteArray withFooter = v24 + QByteArray("3DI\x04\x00\x10", 6) + v24.mid(6, 4) + audio;
    const QByteArray out = writeTag(withFooter, {}, {}, std::nullopt, 0);
    EXPECT_TRUE(out.endsWith(audio));
    EXPECT_FALSE(out.contains("3DI")); // the footer went with its tag
    std::optional<FrameList> frames = readFrames(out);
    ASSERT_EQ(frames->majorVersion, 3);
    ASSERT_EQ(frames->frames.size(), 4);            // CTOC, TPE1, TALB, TCOM; the compressed frame is not carried
    EXPECT_EQ(frames->frames[2].statusFlags, 0x40); // file-alter preservation moves to its 2.3 bit
    EXPECT_EQ(frames->frames[3].id, QStringLiteral("TCOM"));
    EXPECT_EQ(frames->frames[3].data, QByteArray("\x01\xFF\xFE"
                                                 "C\0o\0m\0p\0",
                                                 11)); // data-length indicator removed, UTF-8 in 2.3's UTF-16
    EXPECT_EQ(frames->frames[3].formatFlags, 0);

    // Version 2.2 frames have three-letter IDs and three-byte sizes. TT2 has a 2.3 counterpart and
    // becomes TIT2; the three bytes of PIC are too few for a picture, and XYZ is no known frame,
    // so neither appears in the result.
    const QByteArray v22Frames = QByteArray("TT2") + QByteArray("\0\0\x06", 3) + QByteArray("\0Title", 6) +
                                 QByteArray("PIC") + QByteArray("\0\0\x03", 3) + QByteArray("abc") +
                                 QByteArray("XYZ\0\0\x01"
                                            "q",
                                            7);
    frames = readFrames(writeTag(tag(2, v22Frames) + audio, {}, {}, std::nullopt, 0));
    ASSERT_EQ(frames->frames.size(), 2);
    EXPECT_EQ(frames->frames[1].id, QStringLiteral("TIT2"));
    EXPECT_EQ(frames->frames[1].data, QByteArray("\0Title", 6));
}

namespace {

// What became of the frames of an old tag after a write: those carried over with their exact
// bytes, and those reported in the log as left out.
struct Carried {
    QStringList frames; // after the chapter tag's own table of contents, as "ID:body" in hex
    QByteArrayList leftOut; // the IDs that the log line names
};

// Writes the old tag with no chapters, so the new tag starts with a lone CTOC and everything after
// it was carried over. LoggedLines must exist before writeTag runs, since it captures the
// messages, and its list is read before the function returns.
Carried carriedAfterTable(const QByteArray& oldTag)
{
    LoggedLines log;
    const std::optional<FrameList> frames = readFrames(writeTag(oldTag + fakeAudio(), {}, {}, std::nullopt, 0));
    Carried out;
    // Skips the table of contents at index 0, which the writer made itself.
    for (const RawFrame& frame : frames->frames.mid(1)) {
        out.frames << frame.id + QLatin1Char(':') + QString::fromLatin1(frame.data.toHex());
    }
    // "…cannot hold: TYER (why), GEOB (why)"
    static const QRegularExpression named(QStringLiteral("(?:: |, )(\\S+) \\("));
    // Other messages may be captured as well, so only lines that mention the chapter tag are
    // searched. One line can name several frames: "hold: TYER (why), GEOB (why)" gives TYER and
    // GEOB.
    for (const QString& line : LoggedLines::lines().filter(QStringLiteral("chapter tag"))) {
        for (const QRegularExpressionMatch& match : named.globalMatch(line)) {
            out.leftOut << match.captured(1).toLatin1();
        }
    }
    return out;
}

} // namespace

// Feeds old tags of versions 2.2, 2.3 and 2.4 through carriedAfterTable and compares both lists,
// so a frame must neither vanish without a log entry nor be logged although it was carried whole.
// A recording time can be in both: "2023" and "2024" in one TDRC give the year 2023 and a log
// entry for the value that was lost.
TEST(ID3Writer, CarriesEachFrameOnceAndOnlyInVersion23Terms)
{
    const auto hex = [](const char* digits) { return QByteArray::fromHex(digits); };
    struct Case {
        const char* name;
        QByteArray oldTag;
        // Each entry is the frame ID, a colon and the body in hex. The body starts with the
        // encoding byte, 00 for Latin-1 or 01 for UTF-16 with BOM, except where a group byte comes
        // first: TPE1:0701fffe4100 is group 07, encoding 01, BOM and "A".
        QStringList carried;
        // Stays empty for rows that do not set it, and the comparison then also fails if the log
        // names a frame unexpectedly.
        QByteArrayList leftOut = {}; // each named in the log
    };
    // Repeated text is joined with a slash (2f): "A" and "B" become 00412f42. A track number of
    // two values is not joined, since 3/9 would read as track 3 of 9; it stays two UTF-16 strings,
    // each with its BOM. A second, different year cannot be joined either and is logged. The
    // recording time 2024-03-05 gives TDAT 0503, day before month, and no second TYER. In the
    // compressed rows, mid(4) removes the length that qCompress puts before the zlib data.
    const QList<Case> cases{
        {"a year beside the recording time stays the only year",
         tag(4, frame24("TYER", hex("0032303234")) + frame24("TDRC", hex("03323032342d30332d3035"))),
         {QStringLiteral("TYER:0032303234"), QStringLiteral("TDAT:0030353033")}},
        {"a recording time that reads as no date", tag(4, frame24("TDRC", hex("03736f6f6e"))), {}, {"TDRC"}},
        {"a recording time of two values keeps the first",
         tag(4, frame24("TDRC", hex("03323032330032303234"))),
         {QStringLiteral("TYER:0032303233")},
         {"TDRC"}},
        {"a version 2.3 people list stays as it is",
         tag(3, frame23("IPLS", hex("006d6978004d69786572"))),
         {QStringLiteral("IPLS:006d6978004d69786572")}},
        {"a grouped frame keeps its group before the converted text",
         tag(4, frame24("TPE1", hex("070341"), 0, 0x40)),
         {QStringLiteral("TPE1:0701fffe4100")}},
        {"an object whose file name and description are UTF-8",
         tag(3, frame23("GEOB", hex("0374797065006e616d65006400ff"))),
         {QStringLiteral("GEOB:017479706500fffe6e0061006d0065000000fffe64000000ff")}},
        {"a picture whose description is UTF-8",
         tag(4, frame24("APIC", hex("03696d6167652f706e67000442c3a400706963"))),
         {QStringLiteral("APIC:01696d6167652f706e670004fffe4200e4000000706963")}},
        {"timed lyrics in UTF-16 without BOM",
         tag(4, frame24("SYLT", hex("02656e6702010064000000780000000003e8"))),
         {QStringLiteral("SYLT:01656e670201fffe64000000fffe78000000000003e8")}},
        {"an ownership frame in UTF-8",
         tag(4, frame24("OWNE", hex("03243100323032343031303153c3ab6c6c6572"))),
         {QStringLiteral("OWNE:012431003230323430313031fffe5300eb006c006c0065007200")}},
        {"a commercial frame in UTF-8 with its logo",
         tag(4, frame24("COMR", hex("03243100323033303132333175000153004400696d6167652f706e67006c6f676f"))),
         {QStringLiteral("COMR:012431003230333031323331750001fffe53000000fffe44000000696d6167652f706e67006c6f676f")}},
        {"a damaged object", tag(4, frame24("GEOB", hex("0374797065"))), {}, {"GEOB"}},
        {"grouping and movement frames in UTF-8",
         tag(4, frame24("GRP1", hex("034772c3bc707065")) + frame24("MVNM", hex("0353c3a4747a"))),
         {QStringLiteral("GRP1:01fffe47007200fc00700070006500"), QStringLiteral("MVNM:01fffe5300e40074007a00")}},
        {"a compressed frame of a version 2.4 tag",
         tag(4, frame24("TPE1", compressed24(hex("0342c3a46e64")), 0, 0x09)),
         {QStringLiteral("TPE1:01fffe4200e4006e006400")}},
        {"a grouped, compressed picture",
         tag(4, frame24("APIC", '\x07' + compressed24(hex("03696d6167652f706e6700034672c3b66e7400706963")), 0, 0x49)),
         {QStringLiteral("APIC:0701696d6167652f706e670003fffe46007200f6006e0074000000706963")}},
        {"compressed data shorter than its length",
         tag(4, frame24("TPE1", syncsafe(9) + qCompress(hex("0341")).mid(4), 0, 0x09)),
         {},
         {"TPE1"}},
        {"compressed data longer than its length, as a hostile file makes it",
         tag(4, frame24("TPE1", syncsafe(2) + qCompress('\0' + QByteArray(100000, 'A')).mid(4), 0, 0x09)),
         {},
         {"TPE1"}},
        {"an encrypted frame", tag(4, frame24("TPE1", hex("8001020304"), 0, 0x04)), {}, {"TPE1"}},
        {"a frame whose name is no frame ID", tag(3, frame23("TPe1", hex("0041"))), {}, {"TPe1"}},
        {"frames of a version 2.2 tag that later versions name otherwise",
         tag(2, frame22("TOA", hex("004f726967")) + frame22("TCP", hex("0031")) +
                    frame22("TSP", hex("0042616e642c20546865")) + frame22("WAF", hex("687474703a2f2f78")) +
                    frame22("UFI", hex("6f776e65720031")) + frame22("LNK", hex("54543268")) +
                    frame22("CRM", hex("6f00780079"))),
         {QStringLiteral("TOPE:004f726967"), QStringLiteral("TCMP:0031"), QStringLiteral("XSOP:0042616e642c20546865"),
          QStringLiteral("WOAF:687474703a2f2f78"), QStringLiteral("UFID:6f776e65720031")},
         {"LNK", "CRM"}},
        {"a second sort order",
         tag(4, frame24("TSOP", hex("0041")) + frame24("TSOP", hex("0042"))),
         {QStringLiteral("XSOP:00412f42")}},
        {"two artist frames of a version 2.3 tag",
         tag(3, frame23("TPE1", hex("00416c696365")) + frame23("TALB", hex("0041")) +
                    frame23("TPE1", hex("01fffe4200f3006200"))),
         {QStringLiteral("TPE1:01fffe41006c006900630065002f004200f3006200"), QStringLiteral("TALB:0041")}},
        {"an artist frame repeated with the same name",
         tag(3, frame23("TPE1", hex("0041")) + frame23("TPE1", hex("0041"))),
         {QStringLiteral("TPE1:0041")}},
        {"user text of one description joins, of another stays apart",
         tag(3, frame23("TXXX", hex("006b007631")) + frame23("TXXX", hex("006a0077")) +
                    frame23("TXXX", hex("006b007632"))),
         {QStringLiteral("TXXX:006b0076312f7632"), QStringLiteral("TXXX:006a0077")}},
        {"a second year that differs",
         tag(3, frame23("TYER", hex("0032303233")) + frame23("TYER", hex("0032303234"))),
         {QStringLiteral("TYER:0032303233")},
         {"TYER"}},
        {"the values of a version 2.4 text frame",
         tag(4, frame24("TPE1", hex("03410042")) + frame24("TRCK", hex("03330039"))),
         {QStringLiteral("TPE1:00412f42"), QStringLiteral("TRCK:01fffe33000000fffe3900")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Carried carried = carriedAfterTable(c.oldTag);
        EXPECT_EQ(carried.frames, c.carried);
        EXPECT_EQ(carried.leftOut, c.leftOut);
    }
}

TEST(ID3Writer, WithoutADurationNoChapterEndsBeforeItStarts)
{
    const QByteArray out =
        writeTag(fakeAudio(), {titled(QStringLiteral("A"), 0), titled(QStringLiteral("B"), 2000)}, {}, std::nullopt, 0);
    const ParsedTag parsed = parseTag(out);
    ASSERT_EQ(parsed.chapters.size(), 2);
    EXPECT_EQ(parsed.chapters[0].endMs, 2000);
    EXPECT_EQ(parsed.chapters[1].startMs, 2000);
    // A duration of 0 would put the end before the start at 2,000 ms. The end is raised to the
    // start, which leaves a chapter of no length but never a negative one.
    EXPECT_EQ(parsed.chapters[1].endMs, 2000);
}

TEST(ID3Writer, KeepsEveryByteWhenTheOldHeaderClaimsMoreThanTheFile)
{
    // The header promises 17 bytes after its own 10, but the array is cut to 15 bytes and padded
    // with 3 to 18 in all. The claimed tag therefore reaches past the end of the data.
    const QByteArray truncated = tag(3, frame23("TPE1", QByteArray("\0Artist", 7))).left(15) + QByteArray(3, 'x');
    // A length of 0 means that there is no tag to remove. The writer then treats the whole input
    // as audio and puts the new tag in front of it, so nothing is cut off on the strength of a
    // wrong size.
    ASSERT_EQ(tagLength(truncated, truncated.size()), 0);
    const QByteArray out = writeTag(truncated, {titled(QStringLiteral("A"), 0)}, {}, std::nullopt, 1);
    EXPECT_TRUE(out.endsWith(truncated));
    EXPECT_EQ(titles(parseTag(out)), QStringList{QStringLiteral("A")});
    EXPECT_TRUE(parseTag(truncated).chapters.isEmpty());
}

TEST(ID3Reader, FollowsTheFrameWalkRules)
{
    // 00 00 01 48 is 328 bytes plain and 200 bytes syncsafe.
    const QByteArray body328 = QByteArray(1, '\x03') + QByteArray(327, 'a');
    // Version 2.3 sizes are plain numbers. Read as syncsafe, the frame would end after 200 bytes
    // and the walk would go on in the middle of the text.
    const QByteArray v3 = tag(3, QByteArray("TIT2") + QByteArray("\0\0\x01\x48\0\0", 6) + body328);
    EXPECT_EQ(readFrames(v3)->frames.at(0).data.size(), 328);
    // The same size bytes in a 2.4 tag mean 1 * 128 + 72 = 200. Read as plain, 328 bytes would run
    // past the end of the tag, and both this frame and TPE1 would be lost.
    const QByteArray v4 =
        tag(4, QByteArray("TIT2") + QByteArray("\0\0\x01\x48\0\0", 6) + QByteArray(200, 'b') + frame24("TPE1", "x"));
    ASSERT_EQ(readFrames(v4)->frames.size(), 2);
    EXPECT_EQ(readFrames(v4)->frames.at(0).data.size(), 200);

    // Separates "no tag" from "a tag without frames": a file shorter than the 10-byte header,
    // other data or a size beyond the file give nothing, while a tag too small for one frame
    // header gives an empty list. An empty frame counts as a frame. A zero byte or a lower-case
    // letter where an ID should start ends the walk, and so does a frame whose size runs past the
    // tag; the frames read before it are kept.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<int> frameCount; // nothing: no tag
    } cases[] = {
        {"too short", QByteArray("ID3\x03\0\0\0\0", 9), std::nullopt},
        {"not a tag", QByteArray("RIFF....................."), std::nullopt},
        {"size beyond the file", tag(3, frame23("TPE1", "x")).left(14), std::nullopt},
        {"size below 10", tag(3, QByteArray("TPE1\0", 5)), 0},
        {"padding ends the walk", tag(3, frame23("TPE1", "x") + QByteArray(20, '\0') + frame23("TALB", "y")), 1},
        {"overrunning frame is dropped", tag(3, frame23("TPE1", "x") + QByteArray("TALB\0\0\0\x50\0\0abc", 13)), 1},
        {"zero-size frames", tag(3, frame23("TPE1", "") + frame23("TALB", "")), 2},
        {"lower-case ID ends the walk", tag(3, frame23("TPE1", "x") + frame23("tALB", "y")), 1},
        {"last frame filling the tag", tag(3, frame23("TPE1", "x") + frame23("TALB", "y")), 2},
    };
    for (const auto& c : cases) {
        const std::optional<FrameList> frames = readFrames(c.bytes);
        // Stops the test on a mismatch, so the count below is dereferenced only when the row has
        // one.
        ASSERT_EQ(frames.has_value(), c.frameCount.has_value()) << c.name;
        if (frames) {
            EXPECT_EQ(frames->frames.size(), *c.frameCount) << c.name;
        }
    }
}

TEST(ID3Reader, SkipsExtendedHeadersAndUndoesUnsynchronisation)
{
    // Holds FF E0 and FF 00, the byte pairs that unsynchronisation changes by putting a zero after
    // FF. The times 0x00FF00FF and 0xFFE0 in the chapter hold such pairs as well, so a forgotten
    // or doubled undo step damages the picture, the times or both.
    const QByteArray picture("\xFF\xD8\xFF\xE0 jpeg \xFF\x00 bytes", 17);
    const QByteArray chap = frame23(
        "CHAP", chapBody("c1", 0x00FF00FF, 0xFFE0,
                         frame23("TIT2", titleBody(QStringLiteral("Ünsync"))) + frame23("APIC", pictureBody(picture))));
    const QByteArray frames = chap + frame23("CTOC", ctocBody("toc", {"c1"}));
    // In version 2.3 the extended header's size does not count its own four bytes: a size of 6 is
    // followed by 6 bytes, 10 in all.
    const QByteArray extended23 = bigEndian32(6) + QByteArray(6, '\0');
    // In version 2.4 the size is syncsafe and counts itself: 6 is the four size bytes plus the two
    // that follow. A reader that used the 2.3 rule here would start four bytes too late and miss
    // the first frame.
    const QByteArray extended24 = syncsafe(6) + QByteArray("\x01\x00", 2);
    // In the 2.3 rows the tag flags apply to the whole content: 0x80 for unsynchronisation, 0x40
    // for the extended header, and with both the extended header is unsynchronised too, so that
    // step has to be undone first. In the last 2.4 row a single frame carries the flags (0x03),
    // and its length indicator gives the size before unsynchronisation and stands outside the
    // changed bytes.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"2.3 extended header", tag(3, extended23 + frames, 0x40)},
        {"2.3 unsynchronised", tag(3, unsynchronise(frames), 0x80)},
        {"2.3 both", tag(3, unsynchronise(extended23 + frames), 0xC0)},
        {"2.4 extended header",
         tag(4,
             extended24 + frame24("CHAP", chapBody("c1", 0x00FF00FF, 0xFFE0,
                                                   frame24("TIT2", titleBody(QStringLiteral("Ünsync"))) +
                                                       frame24("APIC", pictureBody(picture)))),
             0x40)},
        {"2.4 unsynchronised frame with length",
         tag(4, frame24("CHAP",
                        syncsafe(quint32(chapBody("c1", 0x00FF00FF, 0xFFE0,
                                                  frame24("TIT2", titleBody(QStringLiteral("Ünsync"))) +
                                                      frame24("APIC", pictureBody(picture)))
                                             .size())) +
                            unsynchronise(chapBody("c1", 0x00FF00FF, 0xFFE0,
                                                   frame24("TIT2", titleBody(QStringLiteral("Ünsync"))) +
                                                       frame24("APIC", pictureBody(picture)))),
                        0, 0x03))},
    };
    for (const auto& c : cases) {
        const ParsedTag parsed = parseTag(c.bytes + fakeAudio(16));
        ASSERT_EQ(parsed.chapters.size(), 1) << c.name;
        EXPECT_EQ(parsed.chapters[0].elementID, QStringLiteral("c1")) << c.name;
        EXPECT_EQ(parsed.chapters[0].startMs, 0x00FF00FF) << c.name;
        // The end lies before the start here. The reader must return both times as stored and not
        // correct them.
        EXPECT_EQ(parsed.chapters[0].endMs, 0xFFE0) << c.name;
        EXPECT_EQ(parsed.chapters[0].title, QStringLiteral("Ünsync")) << c.name;
        EXPECT_EQ(parsed.chapters[0].imageData, picture) << c.name;
    }
}

// Some taggers set the extended-header flag without writing one: what follows the tag header
// is the first frame, whose ID makes an impossible size.
TEST(ID3Reader, ReadsTheFramesWhenAnExtendedHeaderSizeIsImpossible)
{
    const QByteArray frames24 = frame24("TIT2", "\x03Title") + frame24("TPE1", "\x03Artist") +
                                frame24("TALB", "\x03Album") + frame24("PRIV", QByteArray("one\0data", 8));
    const QByteArray frames23 = frame23("TIT2", QByteArray("\0Title", 6)) + frame23("TPE1", QByteArray("\0Artist", 7));
    // The frame count is also the number of frames that writing must carry over. For the row with
    // size 2, which is less than the 6 bytes a 2.4 extended header needs, no frames are expected.
    const struct {
        const char* name;
        QByteArray bytes;
        qsizetype frameCount;
    } cases[] = {
        {"2.4, frames right after the header", tag(4, frames24, 0x40), 4},
        {"2.4, size below the smallest header", tag(4, syncsafe(2) + frames24, 0x40), 0},
        {"2.3, frames right after the header", tag(3, frames23, 0x40), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FrameList> read = readFrames(c.bytes + fakeAudio(16));
        ASSERT_TRUE(read);
        // In the row that expects none, the content starts with the size bytes 00 00 00 02, so a
        // walk from there meets a zero instead of a frame ID. That row is checked through the
        // written tag below, which must hold just the chapter and its table.
        if (c.frameCount > 0) {
            ASSERT_EQ(read->frames.size(), c.frameCount);
            EXPECT_EQ(read->frames[0].id, QStringLiteral("TIT2"));
        }
        // Writing chapters carries every one of them.
        const std::optional<FrameList> written =
            readFrames(writeTag(c.bytes + fakeAudio(16), {titled(QStringLiteral("One"), 0)}, {}, std::nullopt, 1));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->frames.size(), 2 + c.frameCount); // CHAP and CTOC, then the carried frames
    }
}

TEST(ID3Reader, ChapterOrderFollowsTheLastTableOfContents)
{
    // The title equals the element ID, so the list of titles shows directly which chapters were
    // returned and in what order.
    const auto chap = [](const QByteArray& id, quint32 start) {
        return frame23("CHAP", chapBody(id, start, start + 1, frame23("TIT2", titleBody(QString::fromLatin1(id)))));
    };
    // The order in the file (b, a, c) differs from the order by start (c, a, b), so a reader that
    // simply kept the file order fails the first row.
    const QByteArray chapters = chap("b", 2000) + chap("a", 1000) + chap("c", 500);
    // A table that names children decides both order and membership: "b", "a" in the last table
    // leaves out c. Unknown IDs are skipped, and a repeated ID gives the chapter twice. In the
    // table without terminators the last name, "b", has no zero byte after it and is not counted
    // as a child, although the count says 2.
    const struct {
        const char* name;
        QByteArray tables;
        QStringList expected;
    } cases[] = {
        {"no table: by start", {}, {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}},
        {"empty table: by start",
         frame23("CTOC", ctocBody("toc", {})),
         {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}},
        {"second table decides",
         frame23("CTOC", ctocBody("t1", {"a", "b", "c"})) + frame23("CTOC", ctocBody("t2", {"b", "a"})),
         {QStringLiteral("b"), QStringLiteral("a")}},
        {"unknown and repeated ids",
         frame23("CTOC", ctocBody("t", {"x", "a", "a"})),
         {QStringLiteral("a"), QStringLiteral("a")}},
        {"table without terminators",
         frame23("CTOC", QByteArray("t\0\x03\x02"
                                    "a\0b",
                                    7)),
         {QStringLiteral("a")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles(parseTag(tag(3, chapters + c.tables))), c.expected) << c.name;
    }
    // A later chapter frame with the same element ID replaces the earlier one.
    EXPECT_EQ(titles(parseTag(tag(
                  3, chap("a", 1) +
                         frame23("CHAP", chapBody("a", 5, 6, frame23("TIT2", titleBody(QStringLiteral("again")))))))),
              QStringList{QStringLiteral("again")});
}

// One table naming more children than its one-byte count holds (the count run over modulo 256)
// names every child it holds; names past the count that do not make up a whole run of 256, and
// sub-frames after the names, are not children.
TEST(ID3Reader, ATableWhoseCountRanOverNamesEveryChildItHolds)
{
    // Gives the names ch0, ch1 and so on, count of them from the given number, in the form that
    // ctocBody takes.
    const auto names = [](int from, int count) {
        QList<QByteArray> listed;
        for (int n = from; n < from + count; ++n) {
            listed.append("ch" + QByteArray::number(n));
        }
        return listed;
    };
    const auto strings = [](const QList<QByteArray>& listed) {
        QStringList out;
        for (const QByteArray& name : listed) {
            out.append(QString::fromLatin1(name));
        }
        return out;
    };
    // The frame starts with "TIT2" and a zero byte from its size, which looks just like one more
    // terminated child name. A reader that took every string up to the end as a child would list
    // it.
    const QByteArray title = frame23("TIT2", titleBody(QStringLiteral("Contents")));
    // A count of 44 followed by 44 names and 200 more: not a whole run, so not children.
    QByteArray shortRun = ctocBody("toc", names(0, 44));
    // Appends the extra names without touching the count byte. 44 + 200 is 244, whereas a count
    // that ran over once would need 44 + 256 = 300 names.
    for (const QByteArray& name : names(44, 200)) {
        shortRun += name + '\0';
    }
    // The count byte holds the number of names modulo 256: 256 gives 0, 300 gives 44, and 5,000
    // gives 136, since 19 * 256 is 4,864. The reader has to add whole runs of 256 as long as that
    // many names are there.
    const struct {
        const char* name;
        QByteArray body;
        QStringList expected;
    } cases[] = {
        {"256 names, count 0", ctocBody("toc", names(0, 256)), strings(names(0, 256))},
        {"300 names, count 44", ctocBody("toc", names(0, 300)), strings(names(0, 300))},
        {"5000 names, count 136", ctocBody("toc", names(0, 5000)), strings(names(0, 5000))},
        {"300 names and a title", ctocBody("toc", names(0, 300)) + title, strings(names(0, 300))},
        {"2 names and a title", ctocBody("toc", names(0, 2)) + title, strings(names(0, 2))},
        {"names past the count short of a run", shortRun, strings(names(0, 44))},
    };
    for (const auto& c : cases) {
        const QStringList children = parseTableOfContents(c.body);
        EXPECT_EQ(children.size(), c.expected.size()) << c.name;
        // Compares the lists as a plain condition, so a mismatch prints the case name and not
        // thousands of entries.
        EXPECT_TRUE(children == c.expected) << c.name;
    }

    // The chapters of such a table, in its order, none left out.
    QByteArray frames;
    // The table lists the chapters backwards, against both their start times and their place in
    // the file. If the reader fell back to sorting by start, ch0 would come first and the checks
    // below would fail.
    QList<QByteArray> reversed = names(0, 300);
    std::reverse(reversed.begin(), reversed.end());
    for (int n = 0; n < 300; ++n) {
        frames += frame23("CHAP", chapBody("ch" + QByteArray::number(n), quint32(n) * 1000, quint32(n + 1) * 1000,
                                           frame23("TIT2", titleBody(QStringLiteral("Part %1").arg(n)))));
    }
    const ParsedTag parsed = parseTag(tag(3, frames + frame23("CTOC", ctocBody("toc", reversed))));
    ASSERT_EQ(parsed.chapters.size(), 300);
    EXPECT_EQ(parsed.chapters.first().elementID, QStringLiteral("ch299"));
    EXPECT_EQ(parsed.chapters.last().elementID, QStringLiteral("ch0"));
}

TEST(ID3Reader, ReadsChapterFramesAsFarAsTheyGo)
{
    // The second argument is the major version of the tag, which decides how sub-frame sizes are
    // read. A body without a terminated element ID gives no chapter.
    EXPECT_FALSE(parseChapterFrame("no terminator", 3));
    // After the ID there must be 16 bytes for two times and two offsets. Five are too few, so
    // there is no chapter, whereas a body that stops right after those 16 is a chapter without
    // title or picture.
    EXPECT_FALSE(parseChapterFrame(QByteArray("c\0short", 7), 3));
    const std::optional<ParsedChapter> bare = parseChapterFrame(chapBody("c", 1, 2), 3);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, QString());
    EXPECT_FALSE(bare->imageData);
    // Terminators at the end are not part of the title; inside it they stay.
    EXPECT_EQ(parseChapterFrame(chapBody("c", 1, 2, frame23("TIT2", QByteArray("\x03Intro\0", 7))), 3)->title,
              QStringLiteral("Intro"));
    // The text is "a", a zero unit, "b" and a final zero unit. Just the final one is dropped, and
    // the title is three characters long with the zero in the middle.
    EXPECT_EQ(parseChapterFrame(chapBody("c", 1, 2,
                                         frame23("TIT2", QByteArray("\x01\xFF\xFE"
                                                                    "a\0\0\0b\0\0\0",
                                                                    11))),
                                3)
                  ->title,
              QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    // Later sub-frames replace earlier ones, also with a picture that yields nothing.
    const QByteArray subFrames = frame23("TIT2", titleBody(QStringLiteral("One"))) +
                                 frame23("APIC", pictureBody("pic")) +
                                 frame23("TIT2", titleBody(QStringLiteral("Two"))) + frame23("APIC", "x");
    // The last APIC body is the single byte "x", from which no picture can be read. It still
    // replaces the earlier "pic", so the chapter ends up without a picture and not with the older
    // one.
    const std::optional<ParsedChapter> replaced = parseChapterFrame(chapBody("c", 1, 2, subFrames), 3);
    EXPECT_EQ(replaced->title, QStringLiteral("Two"));
    EXPECT_FALSE(replaced->imageData);
    // Sub-frame sizes follow the tag version; an overrunning sub-frame ends the walk.
    const QByteArray v4Sub =
        QByteArray("TIT2\0\0\x01\x48\0\0", 10) + titleBody(QStringLiteral("x")) + QByteArray(198, 'y');
    // As version 2.4 the size bytes mean 200, exactly the 2 bytes of the title body plus 198 more.
    // One of them is the encoding byte, which leaves 199 characters.
    EXPECT_EQ(parseChapterFrame(chapBody("c", 1, 2, v4Sub), 4)->title.size(), 199);
    // As version 2.3 the same bytes mean 328, more than the 200 that follow, so the sub-frame is
    // dropped and the title stays empty.
    EXPECT_EQ(parseChapterFrame(chapBody("c", 1, 2, v4Sub), 3)->title, QString());
}

TEST(ID3Reader, ReadsPicturesAndTopLevelDefault)
{
    // The encoding decides how the description ends. In Latin-1 it ends at one zero byte, and
    // without that there is no picture. In UTF-16 it ends at two zeros on an even offset from its
    // start: in "a", 0, 0, "b" the zeros straddle two units, so there is no terminator. In that
    // case everything after the picture type is taken as the picture. A description with nothing
    // after it gives no picture.
    const struct {
        const char* name;
        QByteArray body;
        std::optional<QByteArray> picture;
    } cases[] = {
        {"plain", pictureBody("pic"), QByteArray("pic")},
        {"too short", QByteArray("\0a", 2), std::nullopt},
        {"no MIME terminator", QByteArray("\0image/jpeg", 11), std::nullopt},
        {"latin description",
         QByteArray("\0image/png\0\x03"
                    "desc\0pic",
                    20),
         QByteArray("pic")},
        {"no description terminator",
         QByteArray("\0image/png\0\x03"
                    "desc",
                    16),
         std::nullopt},
        {"utf-16 description",
         QByteArray("\x01image/png\0\x03\xFF\xFE"
                    "d\0\0\0pic",
                    21),
         QByteArray("pic")},
        {"utf-16 without terminator",
         QByteArray("\x01image/png\0\x03"
                    "abcde",
                    17),
         QByteArray("abcde")},
        {"utf-16 terminator at odd offset only",
         QByteArray("\x02image/png\0\x03"
                    "a\0\0b",
                    16),
         QByteArray("a\0\0b", 4)},
        {"nothing after description",
         QByteArray("\0image/png\0\x03"
                    "d\0",
                    14),
         std::nullopt},
        {"description beyond the end", QByteArray("\0image/png\0", 11), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsePicture(c.body), c.picture) << c.name;
    }
}

// The tag's own picture, which the chapter editor shows as the default picture: the front cover,
// wherever it is; without one, the first picture that yields bytes.
TEST(ID3Reader, TheTagsOwnPictureIsTheFrontCoverElseTheFirstPicture)
{
    // An APIC body after its encoding byte.
    const auto apicBody = [](char type, const QByteArray& description, const QByteArray& picture) {
        // Leaves out the encoding byte, so the caller can put 0 in front for Latin-1 in a 2.3 tag
        // or 3 for UTF-8 in a 2.4 tag.
        return QByteArray("image/png") + '\0' + type + description + '\0' + picture;
    };
    const auto apic = [&](char type, const QByteArray& description, const QByteArray& picture) {
        return frame23("APIC", '\0' + apicBody(type, description, picture));
    };
    // Version 2.2: encoding, image format, type, description, picture.
    const auto pic = [](char type, const QByteArray& picture) {
        // Version 2.2 has a three-letter image format where later versions have a terminated MIME
        // type, so no zero follows "PNG". The 4 bytes are the encoding and those letters.
        const QByteArray body = QByteArray("\0PNG", 4) + type + QByteArray("d\0", 2) + picture;
        // Writes the three-byte size by hand as a zero, the high byte and the low byte, which is
        // right for bodies of up to 65,535 bytes.
        return QByteArray("PIC") + QByteArray::fromHex("00").append(char(body.size() >> 8)).append(char(body.size())) +
               body;
    };
    // A picture has to yield bytes before its type matters. The body "x" is passed over, and a
    // front cover with no bytes after its description loses to a back cover that has some. Among
    // several usable front covers the first one wins.
    const struct {
        const char* name;
        QByteArray tag;
        std::optional<QByteArray> own;
    } cases[] = {
        {"no front cover: the first picture that yields bytes",
         tag(3, frame23("APIC", "x") + apic(4, "Back", "first") + apic(0, "Other", "second")), QByteArray("first")},
        {"two front covers: the first that yields bytes",
         tag(3, frame23("APIC", "x") + frame23("APIC", pictureBody("first")) + frame23("APIC", pictureBody("second"))),
         QByteArray("first")},
        {"a back cover written before the front cover",
         tag(3, apic(4, "Back cover", "back") + apic(3, "Front cover", "front")), QByteArray("front")},
        {"a front cover without picture bytes does not count", tag(3, apic(4, "Back", "back") + apic(3, "Front", "")),
         QByteArray("back")},
        {"version 2.4 front cover after other pictures",
         tag(4, frame24("APIC", "\x03" + apicBody(8, "B\xC3\xA4nd", "band")) +
                    frame24("APIC", "\x03" + apicBody(3, "Fr\xC3\xB6nt", "front"))),
         QByteArray("front")},
        {"version 2.2 pictures", tag(2, pic(4, "back") + pic(3, "front")), QByteArray("front")},
        {"no picture", tag(3, frame23("TPE1", QByteArray("\0A", 2))), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseTag(c.tag + fakeAudio()).defaultImage, c.own) << c.name;
    }
}

TEST(ID3Reader, DecodesTextStrictly)
{
    // Text that cannot be decoded as a whole gives an empty string, not the readable part or
    // replacement characters: "ab" followed by half of a UTF-8 sequence gives nothing, and so do
    // an odd number of UTF-16 bytes and a surrogate without its partner. Bytes in UTF-16 without a
    // BOM are read as big-endian, and an encoding byte above 3, such as 7, is read as UTF-8.
    const struct {
        const char* name;
        QByteArray body;
        QString text;
    } cases[] = {
        {"empty", {}, QString()},
        {"latin-1", QByteArray("\0Caf\xE9", 5), QString::fromUtf8("Café")},
        {"utf-16 LE with BOM", QByteArray("\x01\xFF\xFEh\0i\0", 7), QStringLiteral("hi")},
        {"utf-16 BE with BOM", QByteArray("\x01\xFE\xFF\0h\0i", 7), QStringLiteral("hi")},
        {"utf-16 without BOM reads big-endian", QByteArray("\x01\0h\0i", 5), QStringLiteral("hi")},
        {"utf-16 BE", QByteArray("\x02\0h\0i\0\0", 7), QStringLiteral("hi")},
        {"latin-1 terminated", QByteArray("\0Intro\0", 7), QStringLiteral("Intro")},
        {"utf-8", QByteArray("\x03\xC3\xBC", 3), QString::fromUtf8("ü")},
        {"unknown encoding reads utf-8", QByteArray("\x07ok", 3), QStringLiteral("ok")},
        {"invalid utf-8",
         QByteArray("\x03"
                    "ab\xC3",
                    4),
         QString()},
        {"odd utf-16", QByteArray("\x02\0h\0", 4), QString()},
        {"lone surrogate", QByteArray("\x02\xD8\x00\0a", 5), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeTextFrame(c.body), c.text) << c.name;
    }
}

// A compressed frame states the size it inflates to; a few damaged bytes can state hundreds of
// megabytes. Reading such a tag takes no room for that claim, so it reads where memory is short.
TEST(ID3Reader, ACompressedFramesClaimBeyondWhatItsDataCanGiveTakesNoMemory)
{
    // 200 MiB, or 209,715,200 bytes, which still fits into the 28 bits of the syncsafe length
    // indicator. The claim is therefore well formed and just not true of the data.
    constexpr quint32 kClaim = 200u << 20;
    // qCompress puts four bytes of length before the zlib stream. ID3 has its own length
    // indicator, so those four are cut off and the false one is put in their place; the stream
    // itself inflates to 2 bytes.
    const QByteArray packed = syncsafe(kClaim) + qCompress(QByteArray::fromHex("0341")).mid(4);
    // The second frame is intact and shows that reading goes on after the one that cannot be
    // inflated.
    const QByteArray bytes = tag(4, frame24("TPE1", packed, 0, 0x09) + frame24("TALB", QByteArray::fromHex("0342")));
    // Runs in the child process that EXPECT_EXIT starts. The memory limit and the exit therefore
    // do not touch the test program itself.
    const auto readWithLittleRoom = [&bytes] {
        // The program's address space as it is, and less room beyond it than the claim.
        long pages = 0;
        // The first number in statm is the total size of the address space in pages. The limit
        // below counts the same thing, so it has to start from this value.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            pages = std::fscanf(statm, "%ld", &pages) == 1 ? pages : 0;
            std::fclose(statm);
        }
        const rlim_t now = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE));
        // Leaves half the claim, 100 MiB, on top of what is in use. That is plenty for reading
        // this small tag, while a buffer of the claimed size could not be allocated.
        const rlimit limit{now + kClaim / 2, now + kClaim / 2};
        ::setrlimit(RLIMIT_AS, &limit);
        const std::optional<FrameList> frames = readFrames(bytes);
        parseTag(bytes);
        // Success means that both frames were listed and that the first still has its format flags
        // 0x09, so it was kept in its compressed form and not dropped.
        std::exit(frames && frames->frames.size() == 2 && frames->frames[0].formatFlags == 0x09 ? 0 : 1);
    };
    EXPECT_EXIT(readWithLittleRoom(), testing::ExitedWithCode(0), "");
}

TEST(ID3Reader, NeverCrashesOnDamagedTags)
{
    // Every prefix and a spread of corruptions of a real tag read without crashing.
    const QByteArray good = writeTag(fakeAudio(64), {titled(QStringLiteral("A"), 0), titled(QStringLiteral("B"), 5)},
                                     {}, image("picture"), 1);
    // Cuts the file at each length from 0 to one byte short of the whole, so the end falls inside
    // headers, sizes, IDs and bodies in turn. The results are ignored; a crash or an uncaught
    // exception is what fails the test.
    for (qsizetype length = 0; length < good.size(); ++length) {
        parseTag(good.left(length));
    }
    // Starts after the letters "ID3", since without them the data is no tag and the parser would
    // have nothing to walk. The tag is 215 bytes long, so positions up to 199 reach from the
    // version byte into the last picture frame.
    for (qsizetype at = 3; at < 200; ++at) {
        // In a size field, 0 makes a frame empty or looks like padding, 0x7F is the largest
        // syncsafe byte, and 0xFF is not valid in a syncsafe number and makes a plain size huge.
        for (const char value : {'\0', '\x7F', '\xFF'}) {
            // Starts from an undamaged copy each time, so exactly one position differs from the
            // good tag in each run.
            QByteArray damaged = good;
            damaged[at] = value;
            parseTag(damaged);
        }
    }
    SUCCEED();
}
