/*
 * Gathers text helpers for HTTP dates, slugs, file names, search highlighting and snippets.
 * Lengths are counted in three units that must not be mixed: UTF-16 units for offsets, UTF-8 bytes
 * for file name limits, and user-perceived characters for snippet margins. The file name functions
 * end in one path: a path is split into base and extension, the base is cleaned, then cut to the
 * bytes the extension leaves free. Blank or unusable input gives an empty optional, a random name
 * or unmarked text, depending on the function.
 */
#include "Wavelore/Support/TextHelpers.h"

#include "Wavelore/Support/UUID+Wavelore.h"

#include "Platform/Text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Wavelore {

namespace {

// The order matters: QDate counts weekdays from Monday as 1 and months from January as 1, so the
// index here is that number less one.
constexpr std::array<const char*, 7> kDayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Index of a three-letter English name in a table (case-insensitive), or -1.
template<std::size_t N>
int nameIndex(QStringView text, const std::array<const char*, N>& names)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The number spelt by exactly `digits` ASCII digits at `position`, or -1.
int fixedNumber(QStringView text, qsizetype position, int digits)
{
    // The whole field must lie inside the text, since at() below may not be called past its end.
    if (position + digits > text.size()) {
        return -1;
    }
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const QChar c = text.at(position + i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return -1;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

bool isCombiningMark(QChar::Category category)
{
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// Canonical decomposition with the combining marks dropped, so "é" becomes "e".
QString withoutDiacritics(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    // Walking code points instead of UTF-16 units lets marks outside the basic plane be recognised
    // by their category too.
    for (const char32_t codePoint : decomposed.toUcs4()) {
        if (!isCombiningMark(QChar::category(codePoint))) {
            result.append(QString::fromUcs4(&codePoint, 1));
        }
    }
    return result;
}

// The longest prefix of text whose UTF-8 form fits in maxBytes, cut between user-perceived
// characters where one fits, else between code points (never inside a surrogate pair).
QString utf8Prefix(const QString& text, qsizetype maxBytes)
{
    if (text.toUtf8().size() <= maxBytes) {
        return text;
    }
    qsizetype codePointCut = 0;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        // The number of bytes this code point takes in UTF-8. An unpaired surrogate counts as 3,
        // the size of the replacement character that toUtf8 writes for it.
        const int width = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes) {
            break;
        }
        bytes += width;
        i += pair ? 2 : 1;
        codePointCut = i;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(codePointCut);
    // The cut may fall between a letter and its combining mark. With "abe" plus U+0301 and 4
    // bytes, the code points fit up to index 3, and the cut moves back to 2, giving "ab".
    if (!graphemes.isAtBoundary()) {
        const qsizetype previous = graphemes.toPreviousBoundary();
        // A boundary at 0 would leave nothing, so a first character too large for the limit is
        // split between code points instead: "e" plus U+0301 in 2 bytes gives "e".
        if (previous > 0) {
            return text.left(previous);
        }
    }
    return text.left(codePointCut);
}

// Whether a text can follow the final "." of a file name.
bool isAcceptableExtension(const QString& extension)
{
    // With its dot an extension takes at most 33 bytes, so at least 167 of the 200 stay for the
    // base name.
    constexpr qsizetype kMaxExtensionBytes = 32;
    return !extension.isEmpty() && !extension.contains(QLatin1Char('/')) && !extension.contains(QChar(0))
        && extension.toUtf8().size() <= kMaxExtensionBytes;
}

QString newUuidText()
{
    return uuidText(QUuid::createUuid());
}

// The start of the user-perceived character that holds position (or position itself).
qsizetype graphemeStart(QTextBoundaryFinder& finder, qsizetype position)
{
    finder.setPosition(position);
    if (finder.isAtBoundary()) {
        return position;
    }
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

// The end of the user-perceived character that holds position (or position itself).
qsizetype graphemeEnd(QTextBoundaryFinder& finder, qsizetype position, qsizetype length)
{
    finder.setPosition(position);
    if (finder.isAtBoundary()) {
        return position;
    }
    const qsizetype next = finder.toNextBoundary();
    return next < 0 ? length : next;
}

qsizetype stepGraphemes(QTextBoundaryFinder& finder, qsizetype from, int count, bool forward, qsizetype length)
{
    // The finder is shared between calls and keeps its position, so each use sets it first. A
    // count of 0 returns the start unchanged, and running out of text stops at its end or
    // beginning.
    finder.setPosition(from);
    qsizetype position = from;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (next < 0) {
            return forward ? length : 0;
        }
        position = next;
    }
    return position;
}

} // namespace

QString HttpDateFormatter::string(const QDateTime& date) const
{
    if (!date.isValid()) {
        return {};
    }
    // The fields must be read after the conversion, because the text always ends in GMT whatever
    // zone the date came in.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
        .arg(QLatin1String(kDayNames[day.dayOfWeek() - 1]))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(kMonthNames[day.month() - 1]))
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> HttpDateFormatter::date(const QString& text) const
{
    // "Tue, 14 Nov 2023 22:13:20 GMT": 29 characters at fixed places.
    const QStringView view(text);
    // The length is tested first, so the at() calls after it stay within the text. The separators
    // are checked here, which leaves only names and digits to read below.
    if (view.size() != 29 || view.mid(3, 2) != u", " || view.at(7) != u' ' || view.at(11) != u' '
        || view.at(16) != u' ' || view.at(19) != u':' || view.at(22) != u':' || view.mid(25) != u" GMT") {
        return std::nullopt;
    }
    const int weekday = nameIndex(view.mid(0, 3), kDayNames);
    const int dayOfMonth = fixedNumber(view, 5, 2);
    const int month = nameIndex(view.mid(8, 3), kMonthNames);
    const int year = fixedNumber(view, 12, 4);
    const int hour = fixedNumber(view, 17, 2);
    const int minute = fixedNumber(view, 20, 2);
    const int second = fixedNumber(view, 23, 2);
    // Each reader answers -1 for a field it cannot read; 0 is valid, as it stands for January,
    // Monday or midnight.
    if (weekday < 0 || month < 0 || dayOfMonth < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    const QDate day(year, month + 1, dayOfMonth);
    const QTime time(hour, minute, second);
    // Digits alone do not make a date: 30 February or an hour of 24 gets this far and is refused
    // here.
    if (!day.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(day, time, QTimeZone::utc());
}

const HttpDateFormatter& httpDateFormatter()
{
    // A local static is initialised once even when several threads arrive together.
    static const HttpDateFormatter formatter;
    return formatter;
}

QString formattedDuration(double seconds)
{
    return Platform::timeText(seconds);
}

// Works by elimination: case and accents are folded away, then each run of other characters
// becomes one "-". "Café & Straße" turns into "cafe & strasse" and then "cafe-strasse". A title
// wholly in another script, such as Cyrillic, leaves nothing and gets the random name.
QString makeSlug(const QString& title)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    // Upper-casing first applies the full case mappings (ß becomes SS, ﬁ becomes FI).
    QString slug = withoutDiacritics(title.toUpper().toLower());
    slug.replace(others, QStringLiteral("-"));
    qsizetype start = 0;
    qsizetype end = slug.size();
    while (start < end && slug.at(start) == QLatin1Char('-')) {
        ++start;
    }
    while (end > start && slug.at(end - 1) == QLatin1Char('-')) {
        --end;
    }
    slug = slug.mid(start, end - start);
    if (!slug.isEmpty()) {
        return slug;
    }
    // The first 8 characters of the UUID text come before its first hyphen, so they are all
    // hexadecimal digits.
    return QStringLiteral("feed-") + lowercaseUuidText(QUuid::createUuid()).left(8);
}

std::optional<QString> trimmedNonEmpty(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text)
{
    // A missing text and a blank one give the same answer, so callers need only one test.
    return text ? trimmedNonEmpty(*text) : std::nullopt;
}

QString encodedURLText(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The text is parsed after trimming, so blanks around a pasted address do not end up encoded
    // in it.
    const QUrl url(trimmed);
    return url.isValid() && !trimmed.isEmpty() ? url.toString(QUrl::FullyEncoded) : trimmed;
}

QString sanitizedFileName(const QString& baseName, const QString& fileExtension)
{
    // Control characters make names that the local server refuses to serve and that shells and
    // file managers show badly; a name reads its title as one line, so a line break, tab or other
    // control character between words (a next-line or line separator too) becomes one space.
    // Characters no text can hold (a surrogate without its pair, U+FFFE and U+FFFF) and the
    // other C1 controls, which feeds in UTF-16 and tags carry and which show as nothing, go.
    QString base;
    base.reserve(baseName.size());
    for (qsizetype i = 0; i < baseName.size(); ++i) {
        const char16_t unit = baseName.at(i).unicode();
        // A complete pair is copied as a whole, since the next branch drops surrogate units that
        // stand alone.
        if (QChar::isHighSurrogate(unit) && i + 1 < baseName.size() && baseName.at(i + 1).isLowSurrogate()) {
            base.append(baseName.at(i)).append(baseName.at(i + 1));
            // Tabs, line breaks and U+0085 are let through on purpose: the one-line step below
            // turns them into spaces, whereas dropping them here would join the words around them.
            ++i;
        } else if (!QChar::isSurrogate(unit) && unit < 0xFFFE && (unit < 0x80 || unit >= 0xA0 || unit == 0x85)) {
            base.append(QChar(unit));
        }
    }
    base = Platform::oneLineText(base);
    base.remove(QLatin1Char('/'));
    base.remove(QLatin1Char(':'));
    const bool withExtension = isAcceptableExtension(fileExtension);
    // The extra byte is the dot. For "mp4" that makes 4, which leaves 196 bytes for the base.
    const qsizetype extensionBytes = withExtension ? fileExtension.toUtf8().size() + 1 : 0;
    // Trimmed twice: first so that outer blanks use up none of the limit, then because the cut
    // itself may leave a blank at the end.
    base = utf8Prefix(base.trimmed(), kMaxFileNameBytes - extensionBytes).trimmed();
    // This test has to come after the removals, the trimming and the cut, since each can empty the
    // base. The UUID that replaces it has 36 ASCII characters and so fits beside the longest
    // extension.
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) {
        base = newUuidText();
    }
    if (!withExtension) {
        return base;
    }
    return base + QLatin1Char('.') + fileExtension;
}

QString sanitizedFileNameForPath(const QString& path, const QString& defaultExtension)
{
    QString trimmedPath = path;
    // Without this a path ending in "/" would have an empty last component; "/a/b.mp3/" is read as
    // "b.mp3". A path of slashes alone still ends up empty and gets a random name.
    while (trimmedPath.endsWith(QLatin1Char('/'))) {
        trimmedPath.chop(1);
    }
    // A path without "/" gives -1 here, plus 1 is 0, so the whole text is taken.
    const QString lastComponent = trimmedPath.mid(trimmedPath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = lastComponent.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden file, not an extension; a text after the dot that cannot be
    // an extension stays part of the name.
    if (dot > 0 && isAcceptableExtension(lastComponent.mid(dot + 1))) {
        // Only the last dot splits the name: "show.tar.gz" becomes base "show.tar" and extension
        // "gz".
        return sanitizedFileName(lastComponent.left(dot), lastComponent.mid(dot + 1));
    }
    return sanitizedFileName(lastComponent, defaultExtension);
}

QString StyledText::plainText() const
{
    QString text;
    for (const auto& run : runs) {
        text += run.text;
    }
    return text;
}

// Cuts the text into runs without changing it, so the runs joined together give the text again, in
// its own letter case. Matches do not overlap: "aa" in "aaa" marks the first two letters and
// leaves the third plain.
StyledText highlightedMatches(const QString& text, const QString& term)
{
    StyledText styled;
    const std::optional<QString> needle = trimmedNonEmpty(term);
    if (!needle) {
        if (!text.isEmpty()) {
            styled.runs.append({text, false});
        }
        return styled;
    }
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype match = text.indexOf(*needle, position, Qt::CaseInsensitive);
        if (match < 0) {
            styled.runs.append({text.mid(position), false});
            break;
        }
        if (match > position) {
            styled.runs.append({text.mid(position, match - position), false});
        }
        styled.runs.append({text.mid(match, needle->size()), true});
        // The needle is never empty here, so the position always advances and the loop ends.
        position = match + needle->size();
    }
    return styled;
}

QString textStart(QStringView text, qsizetype length)
{
    if (text.size() <= length) {
        return text.toString();
    }
    qsizetype end = std::max<qsizetype>(length, 0);
    // A high surrogate as the last unit has its other half beyond the cut. For "ab" followed by an
    // emoji, a length of 3 is lowered to 2.
    if (end > 0 && text[end - 1].isHighSurrogate()) {
        --end;
    }
    return text.first(end).toString();
}

QString matchSnippet(const QString& text, qsizetype matchStart, qsizetype matchEnd, int radius)
{
    const qsizetype length = text.size();
    matchStart = std::clamp<qsizetype>(matchStart, 0, length);
    // The end is clamped against the start already clamped above, so the range cannot run
    // backwards.
    matchEnd = std::clamp<qsizetype>(matchEnd, matchStart, length);
    radius = std::max(radius, 0);

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The match is first widened to whole characters, then the margin is stepped off. In "one two
    // three" the match 4 to 7 with radius 2 gives 2 to 9, shown as "…e two t…".
    const qsizetype start = stepGraphemes(finder, graphemeStart(finder, matchStart), radius, false, length);
    const qsizetype end = stepGraphemes(finder, graphemeEnd(finder, matchEnd, length), radius, true, length);

    // The Unicode option makes \s match the no-break space and other blanks outside ASCII as well.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString snippet = text.mid(start, end - start);
    snippet.replace(whiteSpace, QStringLiteral(" "));
    snippet = snippet.trimmed();
    // The marks depend on the offsets in the full text and are added after trimming, so blanks
    // trimmed away do not affect them.
    if (start > 0) {
        snippet.prepend(QChar(0x2026));
    }
    if (end < length) {
        snippet.append(QChar(0x2026));
    }
    return snippet;
}

} // namespace Wavelore
