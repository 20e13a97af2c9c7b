// Cuts of real encoder output, judged by ffprobe and ffmpeg: every piece of the copy shows the
// same stretch of the source in every track, starts on a key frame and decodes cleanly, also
// for sources whose edit lists hide priming, pre-roll or delay a track.
#include "CutterJudges.h"

#include "SnipwiseKit/MediaExporter.h"

#include "support/TestSupport.h"

#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Snipwise;
using namespace CutterJudges;

namespace {

constexpr double kTolerance = 0.002;

QStringList lavfi(const QString& source)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

QStringList encoding(int keyInterval)
{
    return {QStringLiteral("-c:v"),     QStringLiteral("libx264"),    QStringLiteral("-preset"),
            QStringLiteral("veryfast"), QStringLiteral("-bf"),        QStringLiteral("3"),
            QStringLiteral("-g"),       QString::number(keyInterval), QStringLiteral("-sc_threshold"),
            QStringLiteral("0"),        QStringLiteral("-c:a"),       QStringLiteral("aac"),
            QStringLiteral("-b:a"),     QStringLiteral("48k"),        QStringLiteral("-shortest")};
}

// 8 s of counting pictures at 25 fps with B-frames and a key frame every 1.92 s, and noise (so
// that no two AAC frames are alike) at 48 kHz. The muxer's edit lists hide the encoder's delay
// and the AAC priming.
QString pictures(int seconds)
{
    return QStringLiteral("testsrc=size=96x64:rate=25:duration=%1").arg(seconds);
}

QString withBFrames()
{
    return TestSupport::fixtureMedia(QStringLiteral("sync-bf3.mp4"),
                                     lavfi(pictures(8)) + lavfi(QStringLiteral("anoisesrc=d=8:a=0.3:r=48000")) +
                                         encoding(48));
}

QString withTwoSoundTracks()
{
    return TestSupport::fixtureMedia(QStringLiteral("sync-two-sound.mp4"),
                                     lavfi(pictures(8)) + lavfi(QStringLiteral("anoisesrc=d=8:a=0.3:r=48000:seed=1")) +
                                         lavfi(QStringLiteral("anoisesrc=d=8:a=0.3:r=44100:seed=2")) +
                                         QStringList{QStringLiteral("-map"), QStringLiteral("0"),
                                                     QStringLiteral("-map"), QStringLiteral("1"),
                                                     QStringLiteral("-map"), QStringLiteral("2")} +
                                         encoding(48));
}

// A stream copy from 1.5 s: it starts on the key frame before, whose pictures the edit list hides.
QString copiedFromOneAndAHalfSeconds()
{
    return TestSupport::fixtureMedia(QStringLiteral("sync-ss.mp4"),
                                     {QStringLiteral("-ss"), QStringLiteral("1.5"), QStringLiteral("-i"), withBFrames(),
                                      QStringLiteral("-c"), QStringLiteral("copy")});
}

// The sound starts 0.48 s after the picture, through an empty edit.
QString withDelayedSound()
{
    return TestSupport::fixtureMedia(QStringLiteral("sync-delayed.mp4"),
                                     {QStringLiteral("-i"), withBFrames(), QStringLiteral("-itsoffset"),
                                      QStringLiteral("0.48"), QStringLiteral("-i"), withBFrames(),
                                      QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                                      QStringLiteral("1:a"), QStringLiteral("-c"), QStringLiteral("copy")});
}

// A run of the copy's video that shows one stretch of the source.
struct Piece {
    double start = 0; // in the copy
    double end = 0;
    double offset = 0; // source time minus copy time
    bool startsOnKey = false;
};

QList<Packet> ofStream(const QList<Packet>& packets, int stream)
{
    QList<Packet> result;
    std::copy_if(packets.begin(), packets.end(), std::back_inserter(result),
                 [stream](const Packet& packet) { return packet.stream == stream; });
    return result;
}

// Source time of every packet of the copy (all of one stream), found by its data: a packet that
// follows the source packet matched last continues that run (identical packets, such as
// skipped pictures, are common); else it is the first later source packet with its data.
QList<double> sourceTimes(const QList<Packet>& source, const QList<Packet>& copy)
{
    QList<double> result;
    qsizetype matched = -1;
    for (const Packet& packet : copy) {
        qsizetype found = -1;
        if (matched + 1 < source.size() && source[matched + 1].hash == packet.hash) {
            found = matched + 1;
        } else {
            for (qsizetype j = matched + 1; j < source.size() && found < 0; ++j) {
                found = source[j].hash == packet.hash ? j : -1;
            }
        }
        EXPECT_GE(found, 0) << "a packet of stream " << packet.stream << " is not the source's, or out of order";
        if (found < 0) {
            result.append(NAN);
            continue;
        }
        matched = found;
        result.append(source[found].pts);
    }
    return result;
}

QList<Piece> videoPieces(const QList<Packet>& video, const QList<double>& sourceTime)
{
    QList<Piece> pieces;
    for (qsizetype i = 0; i < video.size(); ++i) {
        const double offset = sourceTime[i] - video[i].pts;
        if (pieces.isEmpty() || std::abs(offset - pieces.last().offset) > 0.001) {
            pieces.append({INFINITY, -INFINITY, offset, video[i].isKey});
        }
        if (!video[i].isHidden) {
            pieces.last().start = std::min(pieces.last().start, video[i].pts);
            pieces.last().end = std::max(pieces.last().end, video[i].pts + video[i].duration);
        }
    }
    return pieces;
}

// Cuts source and checks the copy against it; returns the copy's video pieces.
QList<Piece> expectCutInSync(const QString& source, const TimeRanges& cuts, bool startsInsideAFrame)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("cut.mp4"));
    MediaExporter::exportMediaNow(source, output, cuts);
    EXPECT_EQ(decodeErrors(output), QByteArray());
    const QList<Packet> before = probePackets(source);
    const QList<Packet> after = probePackets(output);
    const TimeRanges kept =
        MediaExporter::keptRanges(MediaExporter::normalizedRanges(cuts), MediaExporter::measureAssetDuration(source));

    const QList<Packet> video = ofStream(after, 0);
    const QList<Piece> pieces = videoPieces(video, sourceTimes(ofStream(before, 0), video));
    std::vector<double> sourceKeys;
    for (const Packet& packet : ofStream(before, 0)) {
        if (packet.isKey && !packet.isHidden) {
            sourceKeys.push_back(packet.pts);
        }
    }
    double sourceVideoEnd = 0;
    for (const Packet& packet : ofStream(before, 0)) {
        sourceVideoEnd = std::max(sourceVideoEnd, packet.pts + packet.duration);
    }
    // Where the piece of a kept range starts in the source: where the range does at the file's
    // start, else on the first key frame at or after its start (a range without one goes with
    // the cut before it).
    const auto expectedStart = [&](const TimeRange& range) {
        if (range.start < 0.001) {
            return range.start;
        }
        const auto after = std::lower_bound(sourceKeys.begin(), sourceKeys.end(), range.start - kTolerance);
        return after == sourceKeys.end() ? INFINITY : *after;
    };
    for (const Piece& piece : pieces) {
        EXPECT_TRUE(piece.startsOnKey) << "piece at " << piece.start;
        const double from = piece.start + piece.offset;
        const double to = piece.end + piece.offset;
        // The first range the piece shows, and the last.
        const auto first =
            std::find_if(kept.begin(), kept.end(), [&](const TimeRange& r) { return from < r.end - kTolerance; });
        if (first == kept.end()) {
            ADD_FAILURE() << "piece from source " << from << " after every kept range";
            continue;
        }
        EXPECT_NEAR(from, expectedStart(*first), kTolerance);
        const auto last = std::find_if(kept.rbegin(), kept.rend(), [&](const TimeRange& r) { return r.start < to; });
        if (last == kept.rend()) {
            ADD_FAILURE() << "piece to source " << to << " before every kept range";
            continue;
        }
        // It ends with that range, or a few reordered frames before it: nothing of the cut stays.
        EXPECT_LE(to, last->end + kTolerance);
        EXPECT_GT(to, std::min(last->end, sourceVideoEnd) - 0.2);
    }
    // No kept range is lost: a piece shows all of it from where it starts.
    for (const TimeRange& range : kept) {
        const double from = expectedStart(range);
        if (from >= sourceVideoEnd - kTolerance || from >= range.end - 0.2) {
            continue;
        }
        const bool shown = std::any_of(pieces.begin(), pieces.end(), [&](const Piece& piece) {
            return piece.start + piece.offset <= std::max(from, range.start) + kTolerance &&
                   piece.end + piece.offset >= std::min(range.end, sourceVideoEnd) - 0.2;
        });
        EXPECT_TRUE(shown) << "kept range " << range.start << " to " << range.end << " is not shown";
    }

    // Every sound packet plays with the picture of its piece, within one frame of sound. FFmpeg
    // moves a picture track whose edit starts inside a frame to that frame's start, in the
    // source and the copy alike but not always by the same amount: such sources get half a
    // picture frame more.
    const double slack = startsInsideAFrame ? 0.02 : 0.0005;
    int lastStream = 0;
    for (const Packet& packet : after) {
        lastStream = std::max(lastStream, packet.stream);
    }
    const auto shownEnd = [](const QList<Packet>& packets) {
        double end = -INFINITY;
        for (const Packet& packet : packets) {
            end = packet.isHidden ? end : std::max(end, packet.pts + packet.duration);
        }
        return end;
    };
    for (int stream = 1; stream <= lastStream; ++stream) {
        const QList<Packet> sound = ofStream(after, stream);
        const QList<double> soundSource = sourceTimes(ofStream(before, stream), sound);
        for (qsizetype i = 0; i < sound.size(); ++i) {
            if (sound[i].isHidden) {
                continue;
            }
            const double middle = sound[i].pts + sound[i].duration / 2;
            // Sound that outlasts the picture in the source goes on with the last piece.
            const bool afterPicture = middle >= pieces.last().end;
            bool matches = false;
            for (const Piece& piece : pieces) {
                const bool holds = (middle >= piece.start - slack && middle < piece.end + slack) ||
                                   (afterPicture && &piece == &pieces.last());
                matches = matches || (holds && std::abs(soundSource[i] - sound[i].pts - piece.offset) <=
                                                   sound[i].duration + slack);
            }
            EXPECT_TRUE(matches) << "sound of stream " << stream << " at " << sound[i].pts << " shows source time "
                                 << soundSource[i] << ", no picture near it does";
        }
        // The sound ends with the picture, unless it outlasts it in the source.
        const double sourceExcess = std::max(0.0, shownEnd(ofStream(before, stream)) - shownEnd(ofStream(before, 0)));
        EXPECT_NEAR(shownEnd(sound), pieces.last().end + sourceExcess, sound.last().duration + slack)
            << "stream " << stream;
    }
    return pieces;
}

