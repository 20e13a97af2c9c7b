#include "SnipwiseKit/ChapterParser.h"

#include "Platform/Text.h"

#include <QByteArrayView>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringView>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <locale.h>

namespace Snipwise::ChapterParser {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const QString kNoTime = QStringLiteral("\u2014");

bool isTitleEdge(QChar c)
{
    switch (c.unicode()) {
    case u'-':
    case 0x2013:
    case 0x2014:
    case u'|':
    case u':':
    case 0x2022:
        return true;
    default:
        return Platform::isBlank(c);
    }
}

template <typename Predicate> QStringView trimmed(QStringView text, Predicate trim)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trim(text[begin])) {
        ++begin;
    }
    while (end > begin && trim(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

// A decimal digit of any script or another character with a numeric value.
bool startsWithNumberCharacter(QStringView text)
{
    if (text.isEmpty()) {
        return false;
    }
    char32_t first = text[0].unicode();
    if (text[0].isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate()) {
        first = QChar::surrogateToUcs4(text[0], text[1]);
    }
    return QChar::isNumber(first);
}

enum class PieceKind { number, unreadable, notFinite };

struct Piece {
    PieceKind kind;
    double value = 0;
};

// The C library's text-to-double conversion in the C locale (the program's own locale may use
// a decimal comma), with the whole piece consumed and no leading whitespace.
Piece readPiece(QStringView piece)
{
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    if (piece.isEmpty() || Platform::isBlank(piece[0])) {
        return {PieceKind::unreadable};
    }
    const std::string bytes = piece.toUtf8().toStdString();
    char* end = nullptr;
    const double value = strtod_l(bytes.c_str(), &end, cLocale);
    if (end != bytes.c_str() + bytes.size()) {
        return {PieceKind::unreadable};
    }
    // Infinity, not-a-number and hexadecimal text read as numbers, but none of them is a time.
    const qsizetype digitsAt = (piece[0] == u'+' || piece[0] == u'-') ? 1 : 0;
    const bool hexadecimal = piece.size() > digitsAt + 1 && piece[digitsAt] == u'0' &&
                             (piece[digitsAt + 1] == u'x' || piece[digitsAt + 1] == u'X');
    if (!std::isfinite(value) || hexadecimal) {
        return {PieceKind::notFinite};
    }
    return {PieceKind::number, value};
}

// The start in seconds of a time field such as "1:02:03", or none.
std::optional<double> readTimeField(QStringView field)
{
    if (!startsWithNumberCharacter(field)) {
        return std::nullopt;
    }
    double start = 0;
    int count = 0;
    for (QStringView piece : field.tokenize(u':', Qt::SkipEmptyParts)) {
        const Piece read = readPiece(piece);
        if (read.kind == PieceKind::notFinite) {
            return std::nullopt;
        }
        if (read.kind == PieceKind::number) {
            if (++count > 3) {
                return std::nullopt;
            }
            start = start * 60 + read.value;
        }
    }
    if (count < 2 || !std::isfinite(start)) {
        return std::nullopt;
    }
    return start;
}

// A random version-4 UUID from the process's fast generator. Chapter ids only need to be
// unique; asking the system generator for each of tens of thousands of chapters in a long
// description would dominate the reading time.
QUuid newChapterID()
{
    std::array<quint64, 2> words;
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    std::array<char, 16> bytes;
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), bytes.size()));
}

std::optional<SnipwiseChapter> readLine(QStringView line)
{
    const QStringView content = trimmed(line, Platform::isBlank);
    const qsizetype space = content.indexOf(u' ');
    if (space < 0) {
        return std::nullopt;
    }
    const std::optional<double> start = readTimeField(content.first(space));
    if (!start) {
        return std::nullopt;
    }
    const QStringView title = trimmed(content.sliced(space + 1), isTitleEdge);
    if (title.isEmpty()) {
        return std::nullopt;
    }
    return SnipwiseChapter{newChapterID(), title.toString(), *start};
}

// Where chapter `index` ends: the next chapter's start, or infinity for the last one, lowered
// to the duration when that is earlier.
double chapterEnd(const QList<SnipwiseChapter>& chapters, qsizetype index, std::optional<double> duration)
{
    const double end = index + 1 < chapters.size() ? chapters[index + 1].start : kInfinity;
    return duration && *duration < end ? *duration : end;
}

QString newSegmentID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
} // namespace

