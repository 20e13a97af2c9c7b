// Reading chapter text from a 1 MB video description. Target: well under 50 ms per description.
// The reference is Debian's Python splitting the same text into time and title with a regular
// expression (its start-up time is measured separately and subtracted).
#include "BenchSupport.h"
#include "SnipwiseKit/ChapterParser.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {
constexpr qsizetype kDescriptionSize = 1 << 20;

// Prose with a chapter list every few lines, as a long real description has.
QString typicalDescription()
{
    QString text;
    text.reserve(kDescriptionSize + 200);
    int minute = 0;
    while (text.size() < kDescriptionSize) {
        text += QStringLiteral("Thanks for watching! Links: https://example.com/a?b=c | follow us for more.\n");
        text += QStringLiteral("%1:%2 – Chapter number %3 • details\r\n")
                    .arg(minute / 60)
                    .arg(minute % 60, 2, 10, QChar(u'0'))
                    .arg(minute);
        text += QStringLiteral("1:02:03 | Sponsor: a word from our partner\n\n");
        ++minute;
    }
    return text;
}

// Nothing but chapter lines: the most chapters a megabyte can hold.
QString chapterLinesOnly()
{
    QString text;
    text.reserve(kDescriptionSize + 40);
    int second = 0;
    while (text.size() < kDescriptionSize) {
        text += QStringLiteral("%1:%2 Part %3\n").arg(second / 60).arg(second % 60, 2, 10, QChar(u'0')).arg(second);
        ++second;
    }
    return text;
}

// Hostile shapes: one line of spaces, and one time field made of colons and digits.
QString spacesLine()
{
    return QString(kDescriptionSize, u' ') + QStringLiteral("0:00 Title");
}

QString colonsField()
{
    return QStringLiteral("1") + QStringLiteral(":1").repeated(kDescriptionSize / 2) + QStringLiteral(" Title");
}

void runParse(benchmark::State& state, const QString& text)
{
    qsizetype chapters = 0;
    for (auto _ : state) {
        const auto result = Snipwise::ChapterParser::parseChapterList(text);
        chapters = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["chapters"] = static_cast<double>(chapters);
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_ParseTypicalDescription(benchmark::State& state)
{
    runParse(state, typicalDescription());
}
void BM_ParseChapterLinesOnly(benchmark::State& state)
{
    runParse(state, chapterLinesOnly());
}
void BM_ParseLineOfSpaces(benchmark::State& state)
{
    runParse(state, spacesLine());
}
void BM_ParseColonsField(benchmark::State& state)
{
    runParse(state, colonsField());
}

BENCHMARK(BM_ParseTypicalDescription)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChapterLinesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineOfSpaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseColonsField)->Unit(benchmark::kMillisecond);

const char* kReferenceScript = R"(
import re, sys
line_re = re.compile(r'^[ \t]*(\d[^ ]*) +(.*?)[\s\-|:\u2013\u2014\u2022]*$')
text = open(sys.argv[1], encoding='utf-8').read()
found = []
for line in text.splitlines():
    m = line_re.match(line)
    if not m:
        continue
    parts = [p for p in m.group(1).split(':') if p]
    numbers = []
    for p in parts:
        try:
            numbers.append(float(p))
        except ValueError:
            pass
    if len(numbers) in (2, 3):
        start = 0.0
        for n in numbers:
            start = start * 60 + n
        found.append((start, m.group(2)))
found.sort(key=lambda c: c[0])
)";

// Time of our parser against the reference on the same file, printed as a ratio.
void reportAgainstReference(const char* name, const QString& text)
{
    const QString path = BenchSupport::scratchFolder() + QStringLiteral("/description.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
        return;
    }
    file.close();
    const QString python = QStringLiteral("/usr/bin/python3");
    const double startup = BenchSupport::timeCommand(python, {QStringLiteral("-c"), QStringLiteral("pass")});
    const double reference =
        BenchSupport::timeCommand(python, {QStringLiteral("-c"), QString::fromUtf8(kReferenceScript), path}) - startup;

    double ours = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Snipwise::ChapterParser::parseChapterList(text));
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::printf("%-22s ours %7.2f ms, python3 reference %7.2f ms, ratio %.2f\n", name, ours * 1e3, reference * 1e3,
                ours / reference);
}
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::scratchFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportAgainstReference("typical description", typicalDescription());
    reportAgainstReference("chapter lines only", chapterLinesOnly());
    reportAgainstReference("line of spaces", spacesLine());
    reportAgainstReference("colons field", colonsField());
    benchmark::Shutdown();
    return 0;
}
