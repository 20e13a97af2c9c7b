// Chapter tags checked against files and judges from outside: tags written by mutagen and
// ffmpeg are read, and the tags we write are read back by mutagen, eyeD3, ffprobe and mp3val.
#include "CuemarkKit/ChapterDocument.h"
#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/ImageService.h"

#include "CuemarkTestSupport.h"
#include "support/OtherTaggers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Cuemark;
using CuemarkTest::LoggedLines;
using CuemarkTest::titled;
using TestSupport::runProcess;

namespace {

// Three seconds of a 440 Hz tone as MP3. The two variants carry different file names, so a test
// that needs a file without a tag cannot be handed the tagged one.
QString toneMp3(bool withTag = true)
{
    QStringList arguments{QStringLiteral("-f"),   QStringLiteral("lavfi"),
                          QStringLiteral("-i"),   QStringLiteral("sine=frequency=440:duration=3"),
                          QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                          QStringLiteral("-b:a"), QStringLiteral("64k")};
    if (!withTag) {
        // Version 0 tells ffmpeg's MP3 writer to leave out the ID3v2 tag it would otherwise put in
        // front of the audio.
        arguments << QStringLiteral("-id3v2_version") << QStringLiteral("0");
    }
    return TestSupport::fixtureMedia(withTag ? QStringLiteral("tone-3s.mp3") : QStringLiteral("tone-3s-bare.mp3"),
                                     arguments);
}

// Gives a test its own writable copy, so the shared fixture is never changed by the code under
// test.
QString copyTo(const QTemporaryDir& dir, const QString& source, const QString& name)
{
    const QString path = dir.filePath(name);
    // QFile::copy() refuses to overwrite, and some tests copy to the same name more than once.
    // Where nothing is there yet, the failed removal does not matter.
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path));
    // copy() takes over the permissions of the source, and a read-only source would make the later
    // tag writes fail.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// Keeps the order of the chapters, so comparing the result checks order and titles at once.
QStringList titlesOf(const QList<ID3Service::ParsedChapter>& chapters)
{
    QStringList titles;
    for (const auto& chapter : chapters) {
        titles << chapter.title;
    }
    return titles;
}

} // namespace

// Reads one tag in both versions and at two levels: parseTag() gives the chapters as the table of
// contents orders them, while ChapterLoader turns the same bytes into the store that the editor
// works on.
TEST(TaggedFiles, ReadsChaptersThatMutagenWrote)
{
    QTemporaryDir dir;
    // Small enough to be kept as it is, which is why the bytes can be compared below instead of
    // decoded pixels.
    const QByteArray png = CuemarkTest::picture(50, 30, "png", Qt::darkGreen);
    TestSupport::writeFile(dir.filePath(QStringLiteral("picture.png")), png);
    for (const QString& version : {QStringLiteral("2.3"), QStringLiteral("2.4")}) {
        const QString path = copyTo(dir, toneMp3(), QStringLiteral("mutagen-%1.mp3").arg(version));
        const auto written = runProcess(TestSupport::python3(), {TestSupport::id3JudgeScript(), QStringLiteral("mutagen-write"), path,
                                                                 version, dir.filePath(QStringLiteral("picture.png"))});
        ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
        const QByteArray bytes = TestSupport::readFile(path);
        // parseTag() works on the whole file in memory and takes no duration, so the times checked
        // below come from the tag.
        const ID3Service::ParsedTag tag = ID3Service::parseTag(bytes);
        // The table of contents lists ch1 first.
        EXPECT_EQ(titlesOf(tag.chapters), (QStringList{QStringLiteral("Two"), QString::fromUtf8("Ünïcode one")}))
            << version.toStdString();
        ASSERT_EQ(tag.chapters.size(), 2);
        // This is "Two": it comes first in the table although it starts at 1000 ms. The loader
        // puts it second in the store below.
        EXPECT_EQ(tag.chapters[0].startMs, 1000);
        EXPECT_EQ(tag.chapters[0].endMs, 2000);
        EXPECT_EQ(tag.chapters[0].imageData, png);
        // A chapter without a picture of its own stays without one here; the tag's default picture
        // is not filled in while parsing.
        EXPECT_FALSE(tag.chapters[1].imageData);
        EXPECT_EQ(tag.defaultImage, png);

        // The second argument is the length of the audio in seconds, matching the three-second
        // tone.
        const ChapterStore store = ChapterLoader::load(bytes, 3);
        ASSERT_EQ(store.chapters.size(), 2);
        EXPECT_EQ(store.chapters[0].title, QString::fromUtf8("Ünïcode one"));
        ASSERT_TRUE(store.defaultImage);
        EXPECT_EQ(store.defaultImage->data, png);
        EXPECT_FALSE(store.chapters[1].imageId); // its picture is the default picture
    }
}

// ffmpeg builds the chapters from a metadata file, so the expected times and titles are known
// exactly without any code of ours taking part in the writing.
TEST(TaggedFiles, ReadsChaptersThatFfmpegWrote)
{
    QTemporaryDir dir;
    const QString metadata = dir.filePath(QStringLiteral("chapters.txt"));
    // A time base of 1/1000 makes START and END milliseconds, so 1500 is expected unchanged as
    // startMs. The two escaped bytes are "ä" in UTF-8.
    TestSupport::writeFile(metadata, ";FFMETADATA1\ntitle=Episode\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Zweiter Teil \xC3\xA4\n");
    // The versions differ in their text encodings: 2.4 allows UTF-8 and 2.3 does not. The title
    // with the umlaut therefore has to be decoded along both ways.
    for (const QString& version : {QStringLiteral("3"), QStringLiteral("4")}) {
        const QString path = dir.filePath(QStringLiteral("ffmpeg-%1.mp3").arg(version));
        // Inputs are counted from 0, so 1 takes metadata and chapters from the text file, while
        // the sound is copied from the tone without encoding it again.
        const auto made =
            runProcess(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                        toneMp3(), QStringLiteral("-i"), metadata, QStringLiteral("-map_metadata"), QStringLiteral("1"),
                        QStringLiteral("-map_chapters"), QStringLiteral("1"), QStringLiteral("-c"),
                        QStringLiteral("copy"), QStringLiteral("-id3v2_version"), version, path});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const ID3Service::ParsedTag tag = ID3Service::parseTag(TestSupport::readFile(path));
        EXPECT_EQ(titlesOf(tag.chapters), (QStringList{QStringLiteral("Opening"), QString::fromUtf8("Zweiter Teil ä")}))
            << version.toStdString();
        ASSERT_EQ(tag.chapters.size(), 2);
        EXPECT_EQ(tag.chapters[1].startMs, 1500);
        EXPECT_EQ(tag.chapters[1].endMs, 3000);
    }
}

