/*
 * Checks transcript searching at two levels. Some tests call the static scan directly with a
 * deadline and read the matches and highlight ranges it returns. Others drive a TranscriptSearch
 * object through its setters and wait for resultsPublished, which comes only after a debounce and
 * a scan on the work pool. Matches, highlights and the current match are read from the object
 * afterwards, so a test has to let the event loop run between setting a query and checking its
 * outcome.
 */
#include "TallyloomKit/TranscriptSearch.h"
#include "Platform/Async/Concurrent.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Tallyloom;
using namespace std::chrono_literals;

namespace {

// Every segment starts at 0, since these tests look only at text and id. A test that compares ids
// keeps its segment in a variable first.
TallyloomSegment line(const char* text)
{
    return TallyloomSegment(0, QString::fromUtf8(text));
}

std::chrono::steady_clock::time_point farFuture()
{
    return std::chrono::steady_clock::now() + 10s;
}

// Waits for the next publication of results (debounce plus scan).
bool waitForResults(TranscriptSearch& search, int timeoutMs = 3000)
{
    // The spy is set up after the caller has changed the query. That works because publication
    // comes later, through the event loop; a signal sent from inside the setter would be missed
    // and the wait would time out.
    QSignalSpy published(&search, &TranscriptSearch::resultsPublished);
    return published.wait(timeoutMs);
}

} // namespace

