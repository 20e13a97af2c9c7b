/*
 * Tests the cutter on small MP4 files assembled in memory, so that one box or table at a time can
 * be damaged and the exact refusal checked. The helpers build on a default set of sample tables,
 * change it, and hand the bytes to the planner or to the box and track parsers. Tests of the
 * planning alone skip the bytes and fill tracks by hand; planning writes its results back into
 * those tracks. The tests that write a copy read it back with the cutter's own parsers, and
 * compare raw bytes where offsets and header fields matter.
 */
#include "MP4Builder.h"

#include "SnipwiseKit/MP4StreamCutter.h"
#include "SnipwiseKit/MediaExporterBytes.h"

#include "support/TestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Snipwise;
using namespace Snipwise::MP4StreamCutter;
using namespace MP4Builder;
using Snipwise::MediaExporter::Bytes::view;

namespace {

// Plans a cut without writing a file and turns the outcome into a string, so that a table of cases
// can compare it. Only Unsupported is caught: any other exception escapes and fails the test. The
// default range reaches far beyond the four seconds of the default track, so it keeps everything.
QString refusalOf(const QByteArray& bytes, const TimeRanges& kept = {{0, 100}})
{
    try {
        planCut(view(bytes), kept);
    } catch (const Unsupported& refusal) {
        return refusal.reason();
    }
    // The parentheses keep this apart from the reasons the tests expect, so an accepted file never
    // passes for a refusal.
    return QStringLiteral("(accepted)");
}

// Hands a fresh copy of the default tables to change. The callers rely on their order: 0 is stsd,
// 1 stts, 2 stsc, 3 stsz and 4 stco. A table appended by change comes after these and leaves the
// indices as they are.
QList<QByteArray> tablesWith(std::function<void(QList<QByteArray>&)> change)
{
    QList<QByteArray> tables = defaultTables();
    change(tables);
    return tables;
}

// Swaps one table and keeps the others, so the new table can contradict them, for instance five
// samples in stts against four in stsz.
QList<QByteArray> replaced(int index, const QByteArray& table)
{
    return tablesWith([&](QList<QByteArray>& tables) { tables[index] = table; });
}

// Parses the first track of a file. The boxes are dereferenced unchecked, so the bytes must hold a
// moov with a trak in it. parseTrack gets the range of the payload, without the header of the
// trak.
Track onlyTrack(const QByteArray& bytes)
{
    const auto top = readBoxes(view(bytes), 0, bytes.size());
    const auto moov = *firstBox(u"moov", top);
    const auto trak = *firstBox(u"trak", readBoxes(view(bytes), moov.payload, moov.end));
    return parseTrack(view(bytes), trak.payload, trak.end);
}

// The boxes along a path of types from the top of a file, e.g. {"moov", "trak"}.
QList<Box> childrenAt(const QByteArray& bytes, const QStringList& path)
{
    QList<Box> level = readBoxes(view(bytes), 0, bytes.size());
    // Each step goes into the first box of its type, so with several tracks the path leads into
    // the first one. A missing box gives an empty list, which then fails the comparison of types
    // instead of being dereferenced.
    for (const QString& type : path) {
        const auto parent = firstBox(type, level);
        if (!parent) {
            return {};
        }
        level = readBoxes(view(bytes), parent->payload, parent->end);
    }
    return level;
}

QStringList typesOf(const QList<Box>& boxes)
{
    QStringList types;
    for (const Box& box : boxes) {
        types.append(box.type);
    }
    return types;
}

QStringList names(const char* spaceSeparated)
{
    return QString::fromLatin1(spaceSeparated).split(QLatin1Char(' '));
}

// Path from the top of a file to the sample tables of its first track, for childrenAt.
const QStringList kStbl = names("moov trak mdia minf stbl");

} // namespace

