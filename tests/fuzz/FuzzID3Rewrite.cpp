// Rewriting any tag gives none, the old tag (ID3v2.2) or a tag whose size field covers it exactly.
#include "SnipwiseKit/ID3ChapterRewrite.h"
#include "SnipwiseKit/MP3FrameCutter.h"

#include <cstdlib>

using namespace Snipwise::MediaExporter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto tag = rewriteID3Tag({data, size}, {{0, 30}, {35, 95}, {100, 1e7}});
    if (!tag) {
        return 0;
    }
    const std::span<const std::uint8_t> rewritten(reinterpret_cast<const std::uint8_t*>(tag->constData()),
                                                  std::size_t(tag->size()));
    if (size > 3 && data[3] >= 3 && id3TagSize(rewritten).value_or(-1) != tag->size() && tag->size() > 10) {
        std::abort();
    }
    return 0;
}
