#pragma once

#include "Platform/Text.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace Wavelore {

// Formats and parses the one date form of HTTP headers and feed dates,
// "EEE, dd MMM yyyy HH:mm:ss 'GMT'" (e.g. "Tue, 14 Nov 2023 22:13:20 GMT"), always in GMT with
// English names, independent of the user's locale. Other date forms do not parse.
class HttpDateFormatter {
public:
    // The instant in GMT; fractions of a second are dropped. An invalid date gives an empty text.
    QString string(const QDateTime& date) const;
    // The instant (UTC) of a text in exactly the form above; none for anything else.
    std::optional<QDateTime> date(const QString& text) const;
};

// The shared formatter; it keeps no state, so it may be used from any thread.
const HttpDateFormatter& httpDateFormatter();

// "m:ss" below an hour, "h:mm:ss" from an hour on; "0:00" for anything not finite and positive.
QString formattedDuration(double seconds);

// The title folded to lower-case ASCII letters and digits joined by single "-"; never empty
// ("feed-" and 8 random hexadecimal digits when nothing of the title is left).
QString makeSlug(const QString& title);

using Platform::linkText;
using Platform::oneLineText;

// The text without white space and line breaks at both ends; none when nothing is left.
std::optional<QString> trimmedNonEmpty(const QString& text);
std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text);

// A URL text in the one form it is stored and written in, its encoded text ("%20" for a space,
// "%C3%A9" for "é"), so the decoded and the encoded text of one address compare equal; the
// trimmed text as it stands when it makes no URL.
QString encodedURLText(const QString& text);

// The longest file name these helpers produce, in UTF-8 bytes. It leaves room under the file
// system's 255-byte limit for the suffixes that are appended to stored media names later
// (".original.mp4", ".tallyloom.json", ".snipwise.json", ".trimmed.m4a").
inline constexpr qsizetype kMaxFileNameBytes = 200;

// A single path component made of a base name and an extension: the base as one line (line
// breaks and other control characters between words become a space), without "/", ":", C1
// controls, unpaired surrogates, U+FFFE and U+FFFF, white space trimmed, an empty base replaced
// by a random upper-case UUID. The result is never empty, ".", "..", longer than
// kMaxFileNameBytes, and never holds "/" or a control character.
// An extension that cannot be part of a name (empty, with "/" or NUL, or very long) is left off.
QString sanitizedFileName(const QString& baseName, const QString& fileExtension);

// sanitizedFileName of a path's last component: its own extension when it has one (only the
// last one), else the default extension.
QString sanitizedFileNameForPath(const QString& path, const QString& defaultExtension);

// Text split into runs, some emphasised; views draw emphasised runs bold in the accent colour.
struct StyledRun {
    QString text;
    bool emphasised = false;

    bool operator==(const StyledRun&) const = default;
};

struct StyledText {
    QList<StyledRun> runs;

    QString plainText() const;
    bool operator==(const StyledText&) const = default;
};

// Every occurrence of the trimmed term, case-insensitively and left to right, emphasised; the
// text unmarked when the term is blank.
StyledText highlightedMatches(const QString& text, const QString& term);

// The first `length` UTF-16 units of the text, one fewer where the last would split a surrogate
// pair: the part of a text that may run to megabytes which a view showing a few lines of it lays
// out.
QString textStart(QStringView text, qsizetype length);

// The text around one match [matchStart, matchEnd) (UTF-16 offsets): radius user-perceived
// characters on each side, runs of white space folded to one blank, "…" where the text goes on.
QString matchSnippet(const QString& text, qsizetype matchStart, qsizetype matchEnd, int radius);

} // namespace Wavelore
