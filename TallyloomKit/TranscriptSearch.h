#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace Tallyloom {

// One hit inside a segment's text, in UTF-16 positions of QString.
struct HighlightRange {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const HighlightRange&, const HighlightRange&) = default;
};

// A matching segment's text with its hits; views draw each range with the find-highlight
// background and black text.
struct Highlight {
    QString text;
    QList<HighlightRange> ranges;
    friend bool operator==(const Highlight&, const Highlight&) = default;
};

struct SearchOptions {
    QString query;
    bool caseSensitive = false;
    bool wholeWords = false; // ignored when regex is on
    bool regex = false;
};

struct SearchResult {
    QList<QUuid> matches;               // ids of matching segments, in order, one entry each
    QHash<QUuid, Highlight> highlights; // per matching id
    bool timedOut = false;              // the search ran out of time and counts as no matches
};

// Finds text in transcript segments for the transcript views: which segments match, how each
// is drawn with its hits highlighted, and which match is current. Changes of the query or an
// option are debounced by 150 ms; the scan runs on the thread pool with a time limit (a
// runaway regular expression counts as no matches) and its results are published on the main
// thread. A superseded scan is never published.
class TranscriptSearch : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce{150};
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{500};

    explicit TranscriptSearch(QObject* parent = nullptr);
    ~TranscriptSearch() override;

    const QString& query() const { return m_options.query; }
    bool caseSensitive() const { return m_options.caseSensitive; }
    bool wholeWords() const { return m_options.wholeWords; }
    bool regex() const { return m_options.regex; }
    const TallyloomSegments& items() const { return m_items; }
    qint64 currentMatch() const { return m_currentMatch; }
    const QList<QUuid>& matches() const { return m_matches; }
    const QHash<QUuid, Highlight>& highlights() const { return m_highlights; }

    // Each stores the value (signalling only a change) and then schedules a recompute, also
    // when the value is unchanged.
    void setQuery(const QString& query);
    void setCaseSensitive(bool value);
    void setWholeWords(bool value);
    void setRegex(bool value);
    // Stores the segments only; the owner calls scheduleRecompute when hasQuery() is true.
    void setItems(TallyloomSegments items);

    // Drops any pending or running recompute and starts a new one after the debounce.
    void scheduleRecompute();

    // The query, trimmed of spaces and tabs, is not empty.
    bool hasQuery() const;
    // The id of the current match, if there is one.
    std::optional<QUuid> currentMatchID() const;
    void nextMatch();
    void previousMatch();

    // How long one scan may take (tests shorten it).
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    // One scan, as the recompute runs it. Returns none when cancelled is set during the scan.
    static std::optional<SearchResult> scan(const TallyloomSegments& items, const SearchOptions& options,
                                            std::chrono::steady_clock::time_point deadline,
                                            const std::atomic<bool>* cancelled = nullptr);

Q_SIGNALS:
    void queryChanged();
    void caseSensitiveChanged();
    void wholeWordsChanged();
    void regexChanged();
    void itemsChanged();
    void currentMatchChanged();
    void matchesChanged();
    void highlightsChanged();
    // A recompute finished and its results were published.
    void resultsPublished();

private:
    void startScan();
    void publish(SearchResult result);
    void cancelRunningScan();
    void setCurrentMatch(qint64 index);

    SearchOptions m_options;
    TallyloomSegments m_items;
    qint64 m_currentMatch = 0;
    QList<QUuid> m_matches;
    QHash<QUuid, Highlight> m_highlights;

    QTimer m_debounce;
    std::chrono::milliseconds m_timeLimit = kDefaultTimeLimit;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_runningCancelled;
};

} // namespace Tallyloom
