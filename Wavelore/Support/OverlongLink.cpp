/*
 * Turns a link's length into a refusal text: 32,766 characters still pass, 32,767 are refused.
 */
#include "Wavelore/Support/OverlongLink.h"

namespace Wavelore {

std::optional<QString> overlongLinkText(const QString& link)
{
    constexpr qsizetype kRefusedLength = 32767;
    if (link.size() < kRefusedLength) {
        return std::nullopt;
    }
    return QStringLiteral("The link is %L1 characters long, longer than any site takes.").arg(link.size());
}

} // namespace Wavelore