// The reason is compared word for word, so a file refused by a different check than the intended
// one fails too.
TEST(MP4StreamCutter, RefusesDamagedOrUnsupportedFilesWithTheirReason)
{
    const QByteArray sound = trak(defaultTables());
    const QByteArray mdat = box("mdat", QByteArray(100, 'x'));
    // 550 samples of one byte in a single chunk: the constant size 1 stands in stsz, which
    // therefore lists no sizes.
    const QByteArray wholeFileTrack =
        trak({stsd(), stts({{550, 1}}), stsc({{1, 550}}), stsz({}, 1, 550), stco({quint32(kDataStart)})});
    struct Case {
        const char* name;
        QByteArray bytes;
        QString reason;
    };
    // Where more than one thing is amiss, the row also fixes which check answers. A moof without a
    // moov is reported as a missing moov, not as fragmented. In the row with 0xFFFFFFF0
    // constant-size samples, stts still covers four, yet the answer is about data outside the file
    // and not about the mismatch.
    const QList<Case> cases = {
        {"no moov", fileType() + mdat, QStringLiteral("no moov")},
        {"moof without moov", fileType() + box("moof", {}) + mdat, QStringLiteral("no moov")},
        {"moof", fileType() + box("moof", {}) + box("moov", mvhd() + sound), QStringLiteral("fragmented")},
        {"mvex", file({mvhd(), box("mvex", {}), sound}), QStringLiteral("fragmented (mvex)")},
        {"no mvhd", file({sound}), QStringLiteral("no mvhd")},
        {"no tracks", file({mvhd()}), QStringLiteral("no tracks")},
        {"box past parent", fileType() + be32(500) + QByteArray("moov") + mvhd(), QStringLiteral("box moov overruns")},
        {"64-bit size below 16", fileType() + be32(1) + QByteArray("moov") + be64(8) + mvhd(),
         QStringLiteral("box moov overruns")},
        {"64-bit header cut short", fileType() + be32(1) + QByteArray("moov") + be32(0),
         QStringLiteral("bad 64-bit header")},
        {"size below 8", fileType() + be32(4) + QByteArray("free") + mdat, QStringLiteral("box free overruns")},
        {"non-ASCII type", fileType() + be32(4) + QByteArray("\xff\xfe\xfd\xfc", 4),
         QStringLiteral("box with unreadable type overruns")},
        {"control characters in type", fileType() + be32(0x49443303) + QByteArray("\0\0\0\x0a", 4),
         QStringLiteral("box with unreadable type overruns")},
        {"no tkhd", file({mvhd(), box("trak", box("mdia", {}))}), QStringLiteral("no tkhd")},
        {"no mdia", file({mvhd(), box("trak", tkhd())}), QStringLiteral("no mdia")},
        {"no stbl", file({mvhd(), box("trak", tkhd() + box("mdia", mdhd() + hdlr() + box("minf", {})))}),
         QStringLiteral("no stbl")},
        {"no stsz", file(tablesWith([](auto& t) { t.removeAt(3); }), 1000), QStringLiteral("missing stbl table")},
        {"stz2 only", file(replaced(3, fullBox("stz2", 0, be32(8) + be32(0))), 1000),
         QStringLiteral("missing stbl table")},
        {"stz2 beside stsz", file(tablesWith([](auto& t) { t.append(fullBox("stz2", 0, be32(8) + be32(0))); }), 1000),
         QStringLiteral("stz2")},
        {"two sample descriptions", file(replaced(0, stsd(2)), 1000), QStringLiteral("multiple sample descriptions")},
        {"no chunk offsets", file(tablesWith([](auto& t) { t.removeAt(4); }), 1000),
         QStringLiteral("no chunk offsets")},
        {"stts one sample too many", file(replaced(1, stts({{3, 1000}, {2, 1000}})), 1000),
         QStringLiteral("stts/stsz mismatch")},
        {"stts huge run", file(replaced(1, stts({{0xFFFFFFFF, 1}})), 1000), QStringLiteral("stts/stsz mismatch")},
        {"ctts short",
         file(tablesWith([](auto& t) {
                  // Offsets for three of the four samples.
                  t.append(ctts(0, {{3, 0}}));
              }),
              1000),
         QStringLiteral("ctts mismatch")},
        {"empty stsc", file(replaced(2, stsc({})), 1000), QStringLiteral("empty stsc")},
        {"chunk run from 0", file(replaced(2, stsc({{0, 4}})), 1000), QStringLiteral("bad chunk run")},
        {"chunk run past the chunks", file(replaced(2, stsc({{1, 2}, {3, 2}})), 1000), QStringLiteral("bad chunk run")},
        {"chunks hold more", file(replaced(2, stsc({{1, 5}})), 1000), QStringLiteral("stsc/stsz overflow")},
        {"chunks hold fewer", file(replaced(2, stsc({{1, 3}})), 1000), QStringLiteral("sample count mismatch")},
        {"truncated stsz", file(replaced(3, fullBox("stsz", 0, be32(0))), 1000), QStringLiteral("truncated stsz")},
        {"stsz past its box", file(replaced(3, fullBox("stsz", 0, be32(0) + be32(10) + be32(1))), 1000),
         QStringLiteral("stsz overruns box")},
        {"table past its box", file(replaced(1, fullBox("stts", 0, be32(5) + be32(4) + be32(1000))), 1000),
         QStringLiteral("table overruns box")},
        {"table without count", file(replaced(1, fullBox("stts", 0, {})), 1000), QStringLiteral("truncated box")},
        {"zero media timescale", file(defaultTables(), 0), QStringLiteral("zero timescale")},
        {"zero movie timescale", file({mvhd(0), sound}), QStringLiteral("zero timescale")},
        {"samples past the end", file(replaced(4, stco({5000})), 1000), QStringLiteral("sample data outside file")},
        {"countless constant-size samples", file(replaced(3, stsz({}, 1, 0xFFFFFFF0)), 1000),
         QStringLiteral("sample data outside file")},
        {"64-bit offset past the end", file(replaced(4, co64({0xFFFFFFFFFFFFull})), 1000),
         QStringLiteral("sample data outside file")},
        {"samples sharing their bytes",
         file({mvhd(), trak({stsd(), stts({{10, 1000}}), stsc({{1, 1}}), stsz(QList<quint32>(10, 100)),
                             stco(QList<quint32>(10, quint32(kDataStart)))})}),
         QStringLiteral("overlapping samples")},
        {"mvhd without its fields", file({fullBox("mvhd", 0, be32(0)), sound}), QStringLiteral("truncated box")},
        // Each track's 550 one-byte samples fit in the file, both tracks' do not; the damaged
        // third track is never read, so many such tracks cannot fill the memory first.
        {"tracks that together claim more than the file",
         file({mvhd(), wholeFileTrack, wholeFileTrack, box("trak", tkhd())}), QStringLiteral("overlapping samples")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusalOf(c.bytes), c.reason) << c.name;
    }
    EXPECT_EQ(refusalOf(file(defaultTables(), 1000), {}), QStringLiteral("no ranges"));
    // An empty range (5 to 5) and a reversed one (3 to 2) keep nothing, so a list of such ranges
    // counts as no ranges at all.
    EXPECT_EQ(refusalOf(file(defaultTables(), 1000), {{5, 5}, {3, 2}}), QStringLiteral("no ranges"));
}

