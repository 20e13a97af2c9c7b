// One transcript search over 2,000 segments holding 100,000 characters, as the search runs it
// after its debounce. The reference is grep counting the same lines in a file of the same text.
#include "BenchSupport.h"

#include "TallyloomKit/TranscriptSearch.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace Tallyloom;

// 100,000 characters over 2000 segments gives 50 each. The division is in integers, so sizes that
// do not divide evenly would leave the text short of kCharacters.
constexpr int kSegments = 2000;
constexpr int kCharacters = 100000;

// Built on the first call and then shared by the searches and the file for grep, so both read the
// same text. The fixed seed gives the same words on every run.
const TallyloomSegments& transcript()
{
    static const TallyloomSegments segments = [] {
        const QStringList words = {QStringLiteral("the"),     QStringLiteral("podcast"), QStringLiteral("episode"),
                                   QStringLiteral("about"),   QStringLiteral("music"),   QStringLiteral("history"),
                                   QStringLiteral("and"),     QStringLiteral("science"), QStringLiteral("we"),
                                   QStringLiteral("talked"),  QStringLiteral("with"),    QStringLiteral("guest"),
                                   QStringLiteral("sponsor"), QStringLiteral("today"),   QStringLiteral("really")};
        std::mt19937 random(42);
        TallyloomSegments list;
        const int perSegment = kCharacters / kSegments;
        for (int i = 0; i < kSegments; ++i) {
            QString text;
            while (text.size() < perSegment) {
                text += words[int(random() % words.size())] + QLatin1Char(' ');
            }
            // The loop overshoots, so the text is cut to exactly 50 characters and its last word
            // may be incomplete: 48 characters plus "podcast " end in "po".
            text.truncate(perSegment);
            list.append(TallyloomSegment(i * 5.0, text));
        }
        return list;
    }();
    return segments;
}

QString transcriptFile()
{
    static const QString path = [] {
        const QString file = BenchSupport::scratchFolder() + QStringLiteral("/transcript.txt");
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        for (const TallyloomSegment& segment : transcript()) {
            // One segment per line lets grep go through the same units as the search. The file is
            // closed when the lambda returns, before anyone gets the path.
            out.write(segment.text.toUtf8() + '\n');
        }
        return file;
    }();
    return path;
}

void runSearch(benchmark::State& state, const SearchOptions& options, const QStringList& grepArguments)
{
    qsizetype matches = 0;
    for (auto _ : state) {
        // The deadline is set anew for each scan, so time used by earlier iterations does not
        // count against it.
        const auto result = TranscriptSearch::scan(transcript(), options,
                                                   std::chrono::steady_clock::now() + std::chrono::seconds(10));
        matches = result->matches.size();
        benchmark::DoNotOptimize(matches);
    }
    // Only grep's time is kept. Its count is of lines, so a segment with two hits counts once, and
    // it is not compared with the matches counter.
    const double grep = BenchSupport::timeCommand(QStringLiteral("grep"), grepArguments + QStringList{transcriptFile()}, 10);
    state.counters["matches"] = double(matches);
    state.counters["grep_ms"] = grep * 1000;
}

void BM_SearchPlainWord(benchmark::State& state)
{
    runSearch(state, {QStringLiteral("sponsor")}, {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("sponsor")});
}
BENCHMARK(BM_SearchPlainWord)->Unit(benchmark::kMillisecond);

void BM_SearchWholeWords(benchmark::State& state)
{
    // The third option pairs with grep's -w. Words are separated by spaces and no other word in
    // the list contains "the", so this measures the cost of the check more than its effect.
    runSearch(state, {QStringLiteral("the"), false, true},
              {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-w"), QStringLiteral("the")});
}
BENCHMARK(BM_SearchWholeWords)->Unit(benchmark::kMillisecond);

void BM_SearchRegex(benchmark::State& state)
{
    // The fourth option pairs with grep's -E. The pattern finds "guest" and "history"; a word cut
    // to "hist" at the end of a segment does not match, since \w+ needs one more character.
    runSearch(state, {QStringLiteral("gu.st|hist\\w+"), false, false, true},
              {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-E"), QStringLiteral("gu.st|hist\\w+")});
}
BENCHMARK(BM_SearchRegex)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
