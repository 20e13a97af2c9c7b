#pragma once

#include <optional>
#include <span>
#include <string_view>

// The named entities an XHTML document may use without declaring them: those the XHTML 1.0
// document type declares (its Latin-1, symbol and special sets). A reader that does not load
// that document type finds them here, as it finds the Latin-1 ones that Netscape's RSS 0.91
// document type declares.
namespace Wavelore::XHTMLEntities {

struct Entity {
    std::string_view name;
    char32_t codePoint;
};

// Every entity, sorted by name (byte order); made by scripts/generate-xhtml-entities.py.
std::span<const Entity> table();

// Which of the entities a document type declares, told by its public or system identifier:
// all of them for XHTML ("-//W3C//DTD XHTML 1.0 Strict//EN", ".../xhtml1-strict.dtd"), the
// Latin-1 ones (U+00A0 to U+00FF) for Netscape's RSS 0.91 ("-//Netscape Communications//DTD
// RSS 0.91//EN", ".../rss-0.91.dtd"), none for any other type.
enum class Declared { none, latin1, all };
Declared declaredBy(std::string_view publicID, std::string_view systemID);

// The character the entity of that name ("eacute", without "&" and ";") stands for; none for a
// name the document type does not declare.
std::optional<char32_t> codePoint(std::string_view name, Declared declared);

} // namespace Wavelore::XHTMLEntities