// Writes one file with three chapters, a picture for the middle one and a default picture, then
// has four independent programs read it. Each checks something the others do not: frame details,
// the table's flags, times in seconds, and the soundness of the MP3 stream.
TEST(TaggedFiles, WrittenTagsSatisfyOutsideReaders)
{
    QTemporaryDir dir;
    const QString path = copyTo(dir, toneMp3(), QStringLiteral("episode.mp3"));
    // A digest of the decoded sound rather than of the file, because the tag in front of the audio
    // is about to change.
    const QByteArray audioBefore = TestSupport::decodedAudioMd5(path);

    // This overload also gets the path and finishes later, hence the await. The duration it leaves
    // in the store is what the last chapter's end is compared with.
    ChapterStore store = TestSupport::await(ChapterLoader::load(TestSupport::readFile(path), path));
    const std::optional<QUuid> own = store.addImage(CuemarkTest::picture(300, 200, "png", Qt::yellow));
    const std::optional<QUuid> fallback = store.addImage(CuemarkTest::picture(64, 64, "png", Qt::blue));
    // The pictures are stored in the order they were added: index 0 is the yellow one that belongs
    // to the middle chapter, index 1 the blue one that the other two chapters fall back on.
    store.defaultImage = store.images[1];
    ASSERT_EQ(store.defaultImage->id, fallback);
    store.chapters = {titled(QStringLiteral("Intro"), 0), titled(QString::fromUtf8("Der Mittelteil – ü"), 1000, own),
                      titled(QStringLiteral("Outro"), 2250)};
    // exportData() gives the complete file, tag and audio, so it can replace the old content as a
    // whole.
    TestSupport::writeFile(path, store.exportData());

    const QJsonObject mutagen = TestSupport::id3Judge(QStringLiteral("mutagen-read"), path);
    // The version comes as a list such as 2, 3, 0, so index 1 tells 2.3 from 2.4.
    EXPECT_EQ(mutagen[QStringLiteral("version")].toArray().at(1).toInt(), 3);
    const QJsonArray chapters = mutagen[QStringLiteral("chapters")].toArray();
    ASSERT_EQ(chapters.size(), 3);
    // Seconds to milliseconds, cut off and not rounded: 3.0279 s would give 3027.
    const qint64 lastEnd = qint64(store.duration * 1000);
    const QList<qint64> starts{0, 1000, 2250};
    // A chapter ends where the next one starts, so 0 runs to 1000 and 1000 to 2250. The last has
    // no successor and runs to the end of the audio.
    const QList<qint64> ends{1000, 2250, lastEnd};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject chapter = chapters[i].toObject();
        EXPECT_EQ(chapter[QStringLiteral("id")].toString(), QStringLiteral("chp%1").arg(i));
        EXPECT_EQ(chapter[QStringLiteral("start")].toInteger(), starts[i]);
        EXPECT_EQ(chapter[QStringLiteral("end")].toInteger(), ends[i]);
        // All bits set means that no byte offset is given and the reader has to go by the times.
        EXPECT_EQ(chapter[QStringLiteral("startOffset")].toInteger(), 0xFFFFFFFFLL);
        EXPECT_EQ(chapter[QStringLiteral("title")].toString(), store.chapters[i].title);
        const QJsonArray pictures = chapter[QStringLiteral("pictures")].toArray();
        ASSERT_EQ(pictures.size(), 1);
        // The sources were PNG; what goes into a chapter is the JPEG made for export.
        EXPECT_EQ(pictures[0][QStringLiteral("mime")].toString(), QStringLiteral("image/jpeg"));
        // Picture type 3 is the front cover.
        EXPECT_EQ(pictures[0][QStringLiteral("type")].toInt(), 3);
        EXPECT_EQ(pictures[0][QStringLiteral("desc")].toString(), QString());
        // Two chapters have no picture of their own. They are written with a copy of the default
        // one, so that readers which look only at the chapter still show something.
        const qsizetype expectedSize =
            i == 1 ? store.images[0].exportData.size() : store.defaultImage->exportData.size();
        EXPECT_EQ(pictures[0][QStringLiteral("size")].toInteger(), expectedSize);
    }
    const QJsonArray tocs = mutagen[QStringLiteral("tocs")].toArray();
    ASSERT_EQ(tocs.size(), 1);
    EXPECT_EQ(tocs[0][QStringLiteral("id")].toString(), QStringLiteral("toc"));
    // The sum of two bits: 2 for the top-level table and 1 for ordered children. eyeD3 reports the
    // same two as separate values below.
    EXPECT_EQ(tocs[0][QStringLiteral("flags")].toInt(), 3);
    EXPECT_EQ(tocs[0][QStringLiteral("children")].toArray(),
              (QJsonArray{QStringLiteral("chp0"), QStringLiteral("chp1"), QStringLiteral("chp2")}));
    // Besides the copies inside the chapters, the default picture stands once in the tag itself.
    EXPECT_EQ(mutagen[QStringLiteral("pictures")].toArray().size(), 1);

    const QJsonObject eyed3 = TestSupport::id3Judge(QStringLiteral("eyed3-read"), path);
    const QJsonArray eyed3Chapters = eyed3[QStringLiteral("chapters")].toArray();
    ASSERT_EQ(eyed3Chapters.size(), 3);
    EXPECT_EQ(eyed3Chapters[1][QStringLiteral("title")].toString(), QString::fromUtf8("Der Mittelteil – ü"));
    EXPECT_EQ(eyed3Chapters[2][QStringLiteral("end")].toInteger(), lastEnd);
    EXPECT_TRUE(eyed3Chapters[0][QStringLiteral("hasPicture")].toBool());
    const QJsonObject eyed3Toc = eyed3[QStringLiteral("tocs")].toArray().at(0).toObject();
    EXPECT_TRUE(eyed3Toc[QStringLiteral("toplevel")].toBool());
    EXPECT_TRUE(eyed3Toc[QStringLiteral("ordered")].toBool());
    EXPECT_EQ(eyed3Toc[QStringLiteral("children")].toArray().size(), 3);
    EXPECT_EQ(eyed3[QStringLiteral("images")].toInt(), 1);

    const auto probe = runProcess(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                                   QStringLiteral("-of"), QStringLiteral("json"), path});
    ASSERT_EQ(probe.exitCode, 0) << probe.standardError.toStdString();
    const QJsonArray probed =
        QJsonDocument::fromJson(probe.standardOutput).object()[QStringLiteral("chapters")].toArray();
    ASSERT_EQ(probed.size(), 3);
    // ffprobe prints seconds with six decimals, so 1000 ms reads 1.000000 and 2250 ms reads
    // 2.250000.
    EXPECT_EQ(probed[1][QStringLiteral("start_time")].toString(), QStringLiteral("1.000000"));
    EXPECT_EQ(probed[1][QStringLiteral("end_time")].toString(), QStringLiteral("2.250000"));
    EXPECT_EQ(probed[2][QStringLiteral("tags")][QStringLiteral("title")].toString(), QStringLiteral("Outro"));

    const auto checked = runProcess(QStringLiteral("mp3val"), {path});
    // mp3val's findings are read from its output; the words WARNING and PROBLEM mark them.
    EXPECT_FALSE(checked.standardOutput.contains("WARNING")) << checked.standardOutput.toStdString();
    EXPECT_FALSE(checked.standardOutput.contains("PROBLEM")) << checked.standardOutput.toStdString();
    // Shows that mp3val recognised the tag at all. Without this, a tag it had overlooked would
    // also pass the two checks above.
    EXPECT_TRUE(checked.standardOutput.contains("+ID3v2")) << checked.standardOutput.toStdString();

    EXPECT_EQ(TestSupport::decodedAudioMd5(path), audioBefore);
}

