#include "Wavelore/Subscriptions/RSSText.h"

#include "Wavelore/Subscriptions/TextScanning.h"

#include "Wavelore/Models/LibraryDates.h"

#include <QTimeZone>

#include <array>
#include <charconv>
#include <cmath>

namespace Wavelore {

using namespace TextScanning;

namespace {

// A whole text as a finite double: optional sign, digits, fraction, exponent; nothing else.
std::optional<double> readDouble(QStringView text)
{
    char ascii[64];
    if (text.isEmpty() || !copyASCII(text, ascii, sizeof ascii)) {
        return std::nullopt;
    }
    const char* begin = ascii;
    const char* end = begin + text.size();
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-' || *begin == '+') {
            return std::nullopt;
        }
    }
    double value = 0;
    const auto [ptr, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// --- Dates --------------------------------------------------------------------------------

class Cursor {
public:
    explicit Cursor(QStringView text) : m_text(text) {}
    bool atEnd() const { return m_at >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_at]; }
    bool take(QChar c)
    {
        if (peek() == c && !atEnd()) {
            ++m_at;
            return true;
        }
        return false;
    }
    int skipSpaces()
    {
        int count = 0;
        while (!atEnd() && (m_text[m_at] == u' ' || m_text[m_at] == u'\t')) {
            ++m_at;
            ++count;
        }
        return count;
    }
    QStringView letters()
    {
        const qsizetype start = m_at;
        while (!atEnd() && isAsciiLetter(m_text[m_at])) {
            ++m_at;
        }
        return m_text.mid(start, m_at - start);
    }
    // Between min and max digits; -1 when fewer than min.
    int number(int minDigits, int maxDigits)
    {
        int value = 0;
        int count = 0;
        while (!atEnd() && count < maxDigits && isDigit(m_text[m_at])) {
            value = value * 10 + (m_text[m_at].unicode() - u'0');
            ++m_at;
            ++count;
        }
        if (count < minDigits || (!atEnd() && isDigit(m_text[m_at]))) {
            return -1;
        }
        return value;
    }
    QStringView rest() const { return m_text.mid(m_at); }

private:
    QStringView m_text;
    qsizetype m_at = 0;
};

// The index of an English month or day name, full or cut to three letters, in any case.
int indexOfName(QStringView word, const std::array<const char*, 12>& names, int count)
{
    for (int i = 0; i < count; ++i) {
        const QLatin1StringView name(names[i]);
        const bool fits = word.size() == name.size() || word.size() == 3;
        if (fits && matchesAt(word, 0, name.left(word.size()))) {
            return i;
        }
    }
    return -1;
}

const std::array<const char*, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                             "july",    "august",   "september", "october", "november", "december"};
const std::array<const char*, 12> kDays = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
                                           "",       "",        "",          "",         ""};

// "+hhmm", "+hh:mm", "+hh" (or "-"); seconds east of UTC.
std::optional<int> readOffset(QStringView text)
{
    if (text.size() < 2 || (text[0] != u'+' && text[0] != u'-')) {
        return std::nullopt;
    }
    const int sign = text[0] == u'-' ? -1 : 1;
    const QStringView digits = text.mid(1);
    Cursor cursor(digits);
    int hours = -1;
    int minutes = 0;
    if (digits.size() == 4) { // "hhmm"
        const int both = cursor.number(4, 4);
        if (both < 0) {
            return std::nullopt;
        }
        hours = both / 100;
        minutes = both % 100;
    } else {
        hours = cursor.number(1, 2);
        if (!cursor.atEnd()) {
            if (!cursor.take(u':')) {
                return std::nullopt;
            }
            minutes = cursor.number(2, 2);
            if (!cursor.atEnd()) {
                return std::nullopt;
            }
        }
    }
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
        return std::nullopt;
    }
    return sign * (hours * 3600 + minutes * 60);
}

