#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace Wavelore {

// A publisher's show notes made safe to republish. Only plain markup is kept (paragraphs,
// lists, emphasis, headings, tables, links, images and the like) with the attributes that
// describe it; every other element goes: unknown ones leave their content in their place, those
// that run code, load or replace documents, carry media or are read by other rules (script,
// style, iframe, frame, object, base, meta, svg, ...) go with it. Links keep http, https, mailto,
// tel and relative addresses, images http, https and relative ones, however the scheme is spelled;
// relative href and src addresses are resolved against base when one is given. Comments go.
// Notes with nothing to take out or resolve come back unchanged, others as an HTML parser reads
// them (attributes quoted, open elements closed).
QString sanitizedHTML(const QString& html, const std::optional<QUrl>& base);

} // namespace Wavelore
