#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <span>

// The 4-byte header of an MPEG audio Layer III frame (MPEG-1, MPEG-2 and MPEG-2.5), shared by the
// frame scan and the code that rewrites frames of a cut copy.
namespace Snipwise::MediaExporter::MP3Header {

struct FrameHeader {
    qint64 length = 0;
    qint64 samples = 0;
    qint64 sampleRate = 0;
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    bool isMono = false;
    bool hasChecksum = false; // two bytes of frame checksum follow the header

    bool isMPEG1() const { return version == 3; }
};

inline constexpr int kMPEG1BitRates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
inline constexpr int kMPEG2BitRates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
inline constexpr int kMPEG1Rates[3] = {44100, 48000, 32000};
inline constexpr int kMPEG2Rates[3] = {22050, 24000, 16000};
inline constexpr int kMPEG25Rates[3] = {11025, 12000, 8000};

// Bytes of a frame with this header's version and sample rate at a bit-rate index (1 to 14),
// padding byte included when `padded`.
inline qint64 frameLength(const FrameHeader& header, int bitRateIndex, bool padded)
{
    const qint64 bitRate = (header.isMPEG1() ? kMPEG1BitRates : kMPEG2BitRates)[bitRateIndex];
    return (header.isMPEG1() ? 144 : 72) * bitRate * 1000 / header.sampleRate + (padded ? 1 : 0);
}

inline std::optional<FrameHeader> readHeader(std::span<const std::uint8_t> bytes, qint64 p)
{
    if (p < 0 || p + 4 > qint64(bytes.size())) {
        return std::nullopt;
    }
    const std::uint8_t b1 = bytes[p + 1];
    const std::uint8_t b2 = bytes[p + 2];
    const std::uint8_t b3 = bytes[p + 3];
    if (bytes[p] != 0xFF || b1 < 0xE0) {
        return std::nullopt;
    }
    const int version = (b1 >> 3) & 3;
    if (version == 1 || (b1 & 6) != 2) {
        return std::nullopt;
    }
    const int bitRateIndex = b2 >> 4;
    const int rateIndex = (b2 >> 2) & 3;
    if (bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) {
        return std::nullopt;
    }
    FrameHeader header;
    header.version = version;
    header.sampleRate = (version == 3 ? kMPEG1Rates : version == 2 ? kMPEG2Rates : kMPEG25Rates)[rateIndex];
    header.length = frameLength(header, bitRateIndex, (b2 >> 1) & 1);
    if (header.length < 4) {
        return std::nullopt;
    }
    header.samples = header.isMPEG1() ? 1152 : 576;
    header.isMono = b3 >= 0xC0;
    header.hasChecksum = (b1 & 1) == 0;
    return header;
}

// Bytes of side information after the header (and its checksum, when it has one).
inline qint64 sideInformationSize(const FrameHeader& header)
{
    return header.isMPEG1() ? (header.isMono ? 17 : 32) : (header.isMono ? 9 : 17);
}

// A protected frame's checksum covers the header's last two bytes and the side information:
// CRC-16 with the polynomial 0x8005, from 0xFFFF, most significant bit first. Sets it in a
// protected frame; leaves any other frame as it is.
inline void updateFrameChecksum(QByteArray& frame)
{
    const auto header =
        readHeader(std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size())), 0);
    if (!header || !header->hasChecksum || frame.size() < 6 + sideInformationSize(*header)) {
        return;
    }
    quint16 crc = 0xFFFF;
    const auto feed = [&crc](std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool carry = ((crc >> 15) ^ (byte >> bit)) & 1;
            crc = quint16(crc << 1);
            if (carry) {
                crc ^= 0x8005;
            }
        }
    };
    feed(std::uint8_t(frame[2]));
    feed(std::uint8_t(frame[3]));
    for (qint64 i = 0; i < sideInformationSize(*header); ++i) {
        feed(std::uint8_t(frame[6 + i]));
    }
    frame[4] = char(crc >> 8);
    frame[5] = char(crc & 0xFF);
}

} // namespace Snipwise::MediaExporter::MP3Header