TEST(MP4StreamCutter, GarbageAndTruncationsAreRefusedNeverCrash)
{
    QByteArray garbage(4096, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (char& byte : garbage) {
        byte = char(random.bounded(256));
    }
    EXPECT_NE(refusalOf(garbage), QStringLiteral("(accepted)"));
    const QByteArray whole = file(defaultTables(), 1000);
    // Tries each proper prefix, from the empty file to the one that lacks a single byte.
    for (qsizetype length = 0; length < whole.size(); ++length) {
        EXPECT_NE(refusalOf(whole.left(length)), QStringLiteral("(accepted)")) << length;
    }
    // The control for the loop above: the full file is accepted, so the refusals come from the
    // missing bytes alone.
    EXPECT_EQ(refusalOf(whole), QStringLiteral("(accepted)"));
}

TEST(MP4StreamCutter, ReadsBoxSizesOfZeroAndSixtyFourBitsAndIgnoresShortTails)
{
    // Three boxes in a row: free takes bytes 0 to 12; wide has size field 1 and its real size, 20,
    // in the eight bytes after the type, so it takes 12 to 32; rest has size 0 and runs to the end
    // at 50.
    const QByteArray bytes = box("free", "abcd") + be32(1) + QByteArray("wide") + be64(20) + QByteArray("efgh") +
                             be32(0) + QByteArray("rest") + QByteArray("0123456789");
    const auto boxes = readBoxes(view(bytes), 0, bytes.size());
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes[1].type, QStringLiteral("wide"));
    // The 64-bit size makes the header 16 bytes long instead of 8, and it counts towards the size:
    // 20 leaves 4 bytes of payload.
    EXPECT_EQ(boxes[1].payload, boxes[1].start + 16);
    EXPECT_EQ(boxes[1].end, boxes[1].start + 20);
    EXPECT_EQ(boxes[2].end, bytes.size());
    // Fewer than 8 bytes left before the end are no box.
    const QByteArray tail = box("free", "abcd") + QByteArray("1234567");
    EXPECT_EQ(readBoxes(view(tail), 0, tail.size()).size(), 1);
}

