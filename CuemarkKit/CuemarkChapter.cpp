#include "CuemarkKit/CuemarkChapter.h"

#include "CuemarkKit/CuemarkError.h"

#include <QRegularExpression>

#include <algorithm>
#include "Platform/Text.h"

#include <cmath>

namespace Cuemark {

namespace {


// A complete decimal number in ASCII: optional sign, digits, optional fraction and exponent.
// Spellings of infinity and not-a-number are not numbers here.
std::optional<double> decimalNumber(const QString& piece)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?")));
    if (!pattern.match(piece).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = piece.toLatin1().toDouble(&ok);
    // An exponent beyond the range of a double is not a time either.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Where the text's lines lie, without their line breaks (CR LF is one break); empty lines are
// left out.
QList<TextSpan> lineSpans(QStringView text)
{
    QList<TextSpan> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const qsizetype lineBreak = Platform::lineBreakLength(text, i);
        if (i < text.size() && lineBreak == 0) {
            continue;
        }
        if (i > start) {
            lines.append({start, i - start});
        }
        i += std::max<qsizetype>(lineBreak, 1) - 1;
        start = i + 1;
    }
    return lines;
}

// Written so that no run of blanks is tried twice: the leading blanks are taken whole (a
// match never gives them back anyway), and the title is "up to its last non-blank, or one
// character", which is what a lazy title before trailing blanks matches. Backtracking over
// long runs of blanks would otherwise take minutes, or stop at the engine's limit and lose
// the chapter.
const QRegularExpression& chapterLinePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*+[\\(\\[\\{]?\\s*(\\d{1,2}:\\d{1,2}(?::\\d{1,2})?)\\s*"
                       "(?:[-\\x{2013}\\x{2014}]\\s*(\\d{1,2}:\\d{1,2}(?::\\d{1,2})?))?"
                       "\\s*[\\)\\]\\}]?\\s*[-\\x{2013}\\x{2014}:.|]?\\s*(.*\\S|.)\\s*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

QString timeText(qint64 ms)
{
    if (ms < 0) {
        return QStringLiteral("00:00");
    }
    const qint64 s = ms / 1000;
    if (ms < 3'600'000) {
        return QString::asprintf("%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    }
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(ms / 3'600'000),
                             static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
}

QString TimeStyle::format(qint64 milliseconds) const
{
    return timeText(milliseconds);
}

qint64 TimeStyle::parse(const QString& text) const
{
    const std::optional<qint64> ms = parseTimestamp(text);
    if (!ms) {
        throw formattingError();
    }
    return *ms;
}

std::optional<qint64> parseTimestamp(const QString& text)
{
    const QStringList pieces = Platform::trimmedOfBlanks(text).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.size() > 3) {
        return std::nullopt;
    }
    double seconds = 0;
    for (const QString& piece : pieces) {
        const std::optional<double> value = decimalNumber(piece);
        if (!value) {
            return std::nullopt;
        }
        seconds = seconds * 60 + *value;
    }
    const double ms = std::trunc(seconds * 1000);
    // 2^63 is exactly representable; every double below it and at least -2^63 fits.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(ms) || ms >= limit || ms < -limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(ms);
}

QList<ChapterLine> readChapterLines(const QString& text)
{
    QList<ChapterLine> lines;
    for (const TextSpan& span : lineSpans(text)) {
        // A description of megabytes is read on the thread pool while the window works: only a
        // line with the colon of a chapter's time goes to the pattern, whose every match asks the
        // allocator (whose lock the main thread shares) for memory.
        const QStringView view = QStringView(text).sliced(span.start, span.length);
        if (!view.contains(QLatin1Char(':'))) {
            continue;
        }
        const QRegularExpressionMatch match = chapterLinePattern().match(view);
        if (!match.hasMatch()) {
            continue;
        }
        const std::optional<qint64> start = parseTimestamp(match.captured(1));
        const QString title = match.captured(3);
        if (!start || title.isEmpty()) {
            continue;
        }
        const auto within = [&match, &span](int group) {
            return TextSpan{span.start + match.capturedStart(group), match.capturedLength(group)};
        };
        ChapterLine line;
        line.chapter.title = title;
        line.chapter.startMs = *start;
        line.line = span;
        line.start = within(1);
        if (match.hasCaptured(2)) {
            line.end = within(2);
        }
        line.title = within(3);
        lines.append(std::move(line));
    }
    std::stable_sort(lines.begin(), lines.end(), [](const ChapterLine& a, const ChapterLine& b) {
        return a.chapter.startMs < b.chapter.startMs;
    });
    return lines;
}

QList<CuemarkChapter> parseChapterText(const QString& text)
{
    QList<CuemarkChapter> chapters;
    for (ChapterLine& line : readChapterLines(text)) {
        chapters.append(std::move(line.chapter));
    }
    return chapters;
}

QString chapterText(const QList<CuemarkChapter>& chapters)
{
    QStringList lines;
    lines.reserve(chapters.size());
    for (const CuemarkChapter& chapter : chapters) {
        lines.append(timeText(chapter.startMs) + QLatin1Char(' ') + chapter.title);
    }
    return lines.join(QLatin1Char('\n'));
}

void sortByStart(QList<CuemarkChapter>& chapters)
{
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const CuemarkChapter& a, const CuemarkChapter& b) { return a.startMs < b.startMs; });
}

} // namespace Cuemark
