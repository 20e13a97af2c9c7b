#include "Wavelore/Subscriptions/XHTMLEntities.h"

#include <algorithm>

namespace Wavelore::XHTMLEntities {

std::optional<char32_t> codePoint(std::string_view name)
{
    const std::span<const Entity> entities = table();
    const auto found = std::lower_bound(entities.begin(), entities.end(), name,
                                        [](const Entity& entity, std::string_view key) { return entity.name < key; });
    if (found == entities.end() || found->name != name) {
        return std::nullopt;
    }
    return found->codePoint;
}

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

} // namespace

bool namesXHTML(std::string_view publicID, std::string_view systemID)
{
    constexpr std::string_view kPublicMark = "//dtd xhtml";
    for (size_t at = 0; at + kPublicMark.size() <= publicID.size(); ++at) {
        if (equalIgnoringCase(publicID.substr(at, kPublicMark.size()), kPublicMark)) {
            return true;
        }
    }
    // The file the system identifier names: "xhtml1-strict.dtd", "xhtml11.dtd", "xhtml-basic11.dtd".
    const size_t slash = systemID.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? systemID : systemID.substr(slash + 1);
    return file.size() > 9 && equalIgnoringCase(file.substr(0, 5), "xhtml") &&
           equalIgnoringCase(file.substr(file.size() - 4), ".dtd");
}

} // namespace Wavelore::XHTMLEntities
