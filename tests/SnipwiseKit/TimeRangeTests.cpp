/*
 * Runs tables of cases through the arithmetic that turns cuts into the pieces an export keeps, and
 * checks the error an export reports. normalizedRanges() reduces raw cuts to sorted, separate
 * ranges, and keptRanges() takes that result with a duration and returns what lies between them.
 * Times are in seconds.
 */
#include "SnipwiseKit/TimeRange.h"

#include "SnipwisePrinting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Snipwise;

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The name is printed when a row fails, as every row shares one EXPECT line.
struct NormalizeCase {
    const char* name;
    TimeRanges input;
    TimeRanges expected;
};
} // namespace

TEST(CutRanges, NormalizeDropsSortsAndMerges)
{
    // A range survives if its end lies above both its start and zero, which a NaN at either end
    // cannot satisfy. Merging follows sorting: the chain becomes {0,10}, {5,31}, {30,40}, then
    // {0,31}, then {0,40}.
    const std::vector<NormalizeCase> cases = {
        {"empty", {}, {}},
        {"overlap", {{10, 20}, {15, 30}}, {{10, 30}}},
        {"touching", {{10, 20}, {20, 25}}, {{10, 25}}},
        {"reversed and empty ranges dropped", {{5, 5}, {8, 4}}, {}},
        {"negative start kept as it is", {{-5, 3}}, {{-5, 3}}},
        {"negative range dropped", {{-5, -1}}, {}},
        {"negative start needs an end above zero", {{-5, 0}}, {}},
        {"sorted by start", {{40, 50}, {10, 20}}, {{10, 20}, {40, 50}}},
        {"equal starts keep input order then merge", {{10, 12}, {10, 30}}, {{10, 30}}},
        {"contained range does not shrink the outer one", {{0, 100}, {10, 20}}, {{0, 100}}},
        {"chain of merges", {{30, 40}, {0, 10}, {5, 31}}, {{0, 40}}},
        {"NaN at either end dropped", {{kNaN, 10}, {1, kNaN}, {2, 3}}, {{2, 3}}},
        {"open end kept", {{50, kInfinity}}, {{50, kInfinity}}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(MediaExporter::normalizedRanges(testCase.input), testCase.expected) << testCase.name;
    }
}

namespace {
struct KeptCase {
    const char* name;
    TimeRanges cuts;
    double duration;
    TimeRanges expected;
};
} // namespace

TEST(CutRanges, KeptRangesAreTheComplementWithinTheDuration)
{
    // A piece must be longer than 5 ms to be kept: 0.005 s goes, 0.0051 s stays, and the last
    // piece of 0.00390625 s goes too. The touching cuts arrive merged as {10,30}, leaving 0 to 10
    // and 30 to 45.
    const std::vector<KeptCase> cases = {
        {"no cuts", {}, 60, {{0, 60}}},
        {"touching cuts", {{10, 20}, {20, 30}}, 45, {{0, 10}, {30, 45}}},
        {"negative start clamped", {{-5, 3}}, 60, {{3, 60}}},
        {"cut past the end", {{50, 200}}, 60, {{0, 50}}},
        {"cut starting after the end", {{70, 80}}, 60, {{0, 60}}},
        {"first piece of exactly 5 ms dropped", {{0.005, 10}}, 60, {{10, 60}}},
        {"first piece just over 5 ms kept", {{0.0051, 10}}, 60, {{0, 0.0051}, {10, 60}}},
        {"short last piece dropped", {{10, 60 - 0.00390625}}, 60, {{0, 10}}},
        {"whole file cut", {{0, 60}}, 60, {}},
        {"wider than the file", {{-1, 100}}, 60, {}},
        {"open-ended cut", {{30, kInfinity}}, 60, {{0, 30}}},
        {"zero duration", {}, 0, {}},
        {"NaN duration keeps nothing", {{10, 20}}, kNaN, {}},
    };
    for (const auto& testCase : cases) {
        // The cuts are normalized first, so the rows may hold touching ones.
        const TimeRanges merged = MediaExporter::normalizedRanges(testCase.cuts);
        EXPECT_EQ(MediaExporter::keptRanges(merged, testCase.duration), testCase.expected) << testCase.name;
    }
}

TEST(CutRanges, ExportErrorCarriesDomainCodeAndMessage)
{
    const Platform::Error error =
        MediaExporter::makeExportError(QStringLiteral("Selected cuts remove the entire file."));
    EXPECT_EQ(error.domain(), QStringLiteral("MediaExporter"));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.message(), QStringLiteral("Selected cuts remove the entire file."));
    // The text shown for an error is the message alone, without domain or code.
    EXPECT_EQ(Platform::errorText(error), error.message());
}
