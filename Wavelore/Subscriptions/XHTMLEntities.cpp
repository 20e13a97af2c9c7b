#include "Wavelore/Subscriptions/XHTMLEntities.h"

#include <algorithm>

namespace Wavelore::XHTMLEntities {

namespace {

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view text, std::string_view lowerCase)
{
    return std::equal(text.begin(), text.end(), lowerCase.begin(), lowerCase.end(),
                      [](char a, char b) { return lowered(a) == b; });
}

bool containsIgnoringCase(std::string_view text, std::string_view lowerCase)
{
    for (size_t at = 0; at + lowerCase.size() <= text.size(); ++at) {
        if (equalIgnoringCase(text.substr(at, lowerCase.size()), lowerCase)) {
            return true;
        }
    }
    return false;
}

// The file a system identifier names ("xhtml1-strict.dtd" of ".../DTD/xhtml1-strict.dtd").
std::string_view fileNamed(std::string_view systemID)
{
    const size_t slash = systemID.find_last_of('/');
    return slash == std::string_view::npos ? systemID : systemID.substr(slash + 1);
}

bool namesXHTML(std::string_view publicID, std::string_view systemID)
{
    // "xhtml1-strict.dtd", "xhtml11.dtd", "xhtml-basic11.dtd".
    const std::string_view file = fileNamed(systemID);
    return containsIgnoringCase(publicID, "//dtd xhtml") ||
           (file.size() > 9 && equalIgnoringCase(file.substr(0, 5), "xhtml") &&
            equalIgnoringCase(file.substr(file.size() - 4), ".dtd"));
}

bool namesNetscapeRSS(std::string_view publicID, std::string_view systemID)
{
    return containsIgnoringCase(publicID, "//dtd rss 0.91//") || equalIgnoringCase(fileNamed(systemID), "rss-0.91.dtd");
}

} // namespace

Declared declaredBy(std::string_view publicID, std::string_view systemID)
{
    if (namesXHTML(publicID, systemID)) {
        return Declared::all;
    }
    return namesNetscapeRSS(publicID, systemID) ? Declared::latin1 : Declared::none;
}

std::optional<char32_t> codePoint(std::string_view name, Declared declared)
{
    if (declared == Declared::none) {
        return std::nullopt;
    }
    const std::span<const Entity> entities = table();
    const auto found = std::lower_bound(entities.begin(), entities.end(), name,
                                        [](const Entity& entity, std::string_view key) { return entity.name < key; });
    if (found == entities.end() || found->name != name) {
        return std::nullopt;
    }
    if (declared == Declared::latin1 && (found->codePoint < 0xA0 || found->codePoint > 0xFF)) {
        return std::nullopt;
    }
    return found->codePoint;
}

} // namespace Wavelore::XHTMLEntities