TEST(MP4StreamCutter, ExpandsSampleTables)
{
    // Constant sizes list no entries.
    const Track constant = onlyTrack(file(
        {mvhd(), trak({stsd(), stts({{5, 1000}}), stsc({{1, 5}}), stsz({}, 10, 5), stco({quint32(kDataStart)})})}));
    EXPECT_EQ(constant.sizes, std::vector<qint64>(5, 10));

    // Composition offsets are signed only in version 1.
    const quint32 minus1000 = quint32(-1000);
    const Track signedOffsets = onlyTrack(file(tablesWith([&](auto& t) {
                                                   t.append(ctts(1, {{4, minus1000}}));
                                               }),
                                               1000));
    EXPECT_EQ(signedOffsets.cttsOffsets, std::vector<qint64>(4, -1000));
    const Track unsignedOffsets = onlyTrack(file(tablesWith([&](auto& t) {
                                                     t.append(ctts(0, {{4, minus1000}}));
                                                 }),
                                                 1000));
    // The same 32 bits read without a sign: 4294966296, which is 2^32 - 1000. The vector holds
    // 64-bit values, so this must not wrap back to -1000.
    EXPECT_EQ(unsignedOffsets.cttsOffsets, std::vector<qint64>(4, (qint64(1) << 32) - 1000));

    // co64 wins over stco.
    const Track wide = onlyTrack(file(tablesWith([](auto& t) {
                                          // The two tables disagree on purpose. With the chunk at
                                          // 90 from stco or one byte after the data start from
                                          // co64, the offsets below tell which one was read.
                                          t[4] = stco({90});
                                          t.append(co64({quint64(kDataStart) + 1}));
                                      }),
                                      1000));
    // Within the one chunk each sample starts where the one before ends: sizes 10, 20 and 30 put
    // the samples 1, 11, 31 and 61 bytes after the data start.
    EXPECT_EQ(wide.offsets, (std::vector<qint64>{kDataStart + 1, kDataStart + 11, kDataStart + 31, kDataStart + 61}));

    // Runs of (1, 10) and (3, 5) over four chunks: 10, 10, 5 and 5 samples.
    QList<quint32> ones(30, 1);
    const Track chunks = onlyTrack(file({mvhd(), trak({stsd(), stts({{30, 1}}), stsc({{1, 10}, {3, 5}}), stsz(ones),
                                                       stco({quint32(kDataStart), 40, 60, 80})})}));
    // Sample 9 is the last of the first chunk and 10 the first of the second. The second run
    // starts at chunk 3, so samples 20 and 25 open the chunks of five.
    EXPECT_EQ(chunks.offsets[9], kDataStart + 9);
    EXPECT_EQ(chunks.offsets[10], 40);
    EXPECT_EQ(chunks.offsets[20], 60);
    EXPECT_EQ(chunks.offsets[25], 80);
    // The chunks hold 30 samples. With 29 sizes they hold one too many, and with 31 one sample is
    // left without a chunk; each has its own reason.
    EXPECT_EQ(refusalOf(file({mvhd(), trak({stsd(), stts({{29, 1}}), stsc({{1, 10}, {3, 5}}),
                                            stsz(QList<quint32>(29, 1)), stco({quint32(kDataStart), 40, 60, 80})})})),
              QStringLiteral("stsc/stsz overflow"));
    EXPECT_EQ(refusalOf(file({mvhd(), trak({stsd(), stts({{31, 1}}), stsc({{1, 10}, {3, 5}}),
                                            stsz(QList<quint32>(31, 1)), stco({quint32(kDataStart), 40, 60, 80})})})),
              QStringLiteral("sample count mismatch"));

    // An stss without entries says that no sample is a key frame, while a track without stss has
    // only key frames. The flag keeps the two apart, as the list is empty in both.
    const Track emptySync = onlyTrack(file(tablesWith([](auto& t) { t.append(stss({})); }), 1000));
    EXPECT_TRUE(emptySync.hasStss);
    EXPECT_TRUE(emptySync.syncSamples.empty());
}

