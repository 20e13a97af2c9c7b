/*
 * Builds small MP4 files in memory, byte by byte, so that a test can choose each table value, even
 * an inconsistent one. The table functions write what they are given without checking it; trak()
 * nests their output under one track, and file() puts that into a moov behind the sample bytes. As
 * moov comes last, its size never shifts the samples, so chunk offsets can be counted from
 * kDataStart before the tables exist.
 */
#pragma once

#include "CutterJudges.h"

#include <QByteArray>
#include <QList>

#include <utility>

// Hand-made MP4 files for the reader's and cutter's edge cases: one "ftyp", an "mdat" with
// sample bytes right after it, and a "moov" built from the given parts.
namespace MP4Builder {

using CutterJudges::be32;
using CutterJudges::be64;
using CutterJudges::box;
using CutterJudges::fullBox;

// 8 bytes of box header plus the 12 bytes of payload in fileType(); change both together, or every
// chunk offset based on kDataStart is off.
inline constexpr qint64 kFileTypeSize = 20;
// Where the sample bytes of file() start: after ftyp and the mdat header.
inline constexpr qint64 kDataStart = kFileTypeSize + 8;

inline QByteArray fileType()
{
    return box("ftyp", QByteArray("isom") + be32(0) + QByteArray("isom"));
}

inline QByteArray mvhd(quint32 timescale = 1000, quint32 duration = 4000)
{
    return fullBox("mvhd", 0, be32(0) + be32(0) + be32(timescale) + be32(duration) + QByteArray(80, '\0'));
}
inline QByteArray tkhd(quint32 duration = 4000)
{
    return fullBox("tkhd", 0, be32(0) + be32(0) + be32(1) + be32(0) + be32(duration) + QByteArray(60, '\0'));
}
inline QByteArray mdhd(quint32 timescale = 1000, quint32 duration = 4000)
{
    return fullBox("mdhd", 0, be32(0) + be32(0) + be32(timescale) + be32(duration) + be32(0));
}
inline QByteArray hdlr(const char* handler = "soun")
{
    // Reads exactly four bytes from the pointer, so a handler must have at least four characters.
    return fullBox("hdlr", 0, be32(0) + QByteArray(handler, 4) + QByteArray(12, '\0') + QByteArray(1, '\0'));
}
inline QByteArray stsd(quint32 entries = 1)
{
    // One sample entry is written whatever the count says, so entries = 2 declares more than the
    // box holds.
    return fullBox("stsd", 0, be32(entries) + box("mp4a", QByteArray(28, '\0')));
}
inline QByteArray stts(const QList<std::pair<quint32, quint32>>& runs)
{
    QByteArray payload = be32(quint32(runs.size()));
    for (const auto& [count, delta] : runs) {
        payload += be32(count) + be32(delta);
    }
    return fullBox("stts", 0, payload);
}
// Offsets are unsigned here; for a negative one in version 1, pass its two's complement, such as
// quint32(-1000).
inline QByteArray ctts(quint8 version, const QList<std::pair<quint32, quint32>>& runs)
{
    QByteArray payload = be32(quint32(runs.size()));
    for (const auto& [count, offset] : runs) {
        payload += be32(count) + be32(offset);
    }
    return fullBox("ctts", version, payload);
}
inline QByteArray stsc(const QList<std::pair<quint32, quint32>>& entries)
{
    QByteArray payload = be32(quint32(entries.size()));
    for (const auto& [firstChunk, perChunk] : entries) {
        payload += be32(firstChunk) + be32(perChunk) + be32(1);
    }
    return fullBox("stsc", 0, payload);
}
inline QByteArray stsz(const QList<quint32>& sizes, quint32 defaultSize = 0, quint32 count = 0)
{
    // A nonzero default size makes count the sample count: stsz({}, 10, 4) means four samples of
    // 10 bytes. Otherwise count is ignored and the list's length is written.
    QByteArray payload = be32(defaultSize) + be32(defaultSize ? count : quint32(sizes.size()));
    for (quint32 size : sizes) {
        payload += be32(size);
    }
    return fullBox("stsz", 0, payload);
}
inline QByteArray stco(const QList<quint32>& offsets)
{
    QByteArray payload = be32(quint32(offsets.size()));
    for (quint32 offset : offsets) {
        payload += be32(offset);
    }
    return fullBox("stco", 0, payload);
}
inline QByteArray co64(const QList<quint64>& offsets)
{
    QByteArray payload = be32(quint32(offsets.size()));
    for (quint64 offset : offsets) {
        payload += be64(offset);
    }
    return fullBox("co64", 0, payload);
}
inline QByteArray stss(const QList<quint32>& numbers)
{
    QByteArray payload = be32(quint32(numbers.size()));
    for (quint32 number : numbers) {
        payload += be32(number);
    }
    return fullBox("stss", 0, payload);
}

// Four samples of 10, 20, 30 and 40 bytes, one second each, in one chunk.
inline QList<QByteArray> defaultTables()
{
    return {stsd(), stts({{4, 1000}}), stsc({{1, 4}}), stsz({10, 20, 30, 40}), stco({quint32(kDataStart)})};
}

inline QByteArray trak(const QList<QByteArray>& tables, quint32 timescale = 1000, const QByteArray& afterHeader = {})
{
    // Only the timescale varies, the durations stay 4000: at timescale 2000 the mdhd says 2 s
    // while the tkhd still says 4 s of the movie's 1000 units.
    return box("trak", tkhd() + afterHeader +
                           box("mdia", mdhd(timescale) + hdlr() +
                                           box("minf", box("smhd", QByteArray(8, '\0')) + box("stbl", tables.join()))));
}

// ftyp, then mdat with `data` (100 counting bytes by default), then moov with the given children.
inline QByteArray file(const QList<QByteArray>& moovChildren, QByteArray data = {})
{
    // Byte i has value i and lies at kDataStart + i, so the second default sample starts at 38
    // with value 10. Empty data also gets this filling.
    if (data.isEmpty()) {
        for (int i = 0; i < 100; ++i) {
            data.append(char(i));
        }
    }
    return fileType() + box("mdat", data) + box("moov", moovChildren.join());
}

// The timescale selects this overload; without it the list is taken as moov's children, not as
// sample tables.
inline QByteArray file(const QList<QByteArray>& tables, quint32 timescale)
{
    return file({mvhd(), trak(tables, timescale)});
}

} // namespace MP4Builder