TEST(TaggedFiles, CarriesVersion24TextIntoTheVersion23TagInItsTerms)
{
    QTemporaryDir dir;
    // Starts from the file without a tag, so the frames found before the write are the ones
    // mutagen put there.
    const QString path = copyTo(dir, toneMp3(false), QStringLiteral("tagged-24.mp3"));
    const auto written = runProcess(TestSupport::python3(),
                                    {TestSupport::id3JudgeScript(), QStringLiteral("mutagen-write-v24-text"), path});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
    const QJsonObject before = TestSupport::id3Judge(QStringLiteral("mutagen-frames"), path);

    // The arguments after the chapters are the pictures, the default picture and the length in
    // seconds. The result is true because the file was changed.
    EXPECT_TRUE(ID3Service::writeTagToFile(path, {titled(QStringLiteral("One"), 0)}, {}, std::nullopt, 3));
    const QJsonObject after = TestSupport::id3Judge(QStringLiteral("mutagen-frames"), path);
    EXPECT_EQ(after[QStringLiteral("version")].toArray()[1].toInt(), 3);
    QMap<QString, QJsonObject> frames;
    for (const QJsonValue& value : after[QStringLiteral("frames")].toArray()) {
        const QJsonObject frame = value.toObject();
        // The id alone is not enough: a tag may hold several frames with the same id that differ
        // in description or owner. For a plain text frame both are absent and the key is just the
        // id, as in "TDRC".
        const QString key = frame[QStringLiteral("id")].toString() + frame[QStringLiteral("desc")].toString() +
                            frame[QStringLiteral("owner")].toString();
        frames.insert(key, frame);
        // Version 2.3 knows Latin-1 and UTF-16 with BOM only.
        if (frame.contains(QStringLiteral("encoding"))) {
            // 0 is Latin-1 and 1 is UTF-16 with a byte order mark; 2 and 3 came with version 2.4.
            EXPECT_LE(frame[QStringLiteral("encoding")].toInt(), 1) << key.toStdString();
        }
    }
    for (const QJsonValue& value : before[QStringLiteral("frames")].toArray()) {
        const QJsonObject frame = value.toObject();
        const QString key = frame[QStringLiteral("id")].toString() + frame[QStringLiteral("desc")].toString() +
                            frame[QStringLiteral("owner")].toString();
        if (key == QLatin1String("TDRC") || key == QLatin1String("TIT2")) {
            continue; // the recording time is translated; the title is the chapter tag's own
        }
        SCOPED_TRACE(key.toStdString());
        // Has to stop the test here, since the comparison of the texts makes no sense for a frame
        // that is gone.
        ASSERT_TRUE(frames.contains(key));
        EXPECT_EQ(frames.value(key).value(QStringLiteral("text")), frame.value(QStringLiteral("text")));
    }
    EXPECT_FALSE(frames.contains(QStringLiteral("TDRC")));
    // One 2.4 time becomes three 2.3 frames: the year 2024, the date as day then month, so 0503 is
    // the fifth of March, and the time 1430 for half past two in the afternoon.
    EXPECT_EQ(frames[QStringLiteral("TYER")][QStringLiteral("text")].toArray()[0].toString(), QStringLiteral("2024"));
    EXPECT_EQ(frames[QStringLiteral("TDAT")][QStringLiteral("text")].toArray()[0].toString(), QStringLiteral("0503"));
    EXPECT_EQ(frames[QStringLiteral("TIME")][QStringLiteral("text")].toArray()[0].toString(), QStringLiteral("1430"));
    EXPECT_EQ(frames[QStringLiteral("TPE1")][QStringLiteral("text")].toArray()[0].toString(), QStringLiteral("Ärtist"));
}

