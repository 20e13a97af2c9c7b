/*
 * Searches transcript segments in the background and hands the outcome back to the object's own
 * thread. The option setters and scheduleRecompute raise a generation number and restart one
 * timer; when it fires, startScan copies the segments and options into a pool job, and publish
 * takes the result only if the generation is still the same. The job shares nothing with the
 * object but an atomic cancel flag, so no lock is needed. Replacing the segments does not start a
 * scan by itself.
 */
#include "TallyloomKit/TranscriptSearch.h"

#include <QRegularExpression>
#include "Platform/Async/Concurrent.h"
#include "Platform/Text.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Tallyloom {

namespace {


// Bounds the work of one match attempt, so a pathological expression gives up on a segment
// quickly instead of spending the whole time limit on it.
const QString kMatchLimit = QStringLiteral("(*LIMIT_MATCH=1000000)");

// Gives none both for a blank query and for an expression that does not compile; scan treats the
// two alike, as a search without matches.
std::optional<QRegularExpression> compile(const SearchOptions& options)
{
    const QString trimmed = Platform::trimmedOfBlanks(options.query);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    QString pattern = options.regex ? trimmed : QRegularExpression::escape(trimmed);
    if (options.wholeWords && !options.regex) {
        // The query is already escaped here, so "cat" becomes \bcat\b, which finds "cat" but not
        // "concat".
        pattern = QStringLiteral("\\b") + pattern + QStringLiteral("\\b");
    }
    // With Unicode properties, \b and \w count accented and non-Latin letters as parts of a word
    // too.
    QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
    if (!options.caseSensitive) {
        flags |= QRegularExpression::CaseInsensitiveOption;
    }
    // The limit has to stand first, because PCRE accepts such settings only at the very start of a
    // pattern.
    QRegularExpression expression(kMatchLimit + pattern, flags);
    if (!expression.isValid()) {
        return std::nullopt;
    }
    expression.optimize();
    return expression;
}

} // namespace

TranscriptSearch::TranscriptSearch(QObject* parent) : QObject(parent)
{
    m_debounce.setSingleShot(true);
    m_debounce.setTimerType(Qt::PreciseTimer);
    m_debounce.setInterval(kDebounce);
    connect(&m_debounce, &QTimer::timeout, this, &TranscriptSearch::startScan);
}

// A pool job may outlive the object, so it is told to stop rather than waited for; it holds its
// own copies and its own share of the flag.
TranscriptSearch::~TranscriptSearch()
{
    cancelRunningScan();
}

void TranscriptSearch::setQuery(const QString& query)
{
    if (m_options.query != query) {
        m_options.query = query;
        Q_EMIT queryChanged();
    }
    scheduleRecompute();
}

void TranscriptSearch::setCaseSensitive(bool value)
{
    if (m_options.caseSensitive != value) {
        m_options.caseSensitive = value;
        Q_EMIT caseSensitiveChanged();
    }
    scheduleRecompute();
}

void TranscriptSearch::setWholeWords(bool value)
{
    if (m_options.wholeWords != value) {
        m_options.wholeWords = value;
        Q_EMIT wholeWordsChanged();
    }
    scheduleRecompute();
}

void TranscriptSearch::setRegex(bool value)
{
    if (m_options.regex != value) {
        m_options.regex = value;
        Q_EMIT regexChanged();
    }
    scheduleRecompute();
}

void TranscriptSearch::setItems(TallyloomSegments items)
{
    if (m_items != items) {
        m_items = std::move(items);
        Q_EMIT itemsChanged();
    }
}

bool TranscriptSearch::hasQuery() const
{
    return !Platform::trimmedOfBlanks(m_options.query).isEmpty();
}

std::optional<QUuid> TranscriptSearch::currentMatchID() const
{
    if (m_currentMatch >= 0 && m_currentMatch < m_matches.size()) {
        return m_matches[m_currentMatch];
    }
    return std::nullopt;
}

void TranscriptSearch::nextMatch()
{
    if (m_matches.isEmpty()) {
        return;
    }
    const qint64 count = m_matches.size();
    // Wraps at the end: with 3 matches and the last one (2) current, 3 % 3 gives 0.
    setCurrentMatch(((m_currentMatch + 1) % count + count) % count);
}