bool containsSponsorKeyword(const QString& name)
{
    static const QRegularExpression pattern(kSponsorKeywordPattern, QRegularExpression::CaseInsensitiveOption |
                                                                        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(name).hasMatch();
}

QList<SnipwiseChapter> parseChapterList(const QString& text)
{
    QList<SnipwiseChapter> chapters;
    const QStringView view(text);
    qsizetype lineStart = 0;
    const auto takeLine = [&](qsizetype lineEnd) {
        if (lineEnd > lineStart) {
            if (auto chapter = readLine(view.sliced(lineStart, lineEnd - lineStart))) {
                chapters.append(std::move(*chapter));
            }
        }
    };
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (!Platform::isLineBreak(view[i])) {
            continue;
        }
        takeLine(i);
        // CR LF is one line break.
        if (view[i] == u'\r' && i + 1 < view.size() && view[i + 1] == u'\n') {
            ++i;
        }
        lineStart = i + 1;
    }
    takeLine(view.size());
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const SnipwiseChapter& a, const SnipwiseChapter& b) { return a.start < b.start; });
    return chapters;
}

QList<SnipwiseSegment> chapterSponsorSegments(const QList<SnipwiseChapter>& chapters, std::optional<double> duration)
{
    QList<SnipwiseSegment> segments;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const SnipwiseChapter& chapter = chapters[i];
        const double end = chapterEnd(chapters, i, duration);
        if (!containsSponsorKeyword(chapter.name) || !std::isfinite(end) || !(chapter.start < end)) {
            continue;
        }
        SnipwiseSegment segment;
        segment.id = newSegmentID();
        segment.category = SponsorCategory::sponsor;
        segment.segment = {chapter.start, end};
        segment.votes = 0;
        segment.isEnabled = true;
        segment.isFromChapters = true;
        segments.append(std::move(segment));
    }
    return segments;
}

namespace {

// Sorted and merged, so that each stretch is counted once.
QList<CutSpan> mergedSpans(QList<CutSpan> cuts)
{
    cuts.removeIf([](const CutSpan& cut) { return cut.end <= cut.start || cut.end <= 0; });
    std::sort(cuts.begin(), cuts.end(), [](const CutSpan& a, const CutSpan& b) { return a.start < b.start; });
    QList<CutSpan> merged;
    for (CutSpan cut : std::as_const(cuts)) {
        cut.start = std::max<qint64>(0, cut.start);
        if (!merged.isEmpty() && cut.start <= merged.last().end) {
            merged.last().end = std::max(merged.last().end, cut.end);
        } else {
            merged.append(cut);
        }
    }
    return merged;
}

// What both merged lists take.
QList<CutSpan> commonSpans(const QList<CutSpan>& a, const QList<CutSpan>& b)
{
    QList<CutSpan> common;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const qint64 start = std::max(a[i].start, b[j].start);
        const qint64 end = std::min(a[i].end, b[j].end);
        if (end > start) {
            common.append({start, end});
        }
        (a[i].end < b[j].end ? i : j) += 1;
    }
    return common;
}

} // namespace

QList<PlacedStart> placeAfterCuts(const QList<ChapterToPlace>& chapters, QList<CutSpan> cuts,
                                  std::optional<qint64> endMs)
{
    const QList<CutSpan> asked = cuts;
    return placeAfterCuts(chapters, std::move(cuts), asked, endMs);
}

