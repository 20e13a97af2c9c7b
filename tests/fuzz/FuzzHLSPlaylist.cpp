// Master and media playlists of any text: renditions and segments come out, or the program's
// own error; no crash, no hang.
#include "Wavelore/Subscriptions/HLSPlaylist.h"

#include "Platform/Error.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QUrl base(QStringLiteral("https://media.example.com/show/master.m3u8"));
    try {
        Wavelore::HLS::chooseRenditions(text, base);
    } catch (const Platform::Error&) {
    }
    try {
        if (Wavelore::HLS::segmentURLs(text, base).isEmpty()) {
            std::abort(); // a playlist without segments is an error, never an empty list
        }
    } catch (const Platform::Error&) {
    }
    return 0;
}