// The zone names English-language feeds write, with their offsets east of UTC in minutes.
struct ZoneName {
    const char* name;
    int minutes;
};
constexpr ZoneName kZoneNames[] = {
    {"gmt", 0},     {"utc", 0},     {"ut", 0},     {"z", 0},      {"wet", 0},    {"west", 60},  {"bst", 60},
    {"cet", 60},    {"cest", 120},  {"met", 60},   {"mest", 120}, {"eet", 120},  {"eest", 180}, {"msk", 180},
    {"ist", 330},   {"wat", 60},    {"cat", 120},  {"eat", 180},  {"sast", 120}, {"pkt", 300},  {"hkt", 480},
    {"sgt", 480},   {"pht", 480},   {"awst", 480}, {"jst", 540},  {"kst", 540},  {"acst", 570}, {"acdt", 630},
    {"aest", 600},  {"aedt", 660},  {"nzst", 720}, {"nzdt", 780}, {"est", -300}, {"edt", -240}, {"cst", -360},
    {"cdt", -300},  {"mst", -420},  {"mdt", -360}, {"pst", -480}, {"pdt", -420}, {"ast", -240}, {"adt", -180},
    {"akst", -540}, {"akdt", -480}, {"hst", -600}, {"hdt", -540}, {"nst", -210}, {"ndt", -150},
};

// Seconds east of UTC of a zone: a numeric offset, a known name, or a name of UTC followed by
// an offset ("GMT+0100"). A name nobody here knows counts as GMT: the date is then still right
// to within a day, which keeps the episode in its place and inside the sync window.
std::optional<int> readZone(QStringView zone)
{
    if (zone.isEmpty()) {
        return std::nullopt;
    }
    if (zone[0] == u'+' || zone[0] == u'-') {
        return readOffset(zone);
    }
    qsizetype letters = 0;
    while (letters < zone.size() && isAsciiLetter(zone[letters])) {
        ++letters;
    }
    if (letters == 0) {
        return std::nullopt;
    }
    const QStringView name = zone.left(letters);
    const QStringView rest = zone.mid(letters);
    std::optional<int> minutes;
    for (const ZoneName& known : kZoneNames) {
        const QLatin1StringView candidate(known.name);
        if (name.size() == candidate.size() && matchesAt(name, 0, candidate)) {
            minutes = known.minutes;
            break;
        }
    }
    if (rest.isEmpty()) {
        return minutes.value_or(0) * 60;
    }
    if (minutes == 0 && name.size() >= 2) {
        return readOffset(rest);
    }
    return std::nullopt;
}

std::optional<QDateTime> makeDate(int year, int month, int day, int hour, int minute, int second, int msec, int offset)
{
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // Straight to the instant: feeds hold thousands of dates, and zone conversions are slow.
    constexpr qint64 unixEpochJulianDay = 2440588;
    const qint64 seconds = (date.toJulianDay() - unixEpochJulianDay) * 86400 + hour * 3600 + minute * 60 + second - offset;
    const QDateTime made = QDateTime::fromMSecsSinceEpoch(seconds * 1000 + msec, Qt::UTC);
    // A zone offset can move the first or last day of the four-digit years into a year the
    // library cannot keep; such a date is no date.
    if (!isWithinLibraryRange(made)) {
        return std::nullopt;
    }
    return made;
}

