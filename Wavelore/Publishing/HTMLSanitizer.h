#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace Wavelore {

// A publisher's show notes made safe to republish: script, style, iframe, object and embed
// elements go with their content, and so do event-handler attributes (on…) and attributes
// holding a javascript: address; relative href and src addresses are resolved against base
// when one is given. Everything else is kept: notes with nothing to take out or resolve come
// back unchanged, others as an HTML parser reads them (attributes quoted, open elements closed).
QString sanitizedHTML(const QString& html, const std::optional<QUrl>& base);

} // namespace Wavelore
