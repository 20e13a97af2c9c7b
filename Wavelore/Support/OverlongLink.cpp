#include "Wavelore/Support/OverlongLink.h"

namespace Wavelore {

std::optional<QString> overlongLinkText(const QString& link)
{
    constexpr qsizetype kRefusedLength = 32767;
    if (link.size() < kRefusedLength) {
        return std::nullopt;
    }
    return QStringLiteral("The link is %L1 characters long, longer than any site takes. Check what was copied, then "
                          "paste the link again.")
        .arg(link.size());
}

} // namespace Wavelore
