// Any document either parses or fails with the program's own error: no crash, no hang, no
// other exception, and every item that comes out has the enclosure it was kept for.
#include "Wavelore/Subscriptions/RSSFeedParser.h"

#include "Platform/Error.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const Wavelore::RSSChannel channel =
            Wavelore::RSSFeedParser().parse(document, QUrl(QStringLiteral("https://feeds.example.com/show.xml")));
        if (channel.title.isEmpty()) {
            std::abort();
        }
        for (const Wavelore::RSSItem& item : channel.items) {
            if (!item.enclosureURL().isValid() || item.guid().isEmpty() || item.title().isEmpty()) {
                std::abort();
            }
        }
    } catch (const Platform::Error&) {
    }
    return 0;
}
