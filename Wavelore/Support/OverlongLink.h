#pragma once

#include <QString>

#include <optional>

namespace Wavelore {

// Why a link that long is not taken, or none for a link of a length sites take. A link as long as
// a one-line field holds (32,767 characters) may have been cut by it, and is already far longer
// than any site takes; a longer one came whole from the clipboard and is the same.
std::optional<QString> overlongLinkText(const QString& link);

} // namespace Wavelore
