/*
 * Moves integers in and out of byte buffers, most significant byte first. Reading goes through
 * spans without bounds checks, so a caller asks holds about a position before reading there.
 * Writing either grows a buffer or overwrites bytes it already has, which lets a value be filled
 * in once it is known.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <span>

// Big-endian reads and writes for the cutters' binary formats. Reads take a position the caller
// has already checked against the data's size.
namespace Snipwise::MediaExporter::Bytes {

inline quint32 read32(std::span<const std::uint8_t> data, qint64 at)
{
    const auto* p = data.data() + at;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

inline quint64 read64(std::span<const std::uint8_t> data, qint64 at)
{
    return (quint64(read32(data, at)) << 32) | read32(data, at + 4);
}

inline bool holds(std::span<const std::uint8_t> data, qint64 at, qint64 length)
{
    // Compares length with the bytes left, since at + length could overflow: at 6 of 8 bytes, a
    // length of 4 exceeds the remaining 2.
    return at >= 0 && length >= 0 && at <= qint64(data.size()) && length <= qint64(data.size()) - at;
}

inline void append32(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

inline void append64(QByteArray& out, quint64 value)
{
    append32(out, quint32(value >> 32));
    append32(out, quint32(value));
}

inline void put32(QByteArray& out, qint64 at, quint32 value)
{
    out[at] = char(value >> 24);
    out[at + 1] = char(value >> 16);
    out[at + 2] = char(value >> 8);
    out[at + 3] = char(value);
}

inline void put64(QByteArray& out, qint64 at, quint64 value)
{
    put32(out, at, quint32(value >> 32));
    put32(out, at + 4, quint32(value));
}

inline std::span<const std::uint8_t> view(const QByteArray& data)
{
    // The span owns nothing: it is valid only while data lives unchanged.
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
}

} // namespace Snipwise::MediaExporter::Bytes
