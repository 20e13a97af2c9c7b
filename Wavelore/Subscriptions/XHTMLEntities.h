#pragma once

#include <optional>
#include <span>
#include <string_view>

// The named entities of HTML, which feeds use freely without declaring them: the Latin-1, symbol
// and special sets that HTML 4 and the XHTML 1.0 document type declare, plus "apos". Publishers
// write them under an XHTML, HTML 4 or Netscape RSS 0.91 document type, or under none at all,
// and a reader that loads no document type finds them here.
namespace Wavelore::XHTMLEntities {

struct Entity {
    std::string_view name;
    char32_t codePoint;
};

// Every entity, sorted by name (byte order); made by scripts/generate-xhtml-entities.py.
std::span<const Entity> table();

// The character the entity of that name ("eacute", without "&" and ";", letter case as written)
// stands for; none for a name HTML does not have.
std::optional<char32_t> codePoint(std::string_view name);

} // namespace Wavelore::XHTMLEntities