namespace {

// The strings of a JSON array, one line each.
std::string linesOf(const QJsonValue& array)
{
    // Joined into one string so that a failed comparison prints the entries in full. A value that
    // is not an array gives an empty string.
    QStringList out;
    for (const QJsonValue& value : array.toArray()) {
        out << value.toString();
    }
    return out.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// Taggers write version 2.4 frames (sort orders, people, moods, a recording time) and UTF-8 text,
// some of them into version 2.3 tags as well. The chapter tag is a version 2.3 tag, and strict
// readers of that version skip or refuse what it does not define: what has a version 2.3 frame
// goes there, what has none is left out and logged.
TEST(TaggedFiles, AChapterWriteLeavesAValidVersion23TagForStrictReaders)
{
    // Two files go through the same checks: one whose tag is version 2.4, and one whose tag says
    // 2.3 but holds 2.4 frames in UTF-8. The second shows that the writer must look at the frames
    // and cannot rely on the version in the tag header.
    QTemporaryDir dir;
    const QString fromVersion24 = copyTo(dir, toneMp3(false), QStringLiteral("from-24.mp3"));
    const auto written = runProcess(TestSupport::python3(), {TestSupport::id3JudgeScript(),
                                                             QStringLiteral("mutagen-write-v24-only"), fromVersion24});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
    // The same frames in a version 2.3 tag, in UTF-8.
    const auto text = [](const char* id, std::initializer_list<const char*> values) {
        // Collected as bytes and not as QString, because the frame is put together by hand in its
        // stored form.
        QByteArrayList utf8;
        for (const char* value : values) {
            utf8 << QByteArray(value);
        }
        // A text frame starts with a byte for its encoding, 3 for UTF-8, and its values are
        // separated by a zero byte. The pairs of TIPL are stored flat: role, name, role, name. For
        // TXXX the first value is the description and the second the text.
        return CuemarkTest::frame23(id, '\x03' + utf8.join('\0'));
    };
    // TPE1 and TXXX exist in both versions and only their encoding needs changing. The sort
    // orders, the two lists of people and the recording time have to move to other frames. TMOO,
    // TSST and TDRL have nowhere to go.
    const QByteArray frames23 = text("TPE1", {"The Bänd"}) + text("TSOP", {"Bänd, The"}) + text("TSOA", {"Album, An"}) +
                                text("TSOT", {"Title, A"}) + text("TIPL", {"producer", "Pröducer", "mix", "Mixer"}) +
                                text("TMCL", {"bass", "Bässist"}) + text("TMOO", {"Calm"}) + text("TSST", {"Side A"}) +
                                text("TDRL", {"2024-04-01"}) + text("TDRC", {"2024-03-05"}) +
                                text("TXXX", {"Sëries", "Öne"});
    const QString fromVersion23 = dir.filePath(QStringLiteral("from-23.mp3"));
    // The tag is put in front of audio that has none, so the file holds exactly one.
    TestSupport::writeFile(fromVersion23, CuemarkTest::tag(3, frames23) + TestSupport::readFile(toneMp3(false)));

    for (const QString& path : {fromVersion24, fromVersion23}) {
        SCOPED_TRACE(path.toStdString());
        // Made anew for each file: further down exactly one line about the chapter tag is expected
        // from this write.
        LoggedLines log;
        EXPECT_TRUE(ID3Service::writeTagToFile(
            path, {titled(QStringLiteral("Intro"), 0), titled(QString::fromUtf8("Kapitel zwei – ü"), 1500)}, {},
            std::nullopt, 3));

        // The judge reads the tag in the terms of 2.3 and lists what does not belong there. Both
        // lists have to come back empty.
        const QJsonObject stored = TestSupport::id3Judge(QStringLiteral("mutagen-v23"), path);
        EXPECT_EQ(stored[QStringLiteral("version")].toArray(), (QJsonArray{2, 3, 0}));
        EXPECT_EQ(linesOf(stored[QStringLiteral("invalid")]), "");
        EXPECT_EQ(linesOf(stored[QStringLiteral("badEncodings")]), "");
        QMap<QString, QJsonObject> frames;
        for (const QJsonValue& value : stored[QStringLiteral("frames")].toArray()) {
            // The id is the key, so of several frames with the same id the last one stays.
            frames.insert(value[QStringLiteral("id")].toString(), value.toObject());
        }
        // Both kinds of people become the one list version 2.3 has.
        QStringList people;
        // Each entry is a pair of role and name. IPLS takes in both TIPL, with producer and mix,
        // and TMCL, with bass.
        for (const QJsonValue& pair : frames[QStringLiteral("IPLS")][QStringLiteral("people")].toArray()) {
            people << pair[0].toString() + QLatin1Char('=') + pair[1].toString();
        }
        // Sorted because the order in which the two lists were joined is not part of what is
        // checked.
        people.sort();
        EXPECT_EQ(people.join(QLatin1Char(' ')).toStdString(), "bass=Bässist mix=Mixer producer=Pröducer");
        EXPECT_EQ(linesOf(frames[QStringLiteral("TYER")][QStringLiteral("text")]), "2024");
        // Day before month: 2024-03-05 becomes 0503.
        EXPECT_EQ(linesOf(frames[QStringLiteral("TDAT")][QStringLiteral("text")]), "0503");
        EXPECT_EQ(linesOf(frames[QStringLiteral("TXXX")][QStringLiteral("text")]), "Öne");

        // A second reader with its own rules for 2.3, so that the result does not rest on mutagen
        // alone.
        const QJsonObject eyed3 = TestSupport::id3Judge(QStringLiteral("eyed3-v23"), path);
        EXPECT_EQ(eyed3[QStringLiteral("version")].toArray(), (QJsonArray{2, 3, 0}));
        EXPECT_EQ(linesOf(eyed3[QStringLiteral("version24Only")]), "");
        EXPECT_EQ(linesOf(eyed3[QStringLiteral("chapterTitles")]), "Intro\nKapitel zwei – ü");
        EXPECT_EQ(eyed3[QStringLiteral("texts")][QStringLiteral("TPE1")].toString(), QString::fromUtf8("The Bänd"));
        // The sort orders are kept in the frames that stand in for them in version 2.3 tags, and
        // come back as themselves when the tag is upgraded.
        const QJsonObject upgraded = eyed3[QStringLiteral("textsAsVersion24")].toObject();
        EXPECT_EQ(upgraded[QStringLiteral("TSOP")].toString(), QString::fromUtf8("Bänd, The"));
        EXPECT_EQ(upgraded[QStringLiteral("TSOA")].toString(), QStringLiteral("Album, An"));
        EXPECT_EQ(upgraded[QStringLiteral("TSOT")].toString(), QStringLiteral("Title, A"));

        // What version 2.3 has no frame for is named in the log.
        const QStringList lines = LoggedLines::lines().filter(QStringLiteral("chapter tag"));
        ASSERT_EQ(lines.size(), 1) << LoggedLines::lines().join(QLatin1Char('\n')).toStdString();
        for (const char* id : {"TMOO", "TSST", "TDRL"}) {
            EXPECT_TRUE(lines[0].contains(QLatin1String(id))) << lines[0].toStdString();
        }
        EXPECT_TRUE(lines[0].contains(QFileInfo(path).fileName())) << lines[0].toStdString();
        // The sort order was kept in another frame, so it must not be reported as lost.
        EXPECT_FALSE(lines[0].contains(QStringLiteral("TSOP"))) << lines[0].toStdString();
    }
}

// Looks at the file around the tag: other frames, sound, permissions, leftover files, and whether
// a write that changes nothing or is refused leaves the file alone.
TEST(TaggedFiles, RewritesFilesInPlaceKeepingTheirOtherFrames)
{
    QTemporaryDir dir;
    TestSupport::writeFile(dir.filePath(QStringLiteral("picture.png")), CuemarkTest::picture(20, 20));
    const QString path = copyTo(dir, toneMp3(), QStringLiteral("own.mp3"));
    const auto written =
        runProcess(TestSupport::python3(), {TestSupport::id3JudgeScript(), QStringLiteral("mutagen-write"), path, QStringLiteral("2.4"),
                                            dir.filePath(QStringLiteral("picture.png"))});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
    // Group read is added so that the mode differs from the one copyTo() sets. A writer that
    // replaced the file with a fresh private one would lose this bit.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QByteArray audioBefore = TestSupport::decodedAudioMd5(path);

    const QList<CuemarkChapter> chapters{titled(QStringLiteral("New one"), 0), titled(QStringLiteral("New two"), 1500)};
    EXPECT_TRUE(ID3Service::writeTagToFile(path, chapters, {}, std::nullopt, 3));
    const QJsonObject read = TestSupport::id3Judge(QStringLiteral("mutagen-read"), path);
    EXPECT_EQ(read[QStringLiteral("artist")].toString(), QStringLiteral("Artist"));
    EXPECT_EQ(read[QStringLiteral("comment")].toString(), QStringLiteral("A comment"));
    const QJsonArray readChapters = read[QStringLiteral("chapters")].toArray();
    ASSERT_EQ(readChapters.size(), 2);
    EXPECT_EQ(readChapters[1][QStringLiteral("title")].toString(), QStringLiteral("New two"));
    EXPECT_TRUE(read[QStringLiteral("pictures")].toArray().isEmpty()); // the old cover was the tag's picture
    EXPECT_EQ(TestSupport::decodedAudioMd5(path), audioBefore);
    // Leaves out the 0x0700 bits, which Qt uses for the access of the current user and reports
    // next to those of the owner. Without the mask they would be added to the expected 0x6040 and
    // the comparison would fail.
    const QFileDevice::Permissions modeBits{0x7077};
    EXPECT_EQ(QFile(path).permissions() & modeBits,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    // The two are the picture and the MP3. Hidden files are listed too, because a temporary file
    // may have a name that starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left

    // The same tag again: nothing is written.
    const QByteArray once = TestSupport::readFile(path);
    // The modification time is moved into the past, since two writes in quick succession could
    // carry the same time and a needless rewrite would go unseen.
    const QDateTime past = CuemarkTest::backdate(path);
    ASSERT_TRUE(past.isValid());
    // False means that the tag already matches and the file was left alone; the unchanged time
    // below confirms it.
    EXPECT_FALSE(ID3Service::writeTagToFile(path, chapters, {}, std::nullopt, 3));
    EXPECT_EQ(QFileInfo(path).lastModified(), past);
    // The variant that works in memory follows the same rule and gives back equal bytes.
    EXPECT_EQ(ID3Service::writeTag(once, chapters, {}, std::nullopt, 3), once);

    // A refused tag leaves the file as it was.
    EXPECT_THROW(ID3Service::writeTagToFile(path, {titled(QStringLiteral("Bad"), -1)}, {}, std::nullopt, 3),
                 Platform::Error);
    EXPECT_EQ(TestSupport::readFile(path), once);
    // The writer changes existing files only; a path without a file is an error.
    EXPECT_THROW(ID3Service::writeTagToFile(dir.filePath(QStringLiteral("missing.mp3")), chapters, {}, std::nullopt, 3),
                 Platform::Error);
}

// There are two ways to write a tag, into a file and into bytes in memory. They have to agree to
// the byte, both for a file without a tag and for one whose old tag must be replaced.
TEST(TaggedFiles, FileWriterMatchesTheByteWriter)
{
    QTemporaryDir dir;
    const QList<CuemarkChapter> chapters{titled(QStringLiteral("Intro"), 0), titled(QStringLiteral("Main"), 1200)};
    for (const QString& source : {toneMp3(false), toneMp3(true)}) {
        const QString path = copyTo(dir, source, QStringLiteral("file.mp3"));
        // Read before the file is changed, so that both writers start from the same content.
        const QByteArray before = TestSupport::readFile(path);
        ASSERT_TRUE(ID3Service::writeTagToFile(path, chapters, {}, std::nullopt, 3));
        EXPECT_EQ(TestSupport::readFile(path), ID3Service::writeTag(before, chapters, {}, std::nullopt, 3));
    }
    // A loaded store streams the same bytes into its file as it exports.
    const QString path = copyTo(dir, toneMp3(true), QStringLiteral("store.mp3"));
    ChapterStore store = ChapterLoader::load(TestSupport::readFile(path), 3);
    store.chapters = chapters;
    // Exported before exportToFile() changes the file, so the expected bytes are computed
    // independently of that write.
    const QByteArray exported = store.exportData();
    EXPECT_TRUE(store.exportToFile(path));
    EXPECT_EQ(TestSupport::readFile(path), exported);
    // The second export finds its own result in the file and has nothing to write.
    EXPECT_FALSE(store.exportToFile(path));

    // Without an old tag the output is exactly the new tag followed by the file.
    const QByteArray bare = TestSupport::readFile(toneMp3(false));
    const QByteArray out = ID3Service::writeTag(bare, chapters, {}, std::nullopt, 3);
    EXPECT_EQ(out.mid(out.size() - bare.size()), bare);
    // The ten bytes of the tag header are enough to tell its length. That length has to equal the
    // number of bytes in front of the audio, or a reader that skips the tag would land in the
    // wrong place.
    EXPECT_EQ(ID3Service::tagLength(out.left(10), out.size()), out.size() - bare.size());
}

// Goes through the document as the editor does, once for each tag version: first a save without
// changes, then one after renaming a chapter. The first must not touch the file even where the tag
// is 2.4 and a rewrite would turn it into 2.3.
TEST(TaggedFiles, TheChapterDocumentSavesOnlyWhatChangedAndEndsTheLastChapterWithTheMedia)
{
    QTemporaryDir dir;
    const QByteArray png = CuemarkTest::picture(50, 30, "png", Qt::darkGreen);
    TestSupport::writeFile(dir.filePath(QStringLiteral("picture.png")), png);
    for (const QString& version : {QStringLiteral("2.3"), QStringLiteral("2.4")}) {
        SCOPED_TRACE(version.toStdString());
        const QString path = copyTo(dir, toneMp3(), QStringLiteral("document-%1.mp3").arg(version));
        const auto written = runProcess(TestSupport::python3(), {TestSupport::id3JudgeScript(), QStringLiteral("mutagen-write"), path,
                                                                 version, dir.filePath(QStringLiteral("picture.png"))});
        ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
        const QByteArray before = TestSupport::readFile(path);

        // Read and saved without changes: the file is not touched.
        ChapterDocument document = ChapterDocument::read(path);
        // Backdated after reading and before the save, so a rewrite would show in the modification
        // time.
        const QDateTime past = CuemarkTest::backdate(path);
        ASSERT_TRUE(past.isValid());
        // write() is given no stamp, so the new modification time is not taken for a change made
        // by others.
        document.write(path);
        EXPECT_EQ(QFileInfo(path).lastModified(), past);
        EXPECT_EQ(TestSupport::readFile(path), before);

        // Saved after an edit: the last chapter ends with the media's sound (as ffmpeg decodes it,
        // without the encoder's delay and padding), the cover stays as it was.
        document.store.chapters[0].title = QStringLiteral("Renamed");
        document.write(path);
        const QJsonObject read = TestSupport::id3Judge(QStringLiteral("mutagen-read"), path);
        const QJsonArray chapters = read[QStringLiteral("chapters")].toArray();
        ASSERT_EQ(chapters.size(), 2);
        EXPECT_EQ(chapters[0][QStringLiteral("title")].toString(), QStringLiteral("Renamed"));
        // The decoded length is in seconds and the chapter's end in milliseconds. The two come
        // from separate measurements, so they are expected to be close and not equal.
        EXPECT_NEAR(chapters[1][QStringLiteral("end")].toDouble(), TestSupport::decodedAudio(path).length * 1000, 30);
        const QJsonArray pictures = read[QStringLiteral("pictures")].toArray();
        ASSERT_EQ(pictures.size(), 1);
        EXPECT_EQ(pictures[0][QStringLiteral("desc")].toString(), QStringLiteral("cover"));
        // The same bytes as the PNG that mutagen stored: the default picture of the tag is carried
        // over and not encoded again as JPEG.
        EXPECT_EQ(ID3Service::parseTag(TestSupport::readFile(path)).defaultImage, png);
        // ffprobe drops chapters that end at 0; both are there.
        const auto probed = runProcess(QStringLiteral("ffprobe"),
                                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                                        QStringLiteral("-of"), QStringLiteral("json"), path});
        EXPECT_EQ(QJsonDocument::fromJson(probed.standardOutput)[QStringLiteral("chapters")].toArray().size(), 2);
    }
}

// Tags other programs wrote keep every picture (bytes, type, description), object and framed text
// and both artists through a save of the chapter editor's document, in version 2.3's terms; the
// default picture the editor shows, and writes into chapters without their own, is the front
// cover although the taggers write the back cover first.
TEST(TaggedFiles, TheChapterDocumentKeepsEveryPictureObjectAndArtistOtherTaggersWrote)
{
    QTemporaryDir dir;
    for (const TestSupport::OtherTagger& tagger : TestSupport::otherTaggers()) {
        SCOPED_TRACE(tagger.name);
        // Named after the tagger's command, so the files of different taggers do not overwrite
        // each other in the shared directory.
        const QString path = dir.filePath(QString::fromLatin1(tagger.command) + QStringLiteral(".mp3"));
        // A fatal failure inside the helper ends only the helper. The macro passes it on, so the
        // test does not continue with a file that has no proper tag.
        ASSERT_NO_FATAL_FAILURE(TestSupport::writeOtherTag(tagger, toneMp3(false), path));
        // Taken with outside readers before our code opens the file; the comparison at the end
        // measures against it.
        const TestSupport::OutsideReading before = TestSupport::readOutside(path);

        ChapterDocument document = ChapterDocument::read(path);
        // Some taggers write no pictures. For those the document has no cover to show, and the
        // checks at the end expect none.
        if (tagger.pictures) {
            ASSERT_TRUE(document.store.defaultImage.has_value());
            EXPECT_EQ(document.store.defaultImage->data, TestSupport::frontCover());
        }
        document.store.addChapter(0);
        document.store.addChapter(1.5);
        document.write(path);

        // Lists what the earlier reading had and the file now lacks. Joined to one string, so that
        // a failure names the losses.
        EXPECT_EQ(TestSupport::lostFromTag(before, path).join(QLatin1Char('\n')).toStdString(), "");
        const ID3Service::ParsedTag tag = ID3Service::parseTag(TestSupport::readFile(path));
        ASSERT_EQ(tag.chapters.size(), 2);
        EXPECT_EQ(tag.defaultImage, tagger.pictures ? std::optional(TestSupport::frontCover()) : std::nullopt);
        // Neither chapter was given a picture. It carries one exactly when there is a default
        // picture to copy into it.
        EXPECT_EQ(tag.chapters[0].imageData.has_value(), tagger.pictures);
    }
}

// Frames packed every way their version allows (compressed, unsynchronised, with a data-length
// indicator, behind an extended header, or in a tag unsynchronised as a whole) outlast a save of
// the chapter editor's document with every field, as mutagen and eyeD3 read them.
TEST(TaggedFiles, FramesPackedEveryWayTheirVersionAllowsOutlastAChapterWrite)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("cover.png"));
    TestSupport::writeFile(picture, CuemarkTest::picture(40, 30));
    for (const QString& version : {QStringLiteral("3"), QStringLiteral("4")}) {
        SCOPED_TRACE(version.toStdString());
        const QString path = copyTo(dir, toneMp3(false), QStringLiteral("packed-%1.mp3").arg(version));
        // The script packs the frames itself, because taggers seldom use these forms, and it takes
        // the version as a plain 3 or 4.
        const auto written = runProcess(TestSupport::python3(), {TestSupport::id3JudgeScript(),
                                                                 QStringLiteral("write-packed"), path, version, picture});
        ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
        const TestSupport::OutsideReading before = TestSupport::readOutside(path);
        // Makes sure that the outside reader understood all six packed frames. One missed here
        // would be missing from the comparison below as well, and its loss would go unnoticed.
        ASSERT_EQ(before.mutagen[QStringLiteral("order")].toArray().size(), 6);

        ChapterDocument document = ChapterDocument::read(path);
        document.store.addChapter(0);
        document.write(path);

        EXPECT_EQ(TestSupport::lostFromTag(before, path).join(QLatin1Char('\n')).toStdString(), "");
        // The document had no chapters of its own, so the one just added is the one expected.
        EXPECT_EQ(ID3Service::parseTag(TestSupport::readFile(path)).chapters.size(), 1);
    }
}

