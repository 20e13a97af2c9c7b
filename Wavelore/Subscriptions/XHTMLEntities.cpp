/*
 * Looks an entity name up by binary search, which only works while the table stays sorted by name
 * in byte order.
 */
#include "Wavelore/Subscriptions/XHTMLEntities.h"

#include <algorithm>

namespace Wavelore::XHTMLEntities {

std::optional<char32_t> codePoint(std::string_view name)
{
    const std::span<const Entity> entities = table();
    const auto found = std::lower_bound(entities.begin(), entities.end(), name,
                                        [](const Entity& entity, std::string_view key) { return entity.name < key; });
    // The search yields the first name not below the key, so equality is still checked.
    if (found == entities.end() || found->name != name) {
        return std::nullopt;
    }
    return found->codePoint;
}

} // namespace Wavelore::XHTMLEntities
