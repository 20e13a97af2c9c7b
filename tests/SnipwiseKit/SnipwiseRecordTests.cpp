/*
 * Pins down how segments become cut ranges, how a fresh database answer is merged into an earlier
 * record, and how a record is turned into JSON bytes and read back. Larger checks are tables: a
 * row holds an input and its expected result, and one loop runs the rows and puts the row's name
 * into the failure text. The helpers at the top build segments in memory and a known good JSON
 * value, so a row states little more than what differs. No test touches a file or the network, and
 * no state passes from one test to the next.
 */
#include "SnipwiseKit/SnipwiseRecord.h"

#include "SnipwisePrinting.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

using namespace Snipwise;
using namespace Qt::StringLiterals;
using SC = SponsorCategory;

namespace {
// Times go in unchecked, so callers can build reversed, empty or three-number lists. The id is the
// same for each segment built here; a test that has to tell segments apart must set its own.
SnipwiseSegment segment(QList<double> times, bool enabled = true, SC category = SC::sponsor)
{
    SnipwiseSegment result;
    result.id = u"seg"_s;
    result.category = category;
    result.segment = std::move(times);
    result.isEnabled = enabled;
    return result;
}

// A valid record text with one segment, so each refusal below changes exactly one thing.
nlohmann::json validRecordJson()
{
    // Parsed anew on each call, so a caller may damage its copy without affecting the next one.
    return nlohmann::json::parse(R"({
        "segments": [{"id": "a1", "category": "sponsor", "segment": [10.5, 20], "votes": 3,
                      "isEnabled": true, "isFromChapters": false}],
        "enabledCategories": ["sponsor", "music_offtopic"]
    })");
}

std::optional<SnipwiseRecord> decode(const nlohmann::json& value)
{
    // Going through text makes decodeRecord see bytes, as it would from a file. dump() keeps
    // number kinds apart: 4.0 is written as 4.0 and not as 4, which the votes checks rely on.
    return decodeRecord(QByteArray::fromStdString(value.dump()));
}
} // namespace

TEST(SnipwiseRecord, CutRangesUseOnlyEnabledSegments)
{
    struct Case {
        const char* name;
        QList<SnipwiseSegment> segments;
        TimeRanges expected;
    };
    // A range survives only if its start lies before its end, so (20, 10), (0, 0) and (7, 7) all
    // vanish. Ranges that overlap or share an edge become one: 10-20 with 20-25 gives 10-25. Of
    // three times only the first and last count, so 5, 7, 9 gives 5-9.
    const std::vector<Case> cases = {
        {"empty list", {}, {}},
        {"all disabled", {segment({0, 10}, false), segment({20, 30}, false)}, {}},
        {"overlap merges", {segment({10, 20}), segment({15, 30})}, {{10, 30}}},
        {"touching merges", {segment({10, 20}), segment({20, 25})}, {{10, 25}}},
        {"reversed dropped", {segment({20, 10})}, {}},
        {"disabled beside enabled", {segment({0, 100}, false), segment({40, 50})}, {{40, 50}}},
        {"empty times give (0, 0), dropped", {segment({})}, {}},
        {"one time gives (x, x), dropped", {segment({7})}, {}},
        {"first and last of three", {segment({5, 7, 9})}, {{5, 9}}},
        {"category and origin ignored",
         {segment({1, 2}, true, SC::hook),
          [] {
              // segment() has no parameter for the chapter flag, so a lambda called on the spot
              // sets it inside the initializer list.
              auto s = segment({3, 4});
              s.isFromChapters = true;
              return s;
          }()},
         {{1, 2}, {3, 4}}},
    };
    for (const auto& testCase : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after one fails.
        EXPECT_EQ(cutRanges(testCase.segments), testCase.expected) << testCase.name;
    }
}