namespace {

// Builds a track as planPieces needs it, without any bytes behind it. Each sample gets size 1, and
// missing composition offsets become zeros, so samples are shown when they are decoded.
Track syntheticTrack(const char* handler, qint64 timescale, std::vector<qint64> deltas,
                     std::vector<qint64> offsets = {})
{
    Track track;
    track.handler = QString::fromLatin1(handler);
    track.mediaTimescale = timescale;
    // The sizes must be assigned before deltas is moved from. The line for the offsets counts
    // decodeDeltas for the same reason.
    track.sizes.assign(deltas.size(), 1);
    track.decodeDeltas = std::move(deltas);
    track.cttsOffsets = offsets.empty() ? std::vector<qint64>(track.decodeDeltas.size(), 0) : std::move(offsets);
    return track;
}

} // namespace

TEST(MP4StreamCutter, PiecesStartOnKeyFramesAfterTheCutAndEndWhereNoLaterFrameIsNeeded)
{
    // One-second frames in two closed groups; decode order I0 P3 B1 B2 P6 B4 B5 | I7 P10 B8 B9 P11.
    Track video = syntheticTrack("vide", 1, std::vector<qint64>(12, 1), {0, 2, -1, -1, 2, -1, -1, 0, 2, -1, -1, 0});
    video.hasStss = true;
    // Sample numbers count from 1 as in stss, so these are indices 0 and 7 of the decode order, I0
    // and I7.
    video.syncSamples = {1, 8};
    // Quarter-second sound frames, and two six-second chapters.
    const Track sound = syntheticTrack("soun", 4, std::vector<qint64>(48, 1));
    const Track chapters = syntheticTrack("text", 1, {6, 6});
    std::vector<Track> tracks = {video, sound, chapters};

    // The first range ends inside the group shown 4 to 6, whose P6 would be shown in the cut:
    // the piece ends before it, at 4. The second range starts on the key frame at 7.
    const TimeRanges pieces = planPieces(tracks, {{0, 5.5}, {7, 12}}, 1000);
    EXPECT_EQ(pieces, (TimeRanges{{0, 4}, {7, 12}}));
    // Indices count in decode order: 0 to 3 are shown at 0, 3, 1 and 2, which fills 0 to 4 without
    // a gap. Index 4, P6, is left out, and with it the B-frames 5 and 6 that need it.
    EXPECT_EQ(tracks[0].keptIndices, (std::vector<qint64>{0, 1, 2, 3, 7, 8, 9, 10, 11}));
    // 4 s and 5 s of pieces at the 1000 units per second passed to planPieces.
    EXPECT_EQ(tracks[0].outputSpan, 9000);
    // The sound follows the pieces and not the requested ranges: 9 s at four frames a second.
    EXPECT_EQ(tracks[1].keptIndices.size(), 36u);
    // A chapter is longer than a piece, so it is shortened instead of dropped: the first one, 0 to
    // 6, keeps 0 to 4, and the second, 6 to 12, keeps 7 to 12.
    EXPECT_EQ(tracks[2].keptDeltas, (std::vector<qint64>{4, 5}));

    // A range starts on the first key frame at or after its start; one without a key frame of
    // its own goes with the cut before it, and so does the file's tail when no key frame follows
    // the cut at all. Only a copy left with no piece is refused.
    const struct {
        TimeRanges ranges;
        TimeRanges pieces;
        std::vector<qint64> kept;
    } cases[] = {
        {{{0, 3}, {5, 12}}, {{0, 1}, {7, 12}}, {0, 7, 8, 9, 10, 11}},
        {{{0, 4.5}, {7, 12}}, {{0, 4}, {7, 12}}, {0, 1, 2, 3, 7, 8, 9, 10, 11}},
        {{{2, 3}, {6.5, 12}}, {{7, 12}}, {7, 8, 9, 10, 11}},
        {{{8, 12}}, {}, {}},
        {{{0, 1}, {2, 3}, {8, 12}}, {{0, 1}}, {0}},
        {{{2, 3}, {8, 12}}, {}, {}},
    };
    // In the first case the range ends at 3, where P3 is shown. B1 and B2 are decoded after P3 and
    // need it, so only I0 stays and the piece ends at 1. The second range, from 5, waits for the
    // key frame at 7. An empty list of pieces stands for a refusal.
    for (const auto& c : cases) {
        // planPieces writes into the tracks, so each case starts from untouched ones.
        tracks = {video, sound};
        if (c.pieces.isEmpty()) {
            EXPECT_THROW(planPieces(tracks, c.ranges, 1000), Unsupported) << c.ranges.front().start;
            continue;
        }
        EXPECT_EQ(planPieces(tracks, c.ranges, 1000), c.pieces) << c.ranges.front().start;
        EXPECT_EQ(tracks[0].keptIndices, c.kept) << c.ranges.front().start;
    }
}