// Other frames whose text version 2.4 taggers write in UTF-8 or UTF-16 without BOM keep every
// field through a chapter write: the text turns into UTF-16 with BOM wherever a frame holds it.
TEST(TaggedFiles, FramedTextOfVersion24TaggersKeepsEveryFieldInVersion23Encodings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("framed.mp3"));
    // Picked by its place in the list: the frames named below are the ones this tagger writes, so
    // changing the order of the list changes what this test works on.
    ASSERT_NO_FATAL_FAILURE(TestSupport::writeOtherTag(TestSupport::otherTaggers()[1], toneMp3(false), path));
    const QJsonObject before = TestSupport::id3Judge(QStringLiteral("mutagen-fields"), path);
    EXPECT_TRUE(ID3Service::writeTagToFile(path, {titled(QStringLiteral("One"), 0)}, {}, std::nullopt, 3));
    const QJsonObject after =
        TestSupport::id3Judge(QStringLiteral("mutagen-fields"), path)[QStringLiteral("frames")].toObject();
    // A key is the frame id, followed by description and language where the frame has them. They
    // hold non-ASCII letters on purpose, so a description spoiled by the conversion would already
    // fail the lookup.
    for (const char* key :
         {"APIC:Bäck cover", "GEOB:Öbject", "COMR", "OWNE", "SYLT:Wörter:deu", "USER:deu", "COMM:Nötiz:deu", "TALB",
          "GRP1", "MVNM", "MVIN", "TDES"}) {
        SCOPED_TRACE(key);
        const QJsonObject frame = after[QString::fromUtf8(key)].toObject();
        // 1 is UTF-16 with a byte order mark, one of the two encodings version 2.3 knows.
        EXPECT_EQ(frame[QStringLiteral("encoding")].toInt(), 1);
        // Compares the decoded fields, so the text has to be the same although its bytes are now
        // stored differently.
        EXPECT_EQ(frame[QStringLiteral("fields")],
                  before[QStringLiteral("frames")][QString::fromUtf8(key)][QStringLiteral("fields")]);
    }
    // Without a default picture the front cover goes; the other picture stays.
    EXPECT_FALSE(after.contains(QString::fromUtf8("APIC:Frönt cover")));
}

