#include "Wavelore/Subscriptions/RSSText.h"

#include <QStringMatcher>
#include <QTimeZone>

#include <array>
#include <charconv>
#include <cmath>

namespace Wavelore {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// ASCII letters compared without regard to case; `word` is lower case.
bool matchesAt(QStringView text, qsizetype at, QLatin1StringView word)
{
    if (at < 0 || at + word.size() > text.size()) {
        return false;
    }
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = text[at + i];
        const char w = word[i].toLatin1();
        if (c.unicode() > 0x7f || char(c.toLower().unicode()) != w) {
            return false;
        }
    }
    return true;
}

// Every occurrence replaced, left to right, without rescanning what was put in. Linear.
QString replaceAll(const QString& text, const QStringMatcher& matcher, QStringView replacement)
{
    const qsizetype length = matcher.pattern().size();
    qsizetype found = matcher.indexIn(text, 0);
    if (found < 0) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (found >= 0) {
        out += QStringView(text).mid(from, found - from);
        out += replacement;
        from = found + length;
        found = matcher.indexIn(text, from);
    }
    out += QStringView(text).mid(from);
    return out;
}

// Removes every run from `open` to the nearest following `close`; stops at the first open
// without a close after it (no later one can have one either).
QString removeBlocks(const QString& text, QLatin1StringView open, QLatin1StringView close)
{
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = text.indexOf(open, from, Qt::CaseInsensitive);
        if (start < 0) {
            break;
        }
        const qsizetype end = text.indexOf(close, start + open.size(), Qt::CaseInsensitive);
        if (end < 0) {
            break;
        }
        out += QStringView(text).mid(from, start - from);
        from = end + close.size();
    }
    if (from == 0) {
        return text;
    }
    out += QStringView(text).mid(from);
    return out;
}

// "<name", blanks, an optional "/", then ">" (name is lower case).
QString replaceEmptyTag(const QString& text, QLatin1StringView name, QStringView replacement)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == u'<' && matchesAt(text, i + 1, name)) {
            qsizetype j = i + 1 + name.size();
            while (j < n && text[j].isSpace()) {
                ++j;
            }
            if (j < n && text[j] == u'/') {
                ++j;
            }
            if (j < n && text[j] == u'>') {
                out += replacement;
                i = j + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// "<li" and anything up to the next ">".
QString replaceListItemOpenings(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == u'<' && matchesAt(text, i + 1, QLatin1StringView("li"))) {
            const qsizetype close = text.indexOf(u'>', i + 3);
            if (close < 0) {
                break;
            }
            out += QStringLiteral("\u2022 ");
            i = close + 1;
            continue;
        }
        out += text[i];
        ++i;
    }
    out += QStringView(text).mid(i);
    return out;
}

bool isBlockClosingName(QStringView name)
{
    static const std::array<QLatin1StringView, 11> names = {
        QLatin1StringView("p"),       QLatin1StringView("div"),    QLatin1StringView("section"),
        QLatin1StringView("article"), QLatin1StringView("header"), QLatin1StringView("footer"),
        QLatin1StringView("ul"),      QLatin1StringView("ol"),     QLatin1StringView("blockquote"),
        QLatin1StringView("pre"),     QLatin1StringView("tr")};
    if (name.size() == 2 && (name[0] == u'h' || name[0] == u'H') && name[1] >= u'1' && name[1] <= u'6') {
        return true;
    }
    for (const auto& candidate : names) {
        if (name.size() == candidate.size() && matchesAt(name, 0, candidate)) {
            return true;
        }
    }
    return false;
}

