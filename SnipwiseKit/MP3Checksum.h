#pragma once

#include <QtGlobal>

#include <cstdint>
#include <span>

namespace Snipwise::MediaExporter {

// The CRC-16 that an MP3 info frame's encoder extension states of the frame and of the audio
// after it (polynomial 0x8005, bits reflected, starting at 0): `crc` carried on over `bytes`.
// An hour of audio is some 60 MB, so it runs at memory speed where the processor can.
quint16 mp3Checksum(quint16 crc, std::span<const std::uint8_t> bytes);

// `crc` carried on over `bytes` zero bytes, without going through them: how far the checksum of
// some bytes moves when others follow, so that
// mp3Checksum(0, A then B) == advancedChecksum(mp3Checksum(0, A), |B|) ^ mp3Checksum(0, B).
quint16 advancedChecksum(quint16 crc, qint64 bytes);

} // namespace Snipwise::MediaExporter
