/*
 * Tidies typed or pasted text and formats dates and times for display. The functions are
 * independent of the caller's state and return new values; the dates also follow the default
 * locale and the local time zone.
 */
#include "Platform/Text.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace Platform {

QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString oneLineText(const QString& text)
{
    // The spaces around a run of breaks belong to the match, so "a \r\n\n b" becomes "a b" with a
    // single space.
    static const QRegularExpression breaks(QStringLiteral("\\s*[\\x{0}-\\x{1F}\\x{7F}\\x{85}\\x{2028}\\x{2029}]+\\s*"));
    // A text typed on one line is kept as typed, its spaces too; only one pasted in lines is
    // joined, and the breaks at its ends go with the spaces beside them.
    if (!text.contains(breaks)) {
        return text;
    }
    QString line = text;
    return line.replace(breaks, QStringLiteral(" ")).trimmed();
}

QString linkText(const QString& text)
{
    QString link;
    link.reserve(text.size());
    // Goes by whole code points, because some format characters lie beyond 16 bits and would be
    // missed as surrogate halves.
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (QChar::category(c) != QChar::Other_Format) {
            link.append(QChar::fromUcs4(c));
        }
    }
    return link.trimmed();
}

bool isLineBreak(QChar c)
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

qsizetype lineBreakLength(QStringView text, qsizetype at)
{
    if (at < 0 || at >= text.size() || !isLineBreak(text[at])) {
        return 0;
    }
    // A "\r\n" pair counts as one break of length 2, while "\n\r" is two breaks of length 1.
    return text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
}

QString abbreviatedDate(QDate date)
{
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The forms with a separator go first, so "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" without
    // a stray comma.
    format.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd ")).remove(QStringLiteral("dddd"));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

QString abbreviatedDate(const QDateTime& moment)
{
    return abbreviatedDate(moment.toLocalTime().date());
}

QString timeText(double seconds, std::optional<bool> showHours)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        return QStringLiteral("0:00");
    }
    // Rounding comes before the split into units, so 3599.6 reads as "1:00:00" and not as "59:60".
    const double rounded = std::round(seconds);
    // Times beyond 64 bits of seconds are never shown; they read as the largest one.
    const qint64 whole = rounded >= 9.2e18 ? std::numeric_limits<qint64>::max() : static_cast<qint64>(rounded);
    const qint64 minutes = (whole % 3600) / 60;
    const qint64 secs = whole % 60;
    if (!showHours.value_or(whole >= 3600)) {
        return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace Platform