QList<QByteArray> shownHashes(const QList<Packet>& packets, int stream)
{
    QList<QByteArray> result;
    for (const Packet& packet : ofStream(packets, stream)) {
        if (!packet.isHidden) {
            result.append(packet.hash);
        }
    }
    return result;
}

} // namespace

TEST(MP4CutSync, EveryPieceShowsTheSameStretchInEveryTrack)
{
    struct Case {
        const char* name;
        QString source;
        TimeRanges cuts;
        int pieces;
        bool startsInsideAFrame = false;
    };
    const TimeRanges oneCut = {{1.0, 2.5}};
    const TimeRanges threeCuts = {{0.5, 1.0}, {2.2, 2.9}, {4.1, 4.5}};
    const QList<Case> cases = {
        {"B-frames, one cut", withBFrames(), oneCut, 2},
        {"B-frames, three cuts", withBFrames(), threeCuts, 4},
        {"two sound tracks, three cuts", withTwoSoundTracks(), threeCuts, 4},
        // Nine cuts, 0.8 s apart, key frames every 1.92 s: a kept range without a key frame of its
        // own goes with the cut before it.
        {"B-frames, nine cuts",
         withBFrames(),
         {{0.4, 0.6}, {1.2, 1.4}, {2.0, 2.2}, {2.8, 3.0}, {3.6, 3.8}, {4.4, 4.6}, {5.2, 5.4}, {6.0, 6.2}, {6.8, 7.0}},
         -1},
        {"hidden pre-roll, first second cut", copiedFromOneAndAHalfSeconds(), {{0.2, 1.0}}, 2, true},
        // The first 0.1 s ends before any point the frames shown up to it are complete: it goes
        // with the cut after it.
        {"hidden pre-roll, three cuts", copiedFromOneAndAHalfSeconds(), {{0.1, 0.2}, {1.0, 1.5}, {3.0, 3.5}}, 3, true},
        {"delayed sound, one cut", withDelayedSound(), oneCut, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype pieces = expectCutInSync(c.source, c.cuts, c.startsInsideAFrame).size();
        if (c.pieces >= 0) {
            EXPECT_EQ(pieces, c.pieces);
        }
    }
}

TEST(MP4CutSync, AnUncutCopyShowsExactlyWhatTheSourceShows)
{
    for (const QString& source : {withBFrames(), copiedFromOneAndAHalfSeconds(), withDelayedSound()}) {
        SCOPED_TRACE(source.toStdString());
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("copy.mp4"));
        MediaExporter::exportMediaNow(source, output, {});
        const QList<Packet> before = probePackets(source);
        const QList<Packet> after = probePackets(output);
        for (int stream = 0; stream < 2; ++stream) {
            EXPECT_TRUE(shownHashes(after, stream) == shownHashes(before, stream))
                << "stream " << stream << ": " << shownHashes(after, stream).size() << " packets shown, "
                << shownHashes(before, stream).size() << " in the source";
            const QList<Packet> was = ofStream(before, stream);
            const QList<Packet> is = ofStream(after, stream);
            const auto firstShown = [](const QList<Packet>& packets) {
                return std::find_if(packets.begin(), packets.end(), [](const Packet& p) { return !p.isHidden; })->pts;
            };
            EXPECT_NEAR(firstShown(is), firstShown(was), 0.0005) << "stream " << stream;
        }
        EXPECT_EQ(decodeErrors(output), QByteArray());
        EXPECT_NEAR(TestSupport::ffprobeDuration(output), TestSupport::ffprobeDuration(source), 0.03);
    }
}