// "[Tue, ]02 Jan 2024 08:00[:00] <zone>": the weekday may be left out only with seconds.
std::optional<QDateTime> parseFeedDate(QStringView text)
{
    Cursor cursor(text);
    bool hasWeekday = false;
    if (isAsciiLetter(cursor.peek())) {
        const QStringView day = cursor.letters();
        if (indexOfName(day, kDays, 7) < 0 || !cursor.take(u',')) {
            return std::nullopt;
        }
        cursor.skipSpaces();
        hasWeekday = true;
    }
    const int day = cursor.number(1, 2);
    if (day < 0 || cursor.skipSpaces() == 0) {
        return std::nullopt;
    }
    const int month = indexOfName(cursor.letters(), kMonths, 12) + 1;
    if (month <= 0 || cursor.skipSpaces() == 0) {
        return std::nullopt;
    }
    const qsizetype yearStart = cursor.rest().size();
    int year = cursor.number(2, 4);
    const qsizetype yearDigits = yearStart - cursor.rest().size();
    if (year < 0 || cursor.skipSpaces() == 0) {
        return std::nullopt;
    }
    // Older mail-style dates write the year with two (or three) digits; they read as RFC 2822
    // reads them, so "70" is 1970 and "24" is 2024.
    if (yearDigits == 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (yearDigits == 3) {
        year += 1900;
    }
    const int hour = cursor.number(1, 2);
    if (hour < 0 || !cursor.take(u':')) {
        return std::nullopt;
    }
    const int minute = cursor.number(2, 2);
    if (minute < 0) {
        return std::nullopt;
    }
    int second = 0;
    bool hasSeconds = false;
    if (cursor.take(u':')) {
        second = cursor.number(2, 2);
        if (second < 0) {
            return std::nullopt;
        }
        hasSeconds = true;
    }
    if ((!hasWeekday && !hasSeconds) || cursor.skipSpaces() == 0) {
        return std::nullopt;
    }
    const auto offset = readZone(cursor.rest());
    if (!offset) {
        return std::nullopt;
    }
    return makeDate(year, month, day, hour, minute, second, 0, *offset);
}

// "2024-01-02T08:00:00[.250](Z|+01:00)".
std::optional<QDateTime> parseInternetDate(QStringView text)
{
    Cursor cursor(text);
    const int year = cursor.number(4, 4);
    if (year < 0 || !cursor.take(u'-')) {
        return std::nullopt;
    }
    const int month = cursor.number(2, 2);
    if (month < 0 || !cursor.take(u'-')) {
        return std::nullopt;
    }
    const int day = cursor.number(2, 2);
    if (day < 0 || !cursor.take(u'T')) {
        return std::nullopt;
    }
    const int hour = cursor.number(2, 2);
    if (hour < 0 || !cursor.take(u':')) {
        return std::nullopt;
    }
    const int minute = cursor.number(2, 2);
    if (minute < 0 || !cursor.take(u':')) {
        return std::nullopt;
    }
    const int second = cursor.number(2, 2);
    if (second < 0) {
        return std::nullopt;
    }
    int msec = 0;
    if (cursor.take(u'.')) {
        int digits = 0;
        double fraction = 0;
        double scale = 0.1;
        while (isDigit(cursor.peek())) {
            fraction += scale * (cursor.peek().unicode() - u'0');
            scale /= 10;
            cursor.take(cursor.peek());
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        msec = std::min(999, int(std::lround(fraction * 1000)));
    }
    const QStringView zone = cursor.rest();
    std::optional<int> offset;
    if (zone == u"Z") {
        offset = 0;
    } else {
        offset = readOffset(zone);
    }
    if (!offset) {
        return std::nullopt;
    }
    return makeDate(year, month, day, hour, minute, second, msec, *offset);
}

} // namespace

std::optional<QUrl> urlFromFeedText(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // The scheme stays as the feed wrote it: a picture host that only speaks http answers an
    // https request with a TLS error or a 400, and what the program serves must stay fetchable.
    QUrl url(text);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QDateTime> parseRSSDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (auto date = parseFeedDate(trimmed)) {
        return date;
    }
    return parseInternetDate(trimmed);
}

double parseDuration(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return 0;
    }
    if (auto seconds = readDouble(trimmed)) {
        return *seconds;
    }
    std::array<double, 3> numbers = {};
    size_t count = 0;
    for (QStringView piece : QStringView(trimmed).tokenize(u':', Qt::SkipEmptyParts)) {
        if (auto number = readDouble(piece)) {
            if (count == numbers.size()) {
                return 0;
            }
            numbers[count++] = *number;
        }
    }
    switch (count) {
    case 1:
        return numbers[0];
    case 2:
        return numbers[0] * 60 + numbers[1];
    case 3:
        return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
    default:
        return 0;
    }
}

} // namespace Wavelore
