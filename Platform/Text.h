#pragma once

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace Platform {

// A blank: a tab or any Unicode space separator. Line breaks are not blanks.
inline bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// The text without blanks at either end (line breaks stay).
QString trimmedOfBlanks(const QString& text);

// The text of a one-line field as it is kept. A text typed on one line is kept as typed, spaces
// and all; one with line breaks, tabs or other control characters (pasted from a page in several
// lines) has each run of them, with the blanks beside them, made one space, as the field shows
// it, and its ends trimmed, so it is one line wherever it is shown, served, written or names a
// file.
QString oneLineText(const QString& text);

// Text given as a link, without the characters no one sees that copying picks up with it (a
// byte-order mark, zero-width spaces a chat puts into long words, direction marks from
// right-to-left text, soft hyphens: every format character, which no address holds) and without
// white space and line breaks at its ends.
QString linkText(const QString& text);

// A line break of plain text: LF, VT, FF, CR, NEL, or the Unicode line or paragraph separator.
bool isLineBreak(QChar c);
// How many characters the line break at `at` takes (CR LF is one break of two); 0 where no line
// break starts.
qsizetype lineBreakLength(QStringView text, qsizetype at);

// The user's abbreviated date style: the locale's long date without the weekday, month names
// shortened ("Mar 5, 2026" in American English).
QString abbreviatedDate(QDate date);
// The same for the day the moment falls on in the user's time zone.
QString abbreviatedDate(const QDateTime& moment);

// The time text of a length or a position, the one rule every view shows times by: rounded to
// whole seconds (halves away from zero), "m:ss" below an hour and "h:mm:ss" from an hour on, or
// in the hour form whenever `showHours` says so; "0:00" for what is negative, infinite or not a
// number.
QString timeText(double seconds, std::optional<bool> showHours = std::nullopt);

} // namespace Platform