// A refresh's answer of the segment database against the record of the last one: the person's
// switches stay, only a different answer changes the segments.
TEST(SnipwiseRecord, ANewAnswerKeepsThePersonsSwitchesAndChangesOnlyWhatTheDatabaseChanged)
{
    // Gives each segment its own id, because several rows turn on whether the recorded id and the
    // answered id agree.
    const auto one = [](const char* id, double start, double end, bool enabled = true, SC category = SC::sponsor) {
        SnipwiseSegment made = segment({start, end}, enabled, category);
        made.id = QString::fromUtf8(id);
        return made;
    };
    const auto fromChapters = [&](double start, double end) {
        SnipwiseSegment made = one("chapter", start, end);
        made.isFromChapters = true;
        return made;
    };
    // Flattens a list into one line, such as "a sponsor 10-15 on | b outro 50-55 on", so a single
    // comparison covers order, times, category and switch. Votes and the chapter flag are not part
    // of the text.
    const auto described = [](const QList<SnipwiseSegment>& segments) {
        QStringList lines;
        for (const SnipwiseSegment& s : segments) {
            lines.append(u"%1 %2 %3-%4 %5"_s.arg(s.id, SponsorCategories::rawValue(s.category))
                             .arg(s.start())
                             .arg(s.end())
                             .arg(s.isEnabled ? u"on"_s : u"off"_s));
        }
        return lines.join(u" | "_s);
    };
    // The categories the answer was requested for. Filler is left out on purpose: a recorded
    // filler segment missing from the answer must stay, while a recorded sponsor segment missing
    // from it is dropped.
    const SponsorCategorySet asked{SC::sponsor, SC::selfpromo, SC::outro};
    // Small differences count as the same answer: 9.95-15.03 recorded against 10-15 changes
    // nothing, while 10-15 against 10-17 does. A switched-off segment stays off when its end moves
    // or its category changes. A new segment takes its switch from the recorded categories: with
    // only outro recorded, a new sponsor segment at 30-35 comes in off although the answer carries
    // it as on.
    const struct {
        const char* name;
        std::optional<QList<SnipwiseSegment>> recorded; // none: nothing recorded yet
        SponsorCategorySet recordedCategories;
        QList<SnipwiseSegment> answer;
        const char* expected; // none changed: ""
        // When true, a recorded end later than the answer's is taken as the same cut: 10-15
        // against 10-13 gives no change. A later start still counts, so 10-20 against 12-20 yields
        // 12-20.
        bool resumesOnKeyFrames = false; // the files include a video
    } cases[] = {
        {"the same answer", QList{one("a", 10, 15)}, asked, {one("a", 10, 15)}, ""},
        {"the same answer where the cut reached on to a key frame",
         QList{one("a", 10, 15)},
         asked,
         {one("a", 10, 13)},
         "",
         true},
        {"the same answer cut to whole frames of sound", QList{one("a", 9.95, 15.03)}, asked, {one("a", 10, 15)}, ""},
        {"a segment the database shortened", QList{one("a", 10, 20)}, asked, {one("a", 12, 18)}, "a sponsor 12-18 on"},
        {"a segment that starts later, where a video resumes on key frames",
         QList{one("a", 10, 20)},
         asked,
         {one("a", 12, 20)},
         "a sponsor 12-20 on",
         true},
        {"the same place under another id", QList{one("s", 10, 15)}, asked, {one("segment-1", 10, 15)}, ""},
        {"the same answer with a segment switched off",
         QList{one("a", 10, 20, false), one("b", 50, 55)},
         asked,
         {one("a", 10, 20), one("b", 50, 55)},
         ""},
        {"a segment that grew", QList{one("a", 10, 15)}, asked, {one("a", 10, 17)}, "a sponsor 10-17 on"},
        {"a moved segment keeps its switch",
         QList{one("a", 10, 15, false)},
         asked,
         {one("a", 10, 16)},
         "a sponsor 10-16 off"},
        {"a recategorised segment keeps its switch",
         QList{one("a", 10, 15, false)},
         asked,
         {one("a", 10, 15, true, SC::selfpromo)},
         "a selfpromo 10-15 off"},
        {"a new segment beside one switched off",
         QList{one("a", 10, 20, false), one("b", 50, 55, true, SC::outro)},
         asked,
         {one("a", 10, 20), one("c", 30, 35, true, SC::selfpromo), one("b", 50, 55, true, SC::outro)},
         "a sponsor 10-20 off | c selfpromo 30-35 on | b outro 50-55 on"},
        {"a new segment of a category switched off in the editor",
         QList{one("a", 10, 20, false)},
         {SC::outro},
         {one("a", 10, 20), one("c", 30, 35)},
         "a sponsor 10-20 off | c sponsor 30-35 off"},
        {"a segment the database no longer lists",
         QList{one("a", 10, 15), one("b", 50, 55)},
         asked,
         {one("a", 10, 15)},
         "a sponsor 10-15 on"},
        {"chapter segments and categories not asked about stay",
         QList{fromChapters(0, 5), one("f", 20, 25, false, SC::filler)},
         asked,
         {one("a", 10, 15)},
         "chapter sponsor 0-5 on | a sponsor 10-15 on | f filler 20-25 off"},
        {"nothing recorded yet",
         std::nullopt,
         {},
         {one("a", 10, 15), one("c", 30, 35, true, SC::selfpromo)},
         "a sponsor 10-15 on | c selfpromo 30-35 on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SnipwiseRecord> record;
        // Without a recorded list the record stays empty and the row's recordedCategories are not
        // used, which is different from a record that holds no segments.
        if (c.recorded) {
            record = SnipwiseRecord{*c.recorded, c.recordedCategories};
        }
        const std::optional<QList<SnipwiseSegment>> merged =
            segmentsWithAnswer(record, c.answer, asked, c.resumesOnKeyFrames);
        // An unchanged answer gives no list, shown here as a null QString, which Qt treats as
        // equal to the empty expected text. An empty list would read the same, so the next check
        // asks separately whether a list came back.
        EXPECT_EQ(merged ? described(*merged) : QString(), QString::fromUtf8(c.expected));
        EXPECT_EQ(merged.has_value(), *c.expected != '\0') << "a changed answer is told apart from the same one";
    }
}

TEST(SnipwiseRecord, RoundTripKeepsIntegersAndExactDoubles)
{
    SnipwiseRecord record;
    SnipwiseSegment fetched;
    // The ü makes the id leave ASCII, so the round trip also covers text encoding.
    fetched.id = u"0d3f7c-ü"_s;
    fetched.category = SC::musicOfftopic;
    // Hard cases for number output: 0.1 + 0.2 needs 17 significant digits to come back exactly,
    // 5e-324 and 1.79...e308 are the smallest and largest positive finite doubles, and -0.0
    // differs from 0.0 only in its sign.
    fetched.segment = {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -0.0};
    fetched.votes = 9007199254740993LL; // not representable as a double
    fetched.isEnabled = false;
    SnipwiseSegment fromChapters = segment({60, 120});
    fromChapters.isFromChapters = true;
    fromChapters.votes = -2;
    record.segments = {fetched, fromChapters};
    record.enabledCategories = {SC::sponsor, SC::intro, SC::hook};

    const QByteArray data = encodeRecord(record);
    EXPECT_FALSE(data.contains('\n')) << "compact output";
    const auto parsed = nlohmann::json::parse(data.toStdString());
    EXPECT_EQ(parsed.size(), 2u);
    // Digits alone parse as an integer; a value written with a point or an exponent would parse as
    // floating point and fail here.
    EXPECT_TRUE(parsed["segments"][0]["votes"].is_number_integer());
    EXPECT_EQ(parsed["segments"][0]["category"], "music_offtopic");
    // Exactly six members for a segment, so adding or dropping one in the encoder shows up here.
    EXPECT_EQ(parsed["segments"][0].size(), 6u);

    const auto decoded = decodeRecord(data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, record);
    // Exact equality, bit for bit, is what a later refresh compares with.
    EXPECT_EQ(decoded->segments[0].segment[0], 0.1 + 0.2);
    // A detour through a double would give 9007199254740992, one less.
    EXPECT_EQ(decoded->segments[0].votes, 9007199254740993LL);
    // -0.0 == 0.0 holds, so a comparison of values cannot tell whether the sign survived; the sign
    // bit can.
    EXPECT_TRUE(std::signbit(decoded->segments[0].segment[4]));
}

TEST(SnipwiseRecord, EncodingRefusesTimesThatAreNotFinite)
{
    // JSON has no notation for infinity or NaN. nlohmann's dump() would write null in their place,
    // and a null among the times makes the reader refuse the whole record.
    for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SnipwiseRecord record;
        record.segments = {segment({0, bad})};
        try {
            encodeRecord(record);
            // Reached only if encodeRecord returns instead of throwing. An exception of another
            // type passes the catch and fails the test as well.
            ADD_FAILURE() << "encoded " << bad;
        } catch (const Platform::Error& error) {
            EXPECT_FALSE(error.message().isEmpty());
        }
    }
}