namespace {

// The chapter ids reachable from the top-level table of what mutagen read, children in order.
QStringList reachableChapters(const QJsonObject& tag)
{
    // Tables are collected first and followed afterwards, because a table may name a child that
    // comes later in the tag.
    QHash<QString, QStringList> tables;
    QString top;
    for (const QJsonValue& value : tag[QStringLiteral("tocs")].toArray()) {
        const QJsonObject toc = value.toObject();
        QStringList children;
        for (const QJsonValue& child : toc[QStringLiteral("children")].toArray()) {
            children << child.toString();
        }
        tables.insert(toc[QStringLiteral("id")].toString(), children);
        // Bit 2 marks the top-level table. If no table has it, top stays empty, the lookup finds
        // no children, and the result is an empty list.
        if (toc[QStringLiteral("flags")].toInt() & 2) {
            top = toc[QStringLiteral("id")].toString();
        }
    }
    QStringList reached;
    // A std::function because the lambda has to call itself by name, which it could not do if it
    // were declared with auto.
    const std::function<void(const QString&, int)> visit = [&](const QString& table, int depth) {
        for (const QString& child : tables.value(table)) {
            // A child that is itself a table is followed, anything else counts as a chapter. The
            // depth limit ends the search when tables refer to each other in a circle; the table's
            // id then lands in the result and spoils the comparison with the expected chapter ids.
            if (tables.contains(child) && depth < 8) {
                visit(child, depth + 1);
            } else {
                reached << child;
            }
        }
    };
    visit(top, 0);
    return reached;
}

} // namespace

