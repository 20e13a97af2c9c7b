/*
 * Encodes float PCM to constant-bitrate MP3 with LAME and writes the bytes through a file
 * descriptor of its own. The constructor configures LAME before it creates the file, so refused
 * settings leave an existing file untouched. encode() sends LAME's output through a pending buffer
 * that joins small pieces into larger writes; finish() drains LAME, empties that buffer and then
 * overwrites the first frame in place. finish() must come last, since it gives up the descriptor;
 * without it, the destructor closes the file and pending bytes never reach it.
 */
#include "Platform/Media/Mp3Encoder.h"

#include "Platform/Error.h"
#include "Platform/WriteFailure.h"

#include <QFile>
#include <QFileInfo>

#include <lame/lame.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace Platform::Media {

namespace {
constexpr size_t kPendingBytes = 256 * 1024;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

void Mp3Encoder::LameDeleter::operator()(lame_global_struct* flags) const
{
    lame_close(flags);
}

Mp3Encoder::Mp3Encoder(const QString& outputPath, int sampleRate, int channels, Mp3Settings settings)
    : m_lame(lame_init()), m_path(outputPath), m_channels(channels)
{
    if (!m_lame) {
        throw waveloreError(QStringLiteral("Could not start the MP3 encoder"));
    }
    if (channels < 1 || channels > 2 || sampleRate <= 0) {
        throw waveloreError(QStringLiteral("The MP3 encoder takes one or two channels, not %1").arg(channels));
    }
    lame_set_in_samplerate(m_lame.get(), sampleRate);
    lame_set_num_channels(m_lame.get(), channels);
    lame_set_mode(m_lame.get(), channels == 1 ? MONO : JOINT_STEREO);
    lame_set_out_samplerate(m_lame.get(), 0); // LAME chooses from the input rate
    lame_set_VBR(m_lame.get(), vbr_off);
    lame_set_brate(m_lame.get(), settings.bitrateKbps);
    lame_set_quality(m_lame.get(), settings.quality);
    // Makes LAME put out a placeholder as the first frame, which finish() overwrites at offset 0.
    lame_set_bWriteVbrTag(m_lame.get(), 1);
    if (lame_init_params(m_lame.get()) < 0) {
        throw waveloreError(QStringLiteral("The MP3 encoder does not accept %1 Hz with %2 channels").arg(sampleRate).arg(channels));
    }
    m_descriptor =
        ::open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (m_descriptor < 0) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        throw writeError(error,
                         QStringLiteral("Could not create %1: %2").arg(QFileInfo(outputPath).fileName(), systemReason(error)));
    }
    m_pending.reserve(kPendingBytes);
}

Mp3Encoder::~Mp3Encoder()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

void Mp3Encoder::failWriting(int error) const
{
    throw writeError(error, QStringLiteral("Could not write %1: %2").arg(QFileInfo(m_path).fileName(), systemReason(error)));
}

void Mp3Encoder::writeOrThrow(const unsigned char* data, qint64 size)
{
    // Zero is normal here: LAME holds samples back until it has a whole frame.
    if (size <= 0) {
        return;
    }
    // Older bytes go out first, which keeps the stream in order and the buffer within its reserved
    // size: with 262000 bytes pending, a piece of 418 would pass 262144, so the 262000 are written
    // and the 418 start a new batch.
    if (m_pending.size() + size_t(size) > kPendingBytes) {
        flushPending();
    }
    // The buffer is empty by now, so a piece this large can go straight to the file without
    // overtaking anything.
    if (size_t(size) >= kPendingBytes) {
        writeAt(data, size, -1);
        return;
    }
    m_pending.insert(m_pending.end(), data, data + size);
}

void Mp3Encoder::flushPending()
{
    writeAt(m_pending.data(), qint64(m_pending.size()), -1);
    m_pending.clear();
}

void Mp3Encoder::writeAt(const unsigned char* data, qint64 size, qint64 offset)
{
    if (m_descriptor < 0) {
        failWriting(EBADF);
    }
    while (size > 0) {
        const ssize_t written = offset < 0 ? ::write(m_descriptor, data, size_t(size))
                                           : ::pwrite(m_descriptor, data, size_t(size), off_t(offset));
        // A signal came before any byte was written, so the same range is tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            failWriting(errno);
        }
        // No progress and no errno; without this the loop would never end.
        if (written == 0) {
            failWriting(EIO);
        }
        data += written;
        size -= written;
        // A negative offset stays as it is, because it means the file's current position.
        if (offset >= 0) {
            offset += written;
        }
    }
}

void Mp3Encoder::encode(const float* interleaved, int frames)
{
    if (frames <= 0) {
        return;
    }
    // LAME's documented worst case: 1.25 × samples + 7200 bytes.
    m_buffer.resize(size_t(frames) * 5 / 4 + 7200);
    int written = 0;
    if (m_channels == 2) {
        written = lame_encode_buffer_interleaved_ieee_float(m_lame.get(), interleaved, frames, m_buffer.data(),
                                                            int(m_buffer.size()));
    } else {
        written = lame_encode_buffer_ieee_float(m_lame.get(), interleaved, interleaved, frames, m_buffer.data(),
                                                int(m_buffer.size()));
    }
    if (written < 0) {
        throw waveloreError(QStringLiteral("MP3 encoding failed (%1)").arg(written));
    }
    writeOrThrow(m_buffer.data(), written);
}

void Mp3Encoder::finish()
{
    m_buffer.resize(7200);
    const int written = lame_encode_flush(m_lame.get(), m_buffer.data(), int(m_buffer.size()));
    if (written < 0) {
        throw waveloreError(QStringLiteral("MP3 encoding failed (%1)").arg(written));
    }
    writeOrThrow(m_buffer.data(), written);
    // The Info frame was written first as a placeholder; now that the length is known,
    // put the real one in its place.
    std::vector<unsigned char> tag(2880);
    const size_t tagSize = lame_get_lametag_frame(m_lame.get(), tag.data(), tag.size());
    // The placeholder may still be pending. Written after the tag, it would land on top of it.
    flushPending();
    // LAME returns 0 when it has no tag and the needed size when the buffer is too small; neither
    // may be written.
    if (tagSize > 0 && tagSize <= tag.size()) {
        writeAt(tag.data(), qint64(tagSize), 0);
    }
    // Some file systems report a failed write only when the file closes.
    const int descriptor = std::exchange(m_descriptor, -1);
    if (::close(descriptor) != 0 && errno != EINTR) {
        failWriting(errno);
    }
}

} // namespace Platform::Media