void TranscriptSearch::previousMatch()
{
    if (m_matches.isEmpty()) {
        return;
    }
    const qint64 count = m_matches.size();
    // Adding count before the remainder keeps the value from going negative: with 3 matches and 0
    // current, (0 + 3 - 1) % 3 gives 2.
    setCurrentMatch(((m_currentMatch + count - 1) % count + count) % count);
}

void TranscriptSearch::setCurrentMatch(qint64 index)
{
    if (m_currentMatch != index) {
        m_currentMatch = index;
        Q_EMIT currentMatchChanged();
    }
}

// The generation rises even when no scan is running, because a finished scan may still have its
// result queued for this thread. The flag merely saves work; the generation decides what may be
// published.
void TranscriptSearch::cancelRunningScan()
{
    ++m_generation;
    if (m_runningCancelled) {
        m_runningCancelled->store(true);
        m_runningCancelled.reset();
    }
}

void TranscriptSearch::scheduleRecompute()
{
    cancelRunningScan();
    // Starting a running timer restarts it, so changes at 0 and 100 ms lead to one scan at 250 ms.
    m_debounce.start();
}

void TranscriptSearch::startScan()
{
    // Each scan gets a fresh flag; reusing one would let a new scan clear the cancellation of an
    // older job still running.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_runningCancelled = cancelled;
    const quint64 generation = m_generation;
    const auto limit = m_timeLimit;
    QtConcurrent::run(&Platform::workPool(), [items = m_items, options = m_options, limit, cancelled] {
        // The limit counts from the start of the scan: time spent waiting for a free thread
        // (a transcription or a waveform may hold them) is not the expression's doing.
        return scan(items, options, std::chrono::steady_clock::now() + limit, cancelled.get());
    }).then(this, [this, generation](std::optional<SearchResult> result) {
        if (generation != m_generation || !result) {
            return;
        }
        m_runningCancelled.reset();
        publish(std::move(*result));
    });
}

void TranscriptSearch::publish(SearchResult result)
{
    // Must be read before the matches are replaced, since the id is looked up in the old list.
    const std::optional<QUuid> previous = currentMatchID();
    if (m_matches != result.matches) {
        m_matches = std::move(result.matches);
        Q_EMIT matchesChanged();
    }
    if (m_highlights != result.highlights) {
        m_highlights = std::move(result.highlights);
        Q_EMIT highlightsChanged();
    }
    // The current match follows its segment, not its position: if the segment at index 2 is at
    // index 0 in the new list, 0 becomes current. A segment that no longer matches also gives 0,
    // even for an empty list, where currentMatchID returns none.
    qint64 current = 0;
    if (previous) {
        const qsizetype index = m_matches.indexOf(*previous);
        current = index >= 0 ? index : 0;
    }
    setCurrentMatch(current);
    Q_EMIT resultsPublished();
}

std::optional<SearchResult> TranscriptSearch::scan(const TallyloomSegments& items, const SearchOptions& options,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const std::atomic<bool>* cancelled)
{
    SearchResult result;
    const std::optional<QRegularExpression> expression = compile(options);
    if (!expression) {
        // An empty result, not none: it still gets published and so clears the matches of the
        // previous query.
        return result;
    }
    for (const TallyloomSegment& segment : items) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Hits found before the deadline are dropped, so a partial list is never returned.
            return SearchResult{{}, {}, true};
        }
        Highlight highlight;
        QRegularExpressionMatchIterator hits = expression->globalMatch(segment.text);
        while (hits.hasNext()) {
            const QRegularExpressionMatch hit = hits.next();
            // An expression can match nothing at all: "a*" on "baa" also hits the empty text at 0
            // and at the end. Only the range at 1 with length 2 is kept, and a segment with empty
            // hits alone does not match.
            if (hit.capturedLength() > 0) {
                highlight.ranges.append({hit.capturedStart(), hit.capturedLength()});
            }
        }
        if (highlight.ranges.isEmpty()) {
            continue;
        }
        highlight.text = segment.text;
        result.matches.append(segment.id);
        result.highlights.insert(segment.id, std::move(highlight));
    }
    return result;
}

} // namespace Tallyloom