QString replaceBlockClosings(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == u'<' && i + 1 < n && text[i + 1] == u'/') {
            // The longest name is "blockquote": the ">" must come within 11 characters.
            qsizetype close = -1;
            for (qsizetype j = i + 2; j < n && j <= i + 12; ++j) {
                if (text[j] == u'>') {
                    close = j;
                    break;
                }
            }
            if (close > i + 2 && isBlockClosingName(QStringView(text).mid(i + 2, close - i - 2))) {
                out += QStringLiteral("\n\n");
                i = close + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// "<", at least one character that is not ">", then ">".
QString removeTags(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == u'<' && i + 1 < n && text[i + 1] != u'>') {
            const qsizetype close = text.indexOf(u'>', i + 1);
            if (close < 0) {
                break;
            }
            i = close + 1;
            continue;
        }
        out += text[i];
        ++i;
    }
    out += QStringView(text).mid(i);
    return out;
}

QString foldBlanks(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (QChar c : text) {
        if (c == u' ' || c == u'\t') {
            if (!inRun) {
                out += u' ';
            }
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

QString dropSpacesBeforeNewlines(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\n') {
            while (!out.isEmpty() && out.back() == u' ') {
                out.chop(1);
            }
        }
        out += c;
    }
    return out;
}

QString limitNewlineRuns(const QString& text)
{
    QString out;
    out.reserve(text.size());
    int run = 0;
    for (QChar c : text) {
        run = c == u'\n' ? run + 1 : 0;
        if (run <= 2) {
            out += c;
        }
    }
    return out;
}

struct NamedEntity {
    QStringMatcher matcher;
    QString replacement;
};

const std::vector<NamedEntity>& namedEntities()
{
    static const std::vector<NamedEntity> entities = [] {
        const std::array<std::pair<const char16_t*, const char16_t*>, 15> table = {{
            {u"&nbsp;", u" "},
            {u"&amp;", u"&"},
            {u"&lt;", u"<"},
            {u"&gt;", u">"},
            {u"&quot;", u"\""},
            {u"&apos;", u"'"},
            {u"&hellip;", u"\u2026"},
            {u"&mdash;", u"\u2014"},
            {u"&ndash;", u"\u2013"},
            {u"&rsquo;", u"\u2019"},
            {u"&lsquo;", u"\u2018"},
            {u"&rdquo;", u"\u201d"},
            {u"&ldquo;", u"\u201c"},
            {u"&bull;", u"\u2022"},
            {u"&middot;", u"\u00b7"},
        }};
        std::vector<NamedEntity> list;
        for (const auto& [name, value] : table) {
            list.push_back(NamedEntity{QStringMatcher(QString::fromUtf16(name), Qt::CaseInsensitive),
                                       QString::fromUtf16(value)});
        }
        return list;
    }();
    return entities;
}

QString decodeNamedEntities(QString text)
{
    for (const NamedEntity& entity : namedEntities()) {
        text = replaceAll(text, entity.matcher, entity.replacement);
    }
    return text;
}

// A reference body after "&" ("#65", "#x41", "#X+41"): its code point, when valid.
std::optional<char32_t> codePointOfReference(QStringView body)
{
    if (body.size() < 2 || body[0] != u'#') {
        return std::nullopt;
    }
    QStringView digits = body.mid(1);
    int base = 10;
    if (digits[0] == u'x' || digits[0] == u'X') {
        base = 16;
        digits = digits.mid(1);
    }
    if (!digits.isEmpty() && digits[0] == u'+') {
        digits = digits.mid(1);
    }
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    quint64 value = 0;
    for (QChar c : digits) {
        int digit = -1;
        if (isDigit(c)) {
            digit = c.unicode() - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c.unicode() - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c.unicode() - u'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0x10FFFF) {
            return std::nullopt;
        }
    }
    if (value >= 0xD800 && value <= 0xDFFF) {
        return std::nullopt;
    }
    return char32_t(value);
}

// A whole text as a finite double: optional sign, digits, fraction, exponent; nothing else.
std::optional<double> readDouble(QStringView text)
{
    if (text.isEmpty() || text.size() > 64) {
        return std::nullopt;
    }
    QByteArray latin = text.toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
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
    for (QChar c : text) {
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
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

std::optional<int> readZone(QStringView zone)
{
    static const std::array<std::pair<const char*, int>, 12> names = {{{"gmt", 0},
                                                                      {"utc", 0},
                                                                      {"ut", 0},
                                                                      {"z", 0},
                                                                      {"est", -5},
                                                                      {"edt", -4},
                                                                      {"cst", -6},
                                                                      {"cdt", -5},
                                                                      {"mst", -7},
                                                                      {"mdt", -6},
                                                                      {"pst", -8},
                                                                      {"pdt", -7}}};
    if (zone.isEmpty()) {
        return std::nullopt;
    }
    if (zone[0] == u'+' || zone[0] == u'-') {
        return readOffset(zone);
    }
    for (const auto& [name, hours] : names) {
        const QLatin1StringView candidate(name);
        if (matchesAt(zone, 0, candidate)) {
            const QStringView rest = zone.mid(candidate.size());
            if (rest.isEmpty()) {
                return hours * 3600;
            }
            if (hours == 0 && candidate.size() >= 2) {
                if (auto offset = readOffset(rest)) {
                    return offset;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> makeDate(int year, int month, int day, int hour, int minute, int second, int msec, int offset)
{
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    QDateTime result(date, QTime(hour, minute, second, msec), Qt::OffsetFromUTC, offset);
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result.toUTC();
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
    const int year = cursor.number(4, 4);
    if (year < 0 || cursor.skipSpaces() == 0) {
        return std::nullopt;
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

std::optional<QUrl> httpsUpgradedURL(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QUrl url(text);
    if (!url.isValid()) {
        return std::nullopt;
    }
    if (url.scheme().toLower() == QLatin1String("http")) {
        url.setScheme(QStringLiteral("https"));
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
    std::vector<double> numbers;
    for (QStringView piece : QStringView(trimmed).split(u':', Qt::SkipEmptyParts)) {
        if (auto number = readDouble(piece)) {
            numbers.push_back(*number);
        }
        if (numbers.size() > 3) {
            return 0;
        }
    }
    switch (numbers.size()) {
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

QString htmlToPlainText(const QString& html)
{
    QString text = removeBlocks(html, QLatin1StringView("<script"), QLatin1StringView("</script>"));
    text = removeBlocks(text, QLatin1StringView("<style"), QLatin1StringView("</style>"));
    text = replaceEmptyTag(text, QLatin1StringView("br"), u"\n");
    text = replaceEmptyTag(text, QLatin1StringView("hr"), u"\n\n");
    text = replaceListItemOpenings(text);
    static const QStringMatcher listItemEnd(QStringLiteral("</li>"), Qt::CaseInsensitive);
    text = replaceAll(text, listItemEnd, u"\n");
    text = replaceBlockClosings(text);
    text = removeTags(text);
    text = decodeHTMLEntities(text);
    text = foldBlanks(text);
    text = dropSpacesBeforeNewlines(text);
    text = limitNewlineRuns(text);
    return text.trimmed();
}

QString decodeHTMLEntities(const QString& text)
{
    if (text.contains(QLatin1StringView("&#"))) {
        return decodeNumericEntities(text);
    }
    return decodeNamedEntities(text);
}

QString decodeNumericEntities(const QString& text)
{
    if (!text.contains(QLatin1StringView("&#"))) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    // The first ";" at or after a position only moves forward, so it is searched once per ";".
    qsizetype semicolon = -2;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'&') {
            if (semicolon != -1 && semicolon <= i) {
                semicolon = text.indexOf(u';', i + 1);
            }
            if (semicolon > i) {
                if (auto codePoint = codePointOfReference(QStringView(text).mid(i + 1, semicolon - i - 1))) {
                    const char32_t value = *codePoint;
                    out += QString::fromUcs4(&value, 1);
                    i = semicolon + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return decodeNamedEntities(out);
}

} // namespace Wavelore