TEST(TranscriptSearch, OptionsDecideWhatMatches)
{
    const struct {
        const char* name;
        // Given in the order query, case sensitive, whole word, regex; what is left out stays off.
        SearchOptions options;
        const char* text;
        // Each range is a start and a length in QString characters, not UTF-8 bytes: "été" in "un
        // été" is {3, 3}, although it takes five bytes in the source.
        QList<HighlightRange> hits; // empty: the segment does not match
    } cases[] = {
        {"literal dot", {QStringLiteral("a.b")}, "a.b", {{0, 3}}},
        {"literal dot is not a wildcard", {QStringLiteral("a.b")}, "axb", {}},
        {"regex dot is a wildcard", {QStringLiteral("a.b"), false, false, true}, "axb", {{0, 3}}},
        {"whole word", {QStringLiteral("cat"), false, true}, "the cat sat", {{4, 3}}},
        {"whole word skips longer words", {QStringLiteral("cat"), false, true}, "concatenate", {}},
        {"regex ignores whole word", {QStringLiteral("cat"), false, true, true}, "concatenate", {{3, 3}}},
        {"case ignored by default", {QStringLiteral("Hello")}, "well hello", {{5, 5}}},
        {"case sensitive", {QStringLiteral("Hello"), true}, "well hello", {}},
        {"empty matches are dropped", {QStringLiteral("x*"), false, false, true}, "abc", {}},
        {"only non-empty hits count", {QStringLiteral("x*"), false, false, true}, "axxb", {{1, 2}}},
        {"every hit is highlighted", {QStringLiteral("la")}, "la la la", {{0, 2}, {3, 2}, {6, 2}}},
        {"invalid regex matches nothing", {QStringLiteral("("), false, false, true}, "(", {}},
        {"query is trimmed of spaces and tabs", {QStringLiteral(" \tcat  ")}, "cat", {{0, 3}}},
        {"blank query matches nothing", {QStringLiteral("   ")}, "   ", {}},
        {"whole words know accented letters", {QStringLiteral("caf"), false, true}, "café", {}},
        {"case folding beyond ASCII", {QStringLiteral("ÉTÉ")}, "un été", {{3, 3}}},
    };
    for (const auto& c : cases) {
        const TallyloomSegment segment = line(c.text);
        const auto result = TranscriptSearch::scan({segment}, c.options, farFuture());
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_FALSE(result->timedOut) << c.name;
        // Both lists must be empty. An expression like x* matches the empty string throughout
        // "abc", and that must not leave the segment listed with nothing to highlight.
        if (c.hits.isEmpty()) {
            EXPECT_TRUE(result->matches.isEmpty()) << c.name;
            EXPECT_TRUE(result->highlights.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(result->matches, QList<QUuid>{segment.id}) << c.name;
        EXPECT_EQ(result->highlights.value(segment.id).text, segment.text) << c.name;
        EXPECT_EQ(result->highlights.value(segment.id).ranges, c.hits) << c.name;
    }
}

TEST(TranscriptSearch, ARunawayExpressionRunsOutOfTimeAndCountsAsNoMatches)
{
    TallyloomSegments items;
    for (int i = 0; i < 2000; ++i) {
        // The nested repetition in the expression below can split this run of letters in
        // exponentially many ways, and the closing "!" makes each attempt fail at the end. Two
        // thousand copies keep the whole scan long even if the regex engine gives up early on
        // single lines.
        items.append(line("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"));
    }
    // Both queries match this segment, so the empty result after a timeout is not merely a lack of
    // anything to find.
    items.append(line("abc"));
    const SearchOptions runaway{QStringLiteral("^(\\w+\\s?)*$|abc"), false, false, true};
    const auto result = TranscriptSearch::scan(items, runaway, std::chrono::steady_clock::now() + 20ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timedOut);
    EXPECT_TRUE(result->matches.isEmpty());

    TranscriptSearch search;
    // Long enough for the plain scan on a busy machine, far too short for the runaway one.
    search.setTimeLimit(300ms);
    search.setItems(items);
    // On for the plain query as well, so that only the query differs between the two runs.
    search.setRegex(true);
    search.setQuery(QStringLiteral("abc"));
    ASSERT_TRUE(waitForResults(search));
    // One match is needed first: the empty lists below then show that a timed-out scan replaces
    // earlier results.
    ASSERT_EQ(search.matches().size(), 1);
    search.setQuery(runaway.query);
    ASSERT_TRUE(waitForResults(search));
    EXPECT_TRUE(search.matches().isEmpty());
    EXPECT_TRUE(search.highlights().isEmpty());
}

TEST(TranscriptSearch, WaitingForABusyThreadPoolDoesNotCountAgainstTheTimeLimit)
{
    // Every pool thread is taken (as by a transcription and a waveform) while the scan waits.
    TestSupport::ThreadPoolHold hold;
    // Context object of the timer. It is declared after the hold and so destroyed before it, which
    // cancels a pending release if an assertion ends the test early.
    QObject releasing;
    // The pool stays blocked for 400 ms against a limit of 50 ms, so a clock started when the scan
    // is queued would run out before the scan begins.
    QTimer::singleShot(400ms, &releasing, [&hold] { hold.release(); });

    TranscriptSearch search;
    search.setTimeLimit(50ms);
    search.setItems({line("abc")});
    search.setQuery(QStringLiteral("abc"));
    ASSERT_TRUE(waitForResults(search));
    EXPECT_EQ(search.matches().size(), 1);
    Platform::workPool().waitForDone();
}

TEST(TranscriptSearch, QuickTypingScansOnceAfterTheLastKey)
{
    TranscriptSearch search;
    search.setItems({line("category"), line("cat"), line("dog")});
    QSignalSpy published(&search, &TranscriptSearch::resultsPublished);
    QElapsedTimer sinceLastKey;
    for (const char* typed : {"c", "ca", "cat"}) {
        // Started before the key: the wait it starts then cannot look shorter on a busy machine.
        sinceLastKey.start();
        search.setQuery(QString::fromUtf8(typed));
        QTest::qWait(10);
    }
    ASSERT_TRUE(published.wait(3000));
    EXPECT_GE(sinceLastKey.elapsed(), 140);
    // Gives a scan of its own for "c" or "ca", had one been scheduled, time to publish and raise
    // the count.
    QTest::qWait(200);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(search.matches().size(), 2);
}

TEST(TranscriptSearch, SettingAnOptionToItsCurrentValueStillRestartsTheWait)
{
    TranscriptSearch search;
    search.setItems({line("cat")});
    QSignalSpy caseChanged(&search, &TranscriptSearch::caseSensitiveChanged);
    QSignalSpy published(&search, &TranscriptSearch::resultsPublished);
    search.setQuery(QStringLiteral("cat"));
    // The first wait must still be pending here, or there would be nothing to restart. Without a
    // restart, the time measured below would come out about 50 ms short.
    QTest::qWait(50);
    ASSERT_EQ(published.count(), 0);
    QElapsedTimer sinceChange;
    sinceChange.start(); // before the change, as the wait it restarts
    search.setCaseSensitive(false);
    ASSERT_TRUE(published.wait(3000));
    EXPECT_GE(sinceChange.elapsed(), 140);
    EXPECT_EQ(caseChanged.count(), 0);
}

TEST(TranscriptSearch, BlankQueryClearsEarlierResults)
{
    TranscriptSearch search;
    search.setItems({line("cat")});
    search.setQuery(QStringLiteral("cat"));
    ASSERT_TRUE(waitForResults(search));
    ASSERT_EQ(search.matches().size(), 1);
    search.setQuery(QStringLiteral("   "));
    // The query counts as gone at once, while the old matches are cleared with the next
    // publication.
    EXPECT_FALSE(search.hasQuery());
    ASSERT_TRUE(waitForResults(search));
    EXPECT_TRUE(search.matches().isEmpty());
    EXPECT_TRUE(search.highlights().isEmpty());
    EXPECT_EQ(search.currentMatch(), 0);
}

TEST(TranscriptSearch, CurrentMatchFollowsItsSegmentWhenTheQueryIsRefined)
{
    const TallyloomSegments items = {line("cats"), line("cat food"), line("cat food again")};
    TranscriptSearch search;
    search.setItems(items);
    search.setQuery(QStringLiteral("cat"));
    ASSERT_TRUE(waitForResults(search));
    ASSERT_EQ(search.matches().size(), 3);
    search.nextMatch();
    search.nextMatch();
    // The first results select match 0, so two steps lead to the third segment.
    ASSERT_EQ(search.currentMatchID(), items[2].id);

    search.setQuery(QStringLiteral("cat food"));
    ASSERT_TRUE(waitForResults(search));
    EXPECT_EQ(search.matches(), (QList<QUuid>{items[1].id, items[2].id}));
    // "cats" has dropped out, so the same segment moves from index 2 to index 1.
    EXPECT_EQ(search.currentMatch(), 1);
    EXPECT_EQ(search.currentMatchID(), items[2].id);

    search.setQuery(QStringLiteral("cats"));
    ASSERT_TRUE(waitForResults(search));
    // The selected segment no longer matches, so the selection falls back to the first match.
    EXPECT_EQ(search.currentMatch(), 0);
    EXPECT_EQ(search.currentMatchID(), items[0].id);
}

TEST(TranscriptSearch, NextAndPreviousWrapAroundAndDoNothingWithoutMatches)
{
    TranscriptSearch search;
    search.nextMatch();
    search.previousMatch();
    // The index is 0 both without matches and on the first match; only the missing id tells the
    // two apart.
    EXPECT_EQ(search.currentMatch(), 0);
    EXPECT_FALSE(search.currentMatchID().has_value());

    search.setItems({line("a1"), line("a2"), line("a3")});
    search.setQuery(QStringLiteral("a"));
    ASSERT_TRUE(waitForResults(search));
    search.previousMatch();
    EXPECT_EQ(search.currentMatch(), 2);
    search.nextMatch();
    EXPECT_EQ(search.currentMatch(), 0);
}

TEST(TranscriptSearch, NewItemsWithoutAQuerySchedulesNothing)
{
    TranscriptSearch search;
    QSignalSpy published(&search, &TranscriptSearch::resultsPublished);
    search.setItems({line("anything")});
    QTest::qWait(250);
    EXPECT_EQ(published.count(), 0);
    EXPECT_TRUE(search.matches().isEmpty());
}

TEST(TranscriptSearch, ACancelledScanIsNeverPublished)
{
    std::atomic<bool> cancelled{true};
    // The flag is set before the scan starts. Cancelling yields no result at all, whereas running
    // out of time yields a result marked timedOut.
    EXPECT_FALSE(TranscriptSearch::scan({line("cat")}, {QStringLiteral("cat")}, farFuture(), &cancelled).has_value());
}