TEST(MP4StreamCutter, ARefusedSecondOrDisabledPictureNamesWhatWasFound)
{
    // Pictures with dependent frames: a key frame each second.
    const auto picture = [](bool enabled) {
        Track track = syntheticTrack("vide", 1, std::vector<qint64>(12, 1));
        track.hasStss = true;
        // The list stops at 11 of 12 samples. The last one is no key frame, which makes this a
        // track with dependent frames.
        track.syncSamples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        track.isEnabled = enabled;
        return track;
    };
    const Track sound = syntheticTrack("soun", 4, std::vector<qint64>(48, 1));
    const struct {
        std::vector<Track> tracks;
        QString reason;
    } cases[] = {
        {{picture(false), sound}, QStringLiteral("its only video track is disabled")},
        {{picture(false), picture(false), sound}, QStringLiteral("its 2 video tracks are all disabled")},
        {{picture(true), picture(true), sound}, QStringLiteral("2 video tracks")},
        {{picture(true), picture(false), sound}, QStringLiteral("2 video tracks, 1 of them disabled")},
    };
    for (const auto& c : cases) {
        std::vector<Track> tracks = c.tracks;
        try {
            planPieces(tracks, {{0, 5}, {7, 12}}, 1000);
            ADD_FAILURE() << "not refused: " << c.reason.toStdString();
        } catch (const Unsupported& refusal) {
            EXPECT_EQ(refusal.reason(), c.reason);
        }
    }
}

// A piece cannot end inside a sound frame, so each end is off by a fraction of one. If every piece
// were rounded on its own, these errors could add up over 20 pieces; the test demands that the
// running total stays within one frame.
TEST(MP4StreamCutter, SoundStaysWithinOneFrameOfThePictureOverManyPieces)
{
    // 40 ms pictures, all key frames, and 1024-sample frames at 44.1 kHz (23.2 ms): every
    // piece end falls inside a sound frame.
    std::vector<Track> tracks = {syntheticTrack("vide", 25, std::vector<qint64>(1500, 1)),
                                 syntheticTrack("soun", 44100, std::vector<qint64>(2600, 1024))};
    TimeRanges ranges;
    // Pieces of 1.00 to 1.24 s, each a whole number of 40 ms pictures. The varying length makes
    // the ends fall at different places within a sound frame.
    for (int i = 0; i < 20; ++i) {
        ranges.append({i * 3.0, i * 3.0 + 1.0 + 0.04 * (i % 7)});
    }
    const TimeRanges pieces = planPieces(tracks, ranges, 1000);
    ASSERT_EQ(pieces.size(), 20);
    // Where each piece ends in the copy, and where the sound kept for it ends.
    double pictureEnd = 0;
    qsizetype kept = 0;
    qint64 soundEnd = 0;
    for (const TimeRange& piece : pieces) {
        pictureEnd += piece.end - piece.start;
        // Counts the kept sound frames that start before the end of this piece in the source; kept
        // carries on from the piece before. The margin of 1 ms leaves out a frame that starts
        // right at the end. The gap of almost 2 s to the next piece keeps its frames out of this
        // count.
        while (kept < qsizetype(tracks[1].keptIndices.size()) &&
               double(tracks[1].keptIndices[std::size_t(kept)]) * 1024 / 44100 < piece.end - 0.001) {
            soundEnd += 1024;
            ++kept;
        }
        EXPECT_NEAR(double(soundEnd) / 44100, pictureEnd, 1024.0 / 44100) << piece.start;
    }
}

