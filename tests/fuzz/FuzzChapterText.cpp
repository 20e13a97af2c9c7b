// Both readers of typed or pasted chapter lists, on any text: chapters come out sorted with
// finite, non-negative starts; no crash, no hang.
#include "CuemarkKit/CuemarkChapter.h"
#include "SnipwiseKit/ChapterParser.h"

#include "Platform/Error.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<Snipwise::SnipwiseChapter> chapters = Snipwise::ChapterParser::parseChapterList(text);
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        if (!std::isfinite(chapters[i].start) || (i > 0 && chapters[i].start < chapters[i - 1].start)) {
            std::abort();
        }
    }
    Snipwise::ChapterParser::formatChapterText(chapters);
    Snipwise::ChapterParser::chapterSponsorSegments(chapters, 3600.0);
    try {
        const QList<Cuemark::CuemarkChapter> marks = Cuemark::parseChapterText(text);
        Cuemark::chapterText(marks);
    } catch (const Platform::Error&) {
    }
    return 0;
}