QList<PlacedStart> placeAfterCuts(const QList<ChapterToPlace>& chapters, QList<CutSpan> cuts, QList<CutSpan> asked,
                                  std::optional<qint64> endMs)
{
    const QList<CutSpan> merged = mergedSpans(std::move(cuts));
    // What the file lost beyond the cuts asked for does not count against a chapter; what it kept
    // of them does not either.
    const QList<CutSpan> counted = commonSpans(merged, mergedSpans(std::move(asked)));
    const auto removedWithin = [](const QList<CutSpan>& removal, qint64 start, qint64 end) {
        qint64 total = 0;
        for (const CutSpan& cut : removal) {
            total += std::max<qint64>(0, std::min(end, cut.end) - std::max(start, cut.start));
        }
        return total;
    };
    constexpr qint64 kNoEnd = std::numeric_limits<qint64>::max();
    // Without an end a chapter keeps all the time there is, unless a cut without an end takes it
    // from its start.
    const auto keptTime = [](qint64 start, qint64 end, qint64 removed) {
        return end == kNoEnd ? (removed >= kNoEnd - start ? 0 : kNoEnd) : (end - start) - removed;
    };
    QList<PlacedStart> placed;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const ChapterToPlace& chapter = chapters[i];
        if (endMs && chapter.startMs >= *endMs) {
            break;
        }
        qint64 end = i + 1 < chapters.size() ? chapters[i + 1].startMs : kNoEnd;
        if (endMs) {
            end = std::min(end, *endMs);
        }
        const qint64 removed = removedWithin(merged, chapter.startMs, end);
        const bool takenWholly = removed > 0 && keptTime(chapter.startMs, end, removed) <= 0;
        const qint64 keptOfAsked = keptTime(chapter.startMs, end, removedWithin(counted, chapter.startMs, end));
        if (takenWholly || (!chapter.edited && keptOfAsked < kShortestChapterMs)) {
            continue;
        }
        // The first chapter kept takes the time of those dropped before it, from the start of the
        // file; one the person placed keeps the place they gave it.
        const qint64 start = chapter.startMs - removedWithin(merged, 0, chapter.startMs);
        placed.append({i, placed.isEmpty() && !chapter.edited ? 0 : start});
    }
    return placed;
}

QList<SnipwiseChapter> chaptersAfterCuts(const QList<SnipwiseChapter>& chapters, const TimeRanges& cuts,
                                         std::optional<double> duration, const std::optional<TimeRanges>& asked)
{
    const auto milliseconds = [](double seconds) {
        return qint64(std::llround(std::clamp(seconds, -9.0e15, 9.0e15) * 1000.0));
    };
    QList<ChapterToPlace> toPlace;
    for (const SnipwiseChapter& chapter : chapters) {
        // A start that is no number cannot be placed: it takes no time and nothing follows it.
        if (!std::isfinite(chapter.start)) {
            break;
        }
        toPlace.append({milliseconds(chapter.start), chapter.edited});
    }
    const auto spansOf = [&milliseconds](const TimeRanges& ranges) {
        QList<CutSpan> spans;
        for (const TimeRange& range : MediaExporter::normalizedRanges(ranges)) {
            spans.append({milliseconds(range.start),
                          std::isfinite(range.end) ? milliseconds(range.end) : std::numeric_limits<qint64>::max()});
        }
        return spans;
    };
    const QList<CutSpan> spans = spansOf(cuts);
    const std::optional<qint64> end =
        duration && std::isfinite(*duration) ? std::optional<qint64>(milliseconds(*duration)) : std::nullopt;
    QList<SnipwiseChapter> kept;
    for (const PlacedStart& placed : placeAfterCuts(toPlace, spans, asked ? spansOf(*asked) : spans, end)) {
        SnipwiseChapter moved = chapters[placed.index];
        moved.start = double(placed.startMs) / 1000.0;
        kept.append(std::move(moved));
    }
    return kept;
}

QList<SnipwiseChapter> chaptersBeforeCuts(const QList<SnipwiseChapter>& chapters, const TimeRanges& cuts)
{
    const TimeRanges ranges = MediaExporter::normalizedRanges(cuts);
    QList<SnipwiseChapter> placed;
    placed.reserve(chapters.size());
    for (const SnipwiseChapter& chapter : chapters) {
        SnipwiseChapter moved = chapter;
        // The ranges are sorted and apart: each one that starts at or before the moved start
        // pushes it on by its length.
        for (const TimeRange& range : ranges) {
            if (range.start > moved.start) {
                break;
            }
            moved.start += range.end - range.start;
        }
        placed.append(std::move(moved));
    }
    return placed;
}

QString formatChapterText(const QList<SnipwiseChapter>& chapters)
{
    QStringList lines;
    lines.reserve(chapters.size());
    for (const SnipwiseChapter& chapter : chapters) {
        lines.append(formatSeconds(chapter.start) + u' ' + chapter.name);
    }
    return lines.join(u'\n');
}

QString formatSeconds(double seconds)
{
    // 2^63: from here on whole seconds no longer fit a 64-bit integer.
    constexpr double kLargestShown = 9223372036854775808.0;
    if (!(seconds >= 0) || !(seconds < kLargestShown)) {
        return kNoTime;
    }
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600) {
        return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
    }
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, (whole % 3600) / 60, whole % 60);
}

} // namespace Snipwise::ChapterParser
