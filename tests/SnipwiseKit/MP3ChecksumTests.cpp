/*
 * Checks the table-free meaning of two checksum functions: mp3Checksum is compared with a plain
 * bitwise CRC-16 over seeded random data, and advancedChecksum with the checksum of real zero
 * bytes. The second test also joins the checksums of two parts into that of the whole.
 */
#include "SnipwiseKit/MP3Checksum.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Snipwise::MediaExporter;

namespace {

// A negative length means everything from `from` on. The span owns nothing, so `data` must outlive
// it; a temporary lasts until the end of the full expression.
std::span<const std::uint8_t> bytesOf(const QByteArray& data, qsizetype from = 0, qsizetype length = -1)
{
    return {reinterpret_cast<const std::uint8_t*>(data.constData()) + from,
            std::size_t(length < 0 ? data.size() - from : length)};
}

// The checksum as its definition gives it, one bit at a time.
quint16 bitByBit(quint16 crc, std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Bits leave at the low end, so the polynomial 0x8005 appears mirrored as 0xA001.
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        }
    }
    return crc;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(62);
    for (char& byte : data) {
        byte = char(generator.bounded(256));
    }
    return data;
}

} // namespace

TEST(MP3Checksum, IsTheReflectedCRC16OfAnyLengthAtAnyAddress)
{
    EXPECT_EQ(mp3Checksum(0, bytesOf(QByteArray("123456789"))), 0xBB3D);
    const QByteArray data = randomBytes(5000);
    QRandomGenerator generator(7);
    // Short runs, runs around the sizes taken in steps, and frames of an hour's stream.
    for (qsizetype length = 0; length < 600; ++length) {
        for (qsizetype from : {0, 1, 7, 15}) {
            const quint16 start = quint16(generator.bounded(0x10000));
            const auto bytes = bytesOf(data, from, length);
            ASSERT_EQ(mp3Checksum(start, bytes), bitByBit(start, bytes)) << length << " bytes from " << from;
        }
    }
    EXPECT_EQ(mp3Checksum(0x1234, bytesOf(data, 3)), bitByBit(0x1234, bytesOf(data, 3)));
}

TEST(MP3Checksum, AdvancesOverZerosWithoutGoingThroughThem)
{
    const QByteArray data = randomBytes(3000);
    for (qsizetype split : {0, 1, 2, 16, 63, 64, 65, 417, 1500, 3000}) {
        const quint16 before = mp3Checksum(0, bytesOf(data, 0, split));
        const quint16 after = mp3Checksum(0, bytesOf(data, split));
        // The CRC is linear: with 3000 bytes split at 417, the head's checksum carried over 2583
        // zeros, XORed with the tail's from 0, gives the whole's.
        EXPECT_EQ(advancedChecksum(before, data.size() - split) ^ after, mp3Checksum(0, bytesOf(data))) << split;
        const QByteArray zeros(split, '\0');
        // The start is nonzero because a zero checksum stays zero over zeros.
        EXPECT_EQ(advancedChecksum(0xBEEF, split), mp3Checksum(0xBEEF, bytesOf(zeros))) << split;
    }
}