TEST(MP4StreamCutter, RewritesTablesDurationsAndOffsets)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.mp4"));
    // An edit list with no entries. The copy has to get one of its own, since its first track
    // needs a delay.
    const QByteArray editList = box("edts", fullBox("elst", 0, be32(0)));
    const QByteArray first = trak(tablesWith([](auto& t) {
                                      t.append(ctts(0, {{1, 1024}, {1, 2048}, {2, 3072}}));
                                  }),
                                  1000, editList);
    const QByteArray second =
        trak({stsd(), stts({{2, 2000}}), stsc({{1, 2}}), stsz({5, 5}), stco({quint32(kDataStart) + 100})});
    QByteArray data;
    // No two bytes are alike, so a sample copied from a wrong place shows in the comparison.
    for (int i = 0; i < 110; ++i) {
        data.append(char(i));
    }
    const QByteArray source = fileType() + box("mdat", data) + box("moov", mvhd() + first + second + box("udta", "x"));

    cut(view(source), output, {{0, 100}});
    const QByteArray bytes = TestSupport::readFile(output);
    EXPECT_EQ(bytes.left(kFileTypeSize), fileType());
    EXPECT_EQ(typesOf(readBoxes(view(bytes), 0, bytes.size())), names("ftyp moov mdat"));
    EXPECT_EQ(typesOf(childrenAt(bytes, names("moov"))), names("mvhd trak trak udta"));
    EXPECT_EQ(typesOf(childrenAt(bytes, names("moov trak"))), names("tkhd edts mdia"));
    // The chunk offsets are written as co64 although the source has stco.
    EXPECT_EQ(typesOf(childrenAt(bytes, kStbl)), names("stsd stts ctts stsc stsz co64"));

    const auto moov = *firstBox(u"moov", readBoxes(view(bytes), 0, bytes.size()));
    const auto tracks = readBoxes(view(bytes), moov.payload, moov.end);
    // The list holds all children of moov, with mvhd at index 0, so the tracks are at 1 and 2.
    const Track one = parseTrack(view(bytes), tracks[1].payload, tracks[1].end);
    const Track two = parseTrack(view(bytes), tracks[2].payload, tracks[2].end);
    EXPECT_EQ(one.sizes, (std::vector<qint64>{10, 20, 30, 40}));
    // The smallest offset, 1024, is taken off all of them: 1024, 2048, 3072, 3072 become 0, 1024,
    // 2048, 2048. The edit list makes up for it.
    EXPECT_EQ(one.cttsOffsets, (std::vector<qint64>{0, 1024, 2048, 2048}));
    // The second track's data follows the first track's kept bytes, and the bytes are the source's.
    EXPECT_EQ(two.offsets.front(), one.offsets.front() + 100);
    EXPECT_EQ(bytes.mid(one.offsets.front(), 110), data);
    const auto mdat = *firstBox(u"mdat", readBoxes(view(bytes), 0, bytes.size()));
    EXPECT_EQ(mdat.end - mdat.payload, 110);
    // Durations: mvhd and tkhd in movie units, mdhd in media units. The first sample is shown
    // 1.024 s after it is decoded, so the copy's edit list delays the first track by that much.
    EXPECT_EQ(MediaExporter::Bytes::read32(view(bytes), tracks[0].start + 24), 5024u);
    // The media header counts only the samples, four of 1000, without the delay.
    EXPECT_EQ(MediaExporter::Bytes::read32(view(bytes), one.mdhd.start + 24), 4000u);

    // Equal composition offsets need no table; a source without ftyp gets the default one.
    const QByteArray plain = box("mdat", data) + box("moov", mvhd() + trak(tablesWith([](auto& t) {
                                                                 t.append(ctts(0, {{4, 512}}));
                                                                 // With no ftyp in front, the sample data starts
                                                                 // right after the 8-byte header of mdat.
                                                                 t[4] = stco({8});
                                                             })));
    cut(view(plain), output, {{2.5, 100}});
    const QByteArray cutPlain = TestSupport::readFile(output);
    EXPECT_EQ(cutPlain.left(28), box("ftyp", QByteArray("isom") + be32(512) + QByteArray("isomiso2mp41")));
    EXPECT_EQ(typesOf(childrenAt(cutPlain, kStbl)), names("stsd stts stsc stsz co64"));
    // mvhd is the first box in moov, so its duration lies behind the 28 bytes of ftyp, the 8 of
    // the moov header and 24 of its own. Two of the four one-second samples are left.
    EXPECT_EQ(MediaExporter::Bytes::read32(view(cutPlain), 28 + 8 + 24), 2000u);
}