// A table of contents counts its children in one byte, so it holds at most 255. With 300 chapters
// a flat table is impossible, and both reading and writing have to deal with tables inside tables.
TEST(TaggedFiles, EveryChapterOfNestedTablesIsReadAndStaysReachableAfterAWrite)
{
    QTemporaryDir dir;
    const QString path = copyTo(dir, toneMp3(), QStringLiteral("nested.mp3"));
    const auto written = runProcess(TestSupport::python3(), {TestSupport::id3JudgeScript(),
                                                             QStringLiteral("mutagen-write-nested"), path,
                                                             QStringLiteral("300")});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();

    const ChapterDocument document = ChapterDocument::read(path);
    // Stops the test when chapters are missing, because the loop below reaches for each of the 300
    // by index.
    ASSERT_EQ(document.store.chapters.size(), 300);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(document.store.chapters[i].title, QStringLiteral("Chapter %1").arg(i));
    }

    // Saved with one title changed: all 300 chapters are written, and every one is reachable
    // from the top-level table through its child tables, in order.
    ChapterDocument edited = document;
    // The last chapter is changed because it lies beyond the first 255, the part that a cut-off
    // table would lose.
    edited.store.chapters[299].title = QStringLiteral("Last");
    edited.write(path);
    const QJsonObject tag = TestSupport::id3Judge(QStringLiteral("mutagen-read"), path);
    EXPECT_EQ(tag[QStringLiteral("chapters")].toArray().size(), 300);
    const QStringList reached = reachableChapters(tag);
    // A chapter can be in the tag and still be named by no table, and players that go by the table
    // would not show it. Hence the count of reachable chapters next to the count of frames.
    ASSERT_EQ(reached.size(), 300);
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        expected << QStringLiteral("chp%1").arg(i);
    }
    // The ids count up from chp0 in the order of the chapters, so equal lists prove that the order
    // also survived the split into child tables.
    EXPECT_EQ(reached, expected);
    const QJsonObject eyed3 = TestSupport::id3Judge(QStringLiteral("eyed3-read"), path);
    EXPECT_EQ(eyed3[QStringLiteral("chapters")].toArray().size(), 300);
    // The top-level table and two child tables, since 300 chapters need more than one table of
    // 255.
    EXPECT_EQ(eyed3[QStringLiteral("tocs")].toArray().size(), 3);

    // And read back whole.
    const ChapterDocument again = ChapterDocument::read(path);
    ASSERT_EQ(again.store.chapters.size(), 300);
    EXPECT_EQ(again.store.chapters[299].title, QStringLiteral("Last"));
}

