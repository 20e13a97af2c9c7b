// The text helpers of feed reading (dates, durations, description HTML, entities) on any text:
// no crash, no hang, and results within what they promise.
#include "Wavelore/Subscriptions/RSSText.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto date = Wavelore::parseRSSDate(text); date && !date->isValid()) {
        std::abort();
    }
    if (!std::isfinite(Wavelore::parseDuration(text))) {
        std::abort();
    }
    const QString plain = Wavelore::htmlToPlainText(text);
    if (plain != plain.trimmed()) {
        std::abort();
    }
    Wavelore::decodeHTMLEntities(text);
    if (!text.contains(QLatin1String("&#")) && Wavelore::decodeNumericEntities(text) != text) {
        std::abort();
    }
    Wavelore::urlFromFeedText(text);
    return 0;
}
