// A cut of any bytes (a start cut off and a join, whose frames around it are rewritten from what
// their side information says) reads nothing out of bounds and writes a copy of whole frames.
#include "SnipwiseKit/MP3FrameCutter.h"
#include "SnipwiseKit/MP3FrameHeader.h"

#include "Platform/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace Snipwise::MediaExporter;

namespace {

void cutAndRescan(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/wavelore-fuzz-mp3-XXXXXX"));
    const QString input = folder.filePath(QStringLiteral("in.mp3"));
    const QString output = folder.filePath(QStringLiteral("out.mp3"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
        std::abort();
    }
    file.close();
    QFile::remove(output); // a copy that replaces a file is synced to disk first, which takes long
    try {
        exportMP3(input, output, {{0.2, 0.4}, {0.6, 1e9}});
    } catch (const Platform::Error&) {
        return; // no stream, or nothing kept
    }
    QFile copy(output);
    if (!copy.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    const QByteArray copied = copy.readAll();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(copied.constData()),
                                              std::size_t(copied.size()));
    if (!scanMP3Frames(bytes).empty()) {
        return;
    }
    // The scan locks on to two frames in a row; a copy that kept one frame is that frame alone.
    const qint64 tag = id3TagSize(bytes).value_or(0);
    const auto header = MP3Header::readHeader(bytes, tag);
    if (!header || tag + header->length != copied.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (scanMP3Frames({data, size}).size() >= 2) {
        cutAndRescan(data, size);
    }
    return 0;
}
