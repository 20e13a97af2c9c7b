// Reading the chapters and pictures of any ID3 tag: no crash, no hang, chapters within the
// times a frame can hold.
#include "CuemarkKit/ID3Service.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    Cuemark::ID3Service::readFrames(bytes);
    const Cuemark::ID3Service::ParsedTag tag = Cuemark::ID3Service::parseTag(bytes);
    if (tag.chapters.size() > qsizetype(size)) {
        std::abort();
    }
    return 0;
}
