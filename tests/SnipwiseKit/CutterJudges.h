#pragma once

#include "SnipwiseKit/TimeRange.h"
#include "SnipwisePrinting.h"
#include "support/MediaFixtures.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

// Outside judges of the cutters' output (ffprobe, ffmpeg, GStreamer, AtomicParsley, mp3val,
// Python's mutagen, eyeD3) and small builders of binary test inputs.
namespace CutterJudges {

struct Packet {
    int stream = 0;
    double pts = 0;
    double duration = 0;
    bool isKey = false;
    bool isHidden = false; // dropped by the file's edit list ("D" in ffprobe's flags)
    QByteArray hash;
    qint64 size = 0;
    qint64 position = -1; // of its data in the file
};

// Every packet of the file in file (decode) order, with ffprobe's MD5 of its data.
QList<Packet> probePackets(const QString& path);
// Hashes of one stream's packets, in order.
QList<QByteArray> hashes(const QList<Packet>& packets, int stream);
// Pictures decoded by ffmpeg, judged by their MD5.
using TestSupport::DecodedPicture;
using TestSupport::decodedPictureHashes;
// ffprobe's description of each stream, one "key=value" per field that describes the coding.
QStringList codecParameters(const QString& path);
// What `ffmpeg -v error -i path -f null -` prints; empty when the whole file decodes cleanly.
QByteArray decodeErrors(const QString& path);
// The length in seconds that GStreamer's discoverer reads of a file, as Qt Multimedia's GStreamer
// backend shows it; 0 when it reads none.
double gstreamerDuration(const QString& path);
// The top-level box types AtomicParsley lists.
QStringList topLevelAtoms(const QString& path);
// Runs Debian's Python with a script; stdout, and a failed test on a non-zero exit.
QByteArray runPython(const QString& script, const QStringList& arguments);

// Big-endian builders for hand-made files.
QByteArray be32(quint32 value);
QByteArray be64(quint64 value);
QByteArray box(const char* type, const QByteArray& payload);
QByteArray fullBox(const char* type, quint8 version, const QByteArray& payload);

} // namespace CutterJudges
