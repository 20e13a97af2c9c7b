#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// Text helpers of feed reading, shared by the feed parser and the directory search. All are
// pure, safe from any thread and run in time linear in their input.
namespace Wavelore {

// The URL of a text, its scheme kept as written; none when no URL can be made.
std::optional<QUrl> urlFromFeedText(const QString& text);

// The date forms of podcast feeds ("Tue, 02 Jan 2024 08:00:00 GMT", "+0000" zones, with or
// without weekday or seconds) and ISO 8601 internet dates with or without fractions; English
// names whatever the user's locale. None for anything else.
std::optional<QDateTime> parseRSSDate(const QString& text);

// Seconds of "3600", "90.5", "62:10" or "1:02:03"; 0 when unreadable.
double parseDuration(const QString& text);

// Tags removed (scripts and styles with their content), line breaks, paragraphs and list
// items turned into lines, entities decoded, runs of blanks folded, trimmed.
QString htmlToPlainText(const QString& html);

// The fifteen common named entities, one after the other, case-insensitively; with any "&#"
// in the text the numeric references are decoded first.
QString decodeHTMLEntities(const QString& text);
// Decimal and hexadecimal references to valid code points, then the named entities.
QString decodeNumericEntities(const QString& text);
// A numeric reference's body after "&" ("#65", "#x41", "#X+41"): its code point, when valid.
std::optional<char32_t> codePointOfReference(QStringView body);

} // namespace Wavelore