TEST(SnipwiseRecord, ReadingAcceptsAnyMemberOrderAndIgnoresUnknownMembers)
{
    // The repeated "intro" collapses because the categories form a set, and the empty time list is
    // accepted, with start() and end() both giving 0.
    const auto record = decodeRecord(R"({"extra": 1, "enabledCategories": ["intro", "sponsor", "intro"],
        "segments": [{"isFromChapters": true, "votes": 0, "isEnabled": true, "segment": [], "category": "hook",
                      "id": "x", "note": "ignored"}]})");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->enabledCategories, (SponsorCategorySet{SC::intro, SC::sponsor}));
    ASSERT_EQ(record->segments.size(), 1);
    EXPECT_TRUE(record->segments[0].segment.isEmpty());
    EXPECT_EQ(record->segments[0].start(), 0.0);
    EXPECT_EQ(record->segments[0].end(), 0.0);
    // A whole number written with a fraction is still a whole number.
    auto value = validRecordJson();
    value["segments"][0]["votes"] = 4.0;
    ASSERT_TRUE(decode(value).has_value());
    EXPECT_EQ(decode(value)->segments[0].votes, 4);
}

TEST(SnipwiseRecord, ReadingRefusesTheWholeRecordForOneBadMember)
{
    struct Case {
        const char* name;
        // Changes the value in place; the last row even replaces the top level.
        std::function<void(nlohmann::json&)> damage;
    };
    // Types are strict and names case-sensitive: "Sponsor" is unknown, 1 is no boolean, and "3" is
    // no number. 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but not a
    // signed one.
    const std::vector<Case> cases = {
        {"no segments", [](auto& v) { v.erase("segments"); }},
        {"no enabledCategories", [](auto& v) { v.erase("enabledCategories"); }},
        {"segments not an array", [](auto& v) { v["segments"] = nlohmann::json::object(); }},
        {"segment not an object", [](auto& v) { v["segments"].push_back(3); }},
        {"unknown enabled category", [](auto& v) { v["enabledCategories"].push_back("Sponsor"); }},
        {"enabled category not a string", [](auto& v) { v["enabledCategories"].push_back(1); }},
        {"unknown segment category", [](auto& v) { v["segments"][0]["category"] = "chapter"; }},
        {"missing isFromChapters", [](auto& v) { v["segments"][0].erase("isFromChapters"); }},
        {"missing id", [](auto& v) { v["segments"][0].erase("id"); }},
        {"id not a string", [](auto& v) { v["segments"][0]["id"] = 5; }},
        {"votes with a fraction", [](auto& v) { v["segments"][0]["votes"] = 1.5; }},
        {"votes as text", [](auto& v) { v["segments"][0]["votes"] = "3"; }},
        {"votes beyond 64 bits", [](auto& v) { v["segments"][0]["votes"] = 18446744073709551615ULL; }},
        {"isEnabled as number", [](auto& v) { v["segments"][0]["isEnabled"] = 1; }},
        {"segment holds text",
         [](auto& v) {
             // The braces build an array here. nlohmann makes an object from such a list only if
             // each element is itself a pair that starts with a string.
             v["segments"][0]["segment"] = {"1", 2};
         }},
        {"segment holds null",
         [](auto& v) {
             v["segments"][0]["segment"] = {nullptr, 2};
         }},
        {"segment is a number", [](auto& v) { v["segments"][0]["segment"] = 2; }},
        {"top level is an array", [](auto& v) { v = nlohmann::json::array({v}); }},
    };
    // Proves the undamaged record is accepted; otherwise each refusal below could pass for an
    // unrelated reason.
    ASSERT_TRUE(decode(validRecordJson()).has_value());
    for (const auto& testCase : cases) {
        auto value = validRecordJson();
        testCase.damage(value);
        EXPECT_FALSE(decode(value).has_value()) << testCase.name;
    }
    // Handed over as raw text, since a cut-off object or a trailing x cannot come out of dump().
    // 1e400 is well-formed JSON but lies beyond the largest double, about 1.8e308.
    for (const char* text : {"", "{", "null", "not json", "{\"segments\": [], \"enabledCategories\": []} x",
                             "{\"segments\":[{\"id\":\"a\",\"category\":\"sponsor\",\"segment\":[1e400],"
                             "\"votes\":1,\"isEnabled\":true,\"isFromChapters\":false}],\"enabledCategories\":[]}"}) {
        EXPECT_FALSE(decodeRecord(QByteArray(text)).has_value()) << text;
    }
}
