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

// A line break: LF, VT, FF, CR, NEL, or the Unicode line or paragraph separator.
inline bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Calls `take` with each line of the text that is not empty, in order, without its line break
// (CR LF counts as one). The lines are views into the text: nothing is copied, so reading the
// lines of a text of megabytes asks nothing of the allocator.
template <typename Take> void forEachLine(QStringView text, Take&& take)
{
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) {
            continue;
        }
        if (i > lineStart) {
            take(text.sliced(lineStart, i - lineStart));
        }
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
        }
        lineStart = i + 1;
    }
    if (text.size() > lineStart) {
        take(text.sliced(lineStart));
    }
}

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
