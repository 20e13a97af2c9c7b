#pragma once

#include <optional>
#include <span>
#include <string_view>

// The named entities an XHTML document may use without declaring them: those the XHTML 1.0
// document type declares (its Latin-1, symbol and special sets). A reader that does not load
// that document type finds them here.
namespace Wavelore::XHTMLEntities {

struct Entity {
    std::string_view name;
    char32_t codePoint;
};

// Every entity, sorted by name (byte order); made by scripts/generate-xhtml-entities.py.
std::span<const Entity> table();

// The character the entity of that name ("eacute", without "&" and ";") stands for; none for a
// name the document type does not declare.
std::optional<char32_t> codePoint(std::string_view name);

// Whether a document type's public or system identifier names an XHTML document type
// ("-//W3C//DTD XHTML 1.0 Strict//EN", ".../xhtml1-strict.dtd").
bool namesXHTML(std::string_view publicID, std::string_view systemID);

} // namespace Wavelore::XHTMLEntities