// An ID3 tag in front of an MP4 would damage it. The refusal is therefore checked at three places
// that can be reached separately: reading the document, saving a store, and calling the tag writer
// directly.
TEST(TaggedFiles, FilesThatHoldNoMPEGAudioAreRefusedBeforeAnythingIsWritten)
{
    QTemporaryDir dir;
    // A real AAC file made by ffmpeg, so it is refused for its format and not because it is
    // broken.
    const QString m4a = copyTo(dir,
                               TestSupport::fixtureMedia(QStringLiteral("tone-1s.m4a"),
                                                         {QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                          QStringLiteral("-i"), QStringLiteral("sine=duration=1"),
                                                          QStringLiteral("-c:a"), QStringLiteral("aac"),
                                                          QStringLiteral("-b:a"), QStringLiteral("16k")}),
                               QStringLiteral("episode.m4a"));
    // Whatever the name says: an MP4 under an .mp3 name is refused as well.
    const QString disguised = copyTo(dir, m4a, QStringLiteral("disguised.mp3"));
    for (const QString& path : {m4a, disguised}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray before = TestSupport::readFile(path);
        EXPECT_FALSE(ID3Service::isMPEGAudioFile(path));

        // Reading does not throw for a wrong format. The document carries the reason as text and
        // has no file bytes, so there is nothing in it that could be saved.
        const ChapterDocument document = ChapterDocument::read(path);
        EXPECT_TRUE(document.refusal.contains(QStringLiteral("is not an MP3 file"))) << document.refusal.toStdString();
        EXPECT_FALSE(document.store.originalData);

        // A store that holds the file's bytes anyway is not written back over it.
        ChapterStore store = ChapterLoader::load(before, 1);
        store.chapters = {titled(QStringLiteral("Intro"), 0)};
        try {
            // Without a stamp the check for changes on disk does not apply, so the error has to
            // come from the check of the format.
            TestSupport::await(ChapterDocument::save(store, path, std::nullopt));
            ADD_FAILURE() << "saved";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.code(), NotMPEGAudio);
            EXPECT_TRUE(error.message().contains(QStringLiteral("is not an MP3 file")));
        }
        try {
            // Called without a document or store in between: the writer checks the format itself
            // and does not depend on its callers for it.
            ID3Service::writeTagToFile(path, store.chapters, {}, std::nullopt, 1);
            ADD_FAILURE() << "written";
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.code(), NotMPEGAudio);
        }
        EXPECT_EQ(TestSupport::readFile(path), before);
        // Still decodable after the refused writes, which also shows that the file did contain
        // sound.
        EXPECT_EQ(TestSupport::decodedAudioMd5(path).isEmpty(), false);
    }
    // MP3 files, with a tag or without, are MPEG audio.
    EXPECT_TRUE(ID3Service::isMPEGAudioFile(toneMp3()));
    EXPECT_TRUE(ID3Service::isMPEGAudioFile(toneMp3(false)));
}