TEST(MP4StreamCutter, RefusesDurationsTheirFieldsCannotHoldAndEmptiedTracks)
{
    // Two samples of 2^32 - 1 seconds each at timescale 1: the sum no longer fits a 32-bit
    // duration. The range up to 1e12 keeps both of them.
    const QByteArray longTrack =
        file({stsd(), stts({{2, 0xFFFFFFFF}}), stsc({{1, 2}}), stsz({1, 1}), stco({quint32(kDataStart)})}, 1);
    EXPECT_EQ(refusalOf(longTrack, {{0, 1e12}}), QStringLiteral("duration too long"));

    // The second track ends after 1 s while the first lasts 4 s, so a range from 2 to 4 leaves
    // samples in the first only.
    const QByteArray shortSecond =
        file({mvhd(), trak(defaultTables()),
              trak({stsd(), stts({{1, 1000}}), stsc({{1, 1}}), stsz({5}), stco({quint32(kDataStart)})})});
    EXPECT_EQ(refusalOf(shortSecond, {{2, 4}}), QStringLiteral("track emptied by cut"));
}

TEST(MP4StreamCutter, CopiesBoxesThatRunToTheirParentsEndWithTheirRealSize)
{
    // Overwrites the size field with 0, which means that the box runs to the end of its parent.
    // That holds only for a last box.
    const auto runningToTheEnd = [](QByteArray box) {
        box.replace(0, 4, be32(0));
        return box;
    };
    QByteArray data;
    for (int i = 0; i < 100; ++i) {
        data.append(char(i));
    }
    // Size 0 on the last box of stbl, of minf and of the file (its sample data starts at 8): in the
    // copy, other boxes follow them.
    const QByteArray stbl =
        box("stbl", stts({{4, 1000}}) + stsc({{1, 4}}) + stsz({10, 20, 30, 40}) + stco({8}) + runningToTheEnd(stsd()));
    const QByteArray minf = box("minf", box("smhd", QByteArray(8, '\0')) + stbl + runningToTheEnd(box("dinf", "d")));
    const QByteArray source = box("mdat", data) +
                              box("moov", mvhd() + box("trak", tkhd() + box("mdia", mdhd() + hdlr() + minf))) +
                              runningToTheEnd(fileType());
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.mp4"));
    cut(view(source), output, {{0, 100}});

    const QByteArray bytes = TestSupport::readFile(output);
    // Compares the size field of ftyp too. Had the 0 been copied, ftyp, which now comes first,
    // would swallow the rest of the file.
    EXPECT_EQ(bytes.left(kFileTypeSize), fileType());
    ASSERT_EQ(typesOf(readBoxes(view(bytes), 0, bytes.size())), names("ftyp moov mdat"));
    // stbl now comes after dinf, and in stbl the stsd has moved to the front. A size of 0 left on
    // either would hide the boxes behind it.
    EXPECT_EQ(typesOf(childrenAt(bytes, names("moov trak mdia minf"))), names("smhd dinf stbl"));
    ASSERT_EQ(typesOf(childrenAt(bytes, kStbl)), names("stsd stts stsc stsz co64"));
    const Track copied = onlyTrack(bytes);
    EXPECT_EQ(copied.sizes, (std::vector<qint64>{10, 20, 30, 40}));
    EXPECT_EQ(bytes.mid(copied.offsets.front(), 100), data);
}
