/*
 * Drives chapter generation end to end against a local fake HTTP server, and checks the helpers
 * that resolve prompts, format transcripts and parse chapter lists. The fixture puts its own
 * settings store in the shared slot and points the Gemini address at the fake server, so requests
 * land where they can be inspected. A test sets the server's answer, awaits a generation or a key
 * check, then looks at the chapters, the error message and the recorded requests. The plain tests
 * at the end work on strings alone and use neither the fixture nor the server.
 */
#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/TallyloomSettings.h"

#include "Platform/Error.h"
#include "Platform/Settings/SettingsStore.h"

#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

using namespace Tallyloom;
using TestSupport::FakeHttpServer;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Long and distinctive, so finding it as a substring of a target, a log line or a message cannot
// be a coincidence.
const QString kKey = QStringLiteral("AIzaSyTestKey-1234567890abcdef");

// A private settings store whose Gemini address points at the fake server.
struct GeminiGeneratorTest : ::testing::Test {
    // Must stay declared before the settings: their file path is built from it, and members are
    // destroyed in reverse order, so the folder outlives the store.
    QTemporaryDir dir;
    Platform::SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    FakeHttpServer server;

    void SetUp() override
    {
        Platform::SettingsStore::setSharedForTesting(&settings);
        // The added slash must not double up in requests: the expected targets below start with a
        // single one.
        settings.setString(TallyloomSettings::kGeminiBaseURL, server.baseUrl() + QStringLiteral("/"));
    }
    // Runs before the fixture's members are destroyed, so the shared pointer does not outlast the
    // store it points to.
    void TearDown() override { Platform::SettingsStore::setSharedForTesting(nullptr); }

    // Replaces the server's handler, so later requests get this reply until the handler is set
    // again. Status and body are captured by value because the handler outlives this call.
    void answer(int status, const QByteArray& body)
    {
        server.setHandler([status, body](const FakeHttpServer::Request&) {
            return FakeHttpServer::text(status, body, "application/json");
        });
    }

    // Runs one generation and returns the generator's state afterwards.
    std::unique_ptr<ChapterGenerator> generate(const QString& key = kKey)
    {
        // A new generator for each run, so no chapters or message carry over from an earlier case.
        auto generator = std::make_unique<ChapterGenerator>();
        TestSupport::await(generator->generateChapters(kTranscript, key, QStringLiteral("Make chapters.")));
        // The busy flag must be down again however the run ended, since failing runs come through
        // here too.
        EXPECT_FALSE(generator->isGenerating());
        return generator;
    }

    // One start below an hour and one above it, to cover both timestamp forms: 5 becomes 00:05,
    // and 3725 = 3600 + 2 * 60 + 5 becomes 01:02:05.
    const TallyloomSegments kTranscript = {TallyloomSegment(5, QStringLiteral("Hello")),
                                           TallyloomSegment(3725, QStringLiteral("Bye"))};
};

// Wraps a text as the first part of the first candidate. The text is itself a JSON string value,
// so chapter JSON passed in is escaped here and has to be parsed a second time by the generator.
// The arrays are spelled out because nested braces alone leave nlohmann to choose between array
// and object.
QByteArray candidateReply(const std::string& text)
{
    const json reply = {{"candidates", json::array({{{"content", {{"parts", json::array({{{"text", text}}})}}}}})}};
    return QByteArray::fromStdString(reply.dump());
}

// Collects every log line written while it lives.
class LogCapture {
public:
    // The handler is process-wide. While this object lives, messages are collected here and not
    // passed on to the previous handler, which the destructor puts back.
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(previous); }
    // Returns a copy taken under the lock, so the caller can loop over it while other threads
    // still log.
    static QStringList lines()
    {
        std::lock_guard lock(mutex);
        return captured;
    }

private:
    // Static because Qt takes a plain function pointer, and locked because Qt calls it on
    // whichever thread logs.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(mutex);
        captured.append(message);
    }
    static inline std::mutex mutex;
    // Shared by all instances and not cleared between them, so lines from an earlier capture would
    // still be here in a later one.
    static inline QStringList captured;
    QtMessageHandler previous;
};

} // namespace

TEST_F(GeminiGeneratorTest, SendsTheTranscriptWithTheKeyInAHeaderAndReadsTheChapters)
{
    answer(200, candidateReply(R"({"chapters":[{"timestamp":"00:00","title":"Intro"},{"timestamp":"2:30","title":"Main"}]})"));
    const auto generator = generate();

    EXPECT_FALSE(generator->errorMessage().has_value());
    ASSERT_EQ(generator->chapters().size(), 2);
    EXPECT_EQ(generator->chapters()[0].text, QStringLiteral("Intro"));
    // 2:30 is 2 * 60 + 30 = 150 seconds.
    EXPECT_EQ(generator->chapters()[1].start, 150);

    // Stops the test here if nothing arrived, since taking the first element of an empty list is
    // not allowed.
    ASSERT_EQ(server.requests().size(), 1);
    const FakeHttpServer::Request& request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/v1beta/models/gemini-2.5-flash:generateContent"));
    EXPECT_EQ(request.headers.value("x-goog-api-key"), kKey.toUtf8());
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));

    // The whole body is fixed: the prompt goes in the system instruction, the transcript is the
    // only content, and the schema asks for string timestamps and titles.
    const json expected = json::parse(R"({
        "system_instruction": {"parts": [{"text": "Make chapters."}]},
        "contents": [{"parts": [{"text": "[00:05]  Hello\n[01:02:05]  Bye"}]}],
        "generationConfig": {
            "responseMimeType": "application/json",
            "responseSchema": {
                "type": "OBJECT",
                "properties": {"chapters": {
                    "type": "ARRAY",
                    "items": {
                        "type": "OBJECT",
                        "properties": {"timestamp": {"type": "STRING"}, "title": {"type": "STRING"}},
                        "required": ["timestamp", "title"]}}},
                "required": ["chapters"]},
            "thinkingConfig": {"thinkingBudget": -1}}})");
    // Compared as parsed JSON, so key order and spacing are free, but a missing, additional or
    // changed field fails.
    EXPECT_EQ(json::parse(request.body.toStdString()), expected);
}

// The body is parsed before the status is looked at, so a 503 with plain text reports invalid JSON
// and not HTTP 503. For an error status with readable JSON, a string in error.message is shown as
// it stands; if it is missing or not a string, as with 42, the message falls back to the status,
// here HTTP 429.
TEST_F(GeminiGeneratorTest, AnswersBecomeChaptersOrTheMatchingMessage)
{
    const QString notJson = QStringLiteral("The answer could not be read because it is not valid JSON.");
    const QString empty = QStringLiteral("Empty response from Gemini.");
    // No error together with zero chapters is a valid outcome: the candidate's text was a JSON
    // object, but its list was absent or did not fit, as with the numeric timestamp 90. A
    // candidate text that is no JSON object, such as [1,2], counts as an empty response instead.
    const struct {
        int status;
        QByteArray body;
        std::optional<QString> error;
        qsizetype chapters;
    } cases[] = {
        {400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key."}})",
         QStringLiteral("API key not valid. Please pass a valid API key."), 0},
        {500, R"({"problem":"none"})", QStringLiteral("HTTP 500"), 0},
        {429, R"({"error":{"message":42}})", QStringLiteral("HTTP 429"), 0},
        {503, "Service Unavailable", notJson, 0},
        {200, "", notJson, 0},
        {200, "\"just a string\"", notJson, 0},
        {200, R"({"candidates":[]})", empty, 0},
        {200, "[]", empty, 0},
        {200, R"({"candidates":[{"content":{"parts":[]}}]})", empty, 0},
        {200, candidateReply("no JSON here"), empty, 0},
        {200, candidateReply("[1,2]"), empty, 0},
        {200, candidateReply("{}"), std::nullopt, 0},
        {200, candidateReply(R"({"chapters":[{"timestamp":90,"title":"numeric"}]})"), std::nullopt, 0},
        {200, candidateReply(R"({"chapters":[{"timestamp":"1:00","title":"One"}]})"), std::nullopt, 1},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        const auto generator = generate();
        // The body is printed on failure because the cases share these lines and could not be told
        // apart otherwise.
        EXPECT_EQ(generator->errorMessage(), c.error) << c.body.toStdString();
        EXPECT_EQ(generator->chapters().size(), c.chapters) << c.body.toStdString();
    }
}

TEST_F(GeminiGeneratorTest, TheKeyNeverAppearsInAURLALogLineOrAMessage)
{
    // Must exist before the first request so that lines logged during sending are caught as well.
    LogCapture log;
    // A server that repeats the key back in its error.
    answer(401, QByteArray(R"({"error":{"message":"Key )") + kKey.toUtf8() + R"( was rejected"}})");
    auto generator = generate();
    ASSERT_TRUE(generator->errorMessage().has_value());
    EXPECT_FALSE(generator->errorMessage()->contains(kKey));
    // The key is replaced inside the server's own wording, and the rest of the message survives.
    EXPECT_EQ(*generator->errorMessage(), QStringLiteral("Key [API key] was rejected"));

    // A dropped connection.
    server.setHandler([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response;
        response.drop = true;
        return response;
    });
    generator = generate();
    ASSERT_TRUE(generator->errorMessage().has_value());
    EXPECT_FALSE(generator->errorMessage()->contains(kKey));

    // The key check.
    answer(200, "{}");
    // An empty JSON object is enough here, as the check goes by the status and not the body.
    EXPECT_TRUE(TestSupport::await(ChapterGenerator::validateAPIKey(kKey)));

    for (const FakeHttpServer::Request& request : server.requests()) {
        EXPECT_FALSE(request.target.contains(kKey.toUtf8())) << request.target.toStdString();
    }
    for (const QString& line : LogCapture::lines()) {
        EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
    }
}

TEST_F(GeminiGeneratorTest, ARedirectToAnotherHostDoesNotCarryTheKey)
{
    // A second server with its own address, which records whatever reaches it.
    FakeHttpServer elsewhere([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "{}"); });
    const QByteArray target = elsewhere.baseUrl().toUtf8() + "/collect";
    server.setHandler([target](const FakeHttpServer::Request&) {
        // 307 tells a client to repeat the same method and body at the new address, so a followed
        // redirect would send the whole POST again.
        FakeHttpServer::Response response = FakeHttpServer::text(307, "");
        response.headers.append({"Location", target});
        return response;
    });
    const auto generator = generate();
    // The redirect ends the run with a message instead of being followed.
    EXPECT_TRUE(generator->errorMessage().has_value());
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(GeminiGeneratorTest, TransportFailuresAndUnsendableKeysEndWithAMessage)
{
    // Nothing listens on the address any more.
    QTcpServer probe;
    // With no port given, the system picks a free one.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read before closing, because a server that no longer listens reports port 0.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    settings.setString(TallyloomSettings::kGeminiBaseURL, QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    auto generator = generate();
    ASSERT_TRUE(generator->errorMessage().has_value());
    // The wording is left open; only a message with some text in it is required.
    EXPECT_FALSE(generator->errorMessage()->isEmpty());

    // A line break in the key would change the request itself: nothing is sent.
    settings.setString(TallyloomSettings::kGeminiBaseURL, server.baseUrl());
    generator = generate(QStringLiteral("abc\r\nX-Injected: 1"));
    EXPECT_EQ(generator->errorMessage(), QStringLiteral("The Gemini API key contains characters that cannot be sent."));

    settings.setString(TallyloomSettings::kGeminiBaseURL, QStringLiteral("file:///etc"));
    generator = generate();
    // An address that is not HTTP is refused with a message that names it, so the user can see
    // which setting is wrong.
    EXPECT_TRUE(generator->errorMessage()->contains(QStringLiteral("file:///etc")));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GeminiGeneratorTest, AFailedGenerationClearsEarlierChapters)
{
    ChapterGenerator generator;
    // Stands for the result of an earlier run. It must not remain on show beside the error of a
    // later one.
    generator.setChapters({TallyloomSegment(0, QStringLiteral("Old"))});
    answer(500, "{}");
    // Calls the generator directly because the fixture's helper would create a new one without the
    // old chapters.
    TestSupport::await(generator.generateChapters(kTranscript, kKey, QStringLiteral("p")));
    EXPECT_TRUE(generator.chapters().isEmpty());
    EXPECT_EQ(generator.errorMessage(), QStringLiteral("HTTP 500"));
}

TEST_F(GeminiGeneratorTest, ARemoteGeneratorGetsTheTranscriptAndPromptButNoKeyAndNoRequestIsMade)
{
    ChapterGenerator generator;
    TallyloomSegments received;
    QString receivedPrompt;
    // When this function is set it takes the place of the Gemini request. The references to the
    // locals stay valid because the await below returns only once the task is done; segments and
    // prompt are taken by value, so the coroutine owns them.
    generator.generateRemotely = [&](TallyloomSegments segments, QString prompt) -> QCoro::Task<TallyloomSegments> {
        received = segments;
        receivedPrompt = prompt;
        co_return TallyloomSegments{TallyloomSegment(0, QStringLiteral("Remote"))};
    };
    // The empty key is no obstacle on this path.
    TestSupport::await(generator.generateChapters(kTranscript, QString(), QStringLiteral("the prompt")));
    EXPECT_EQ(received, kTranscript);
    EXPECT_EQ(receivedPrompt, QStringLiteral("the prompt"));
    ASSERT_EQ(generator.chapters().size(), 1);
    EXPECT_FALSE(generator.errorMessage().has_value());

    generator.generateRemotely = [](TallyloomSegments, QString) -> QCoro::Task<TallyloomSegments> {
        throw Platform::waveloreError(QStringLiteral("The chapter service is not configured."));
        // Not reached, but it makes the lambda a coroutine. Without it the error would be thrown
        // by the call itself and not through the awaited task.
        co_return TallyloomSegments{};
    };
    TestSupport::await(generator.generateChapters(kTranscript, QString(), QStringLiteral("p")));
    EXPECT_EQ(generator.errorMessage(), QStringLiteral("The chapter service is not configured."));
    // The chapter from the successful remote run above is gone: a remote failure clears the list
    // just as an HTTP one does.
    EXPECT_TRUE(generator.chapters().isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GeminiGeneratorTest, AServerThatNeverAnswersEndsBothRequestsAfterTheTimeOut)
{
    // Takes the connection and then says nothing.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    settings.setString(TallyloomSettings::kGeminiBaseURL, QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    // The limit is static and so applies to all generators, including those of later tests.
    ChapterGenerator::setRequestTimeout(300ms);
    // Puts the 60 seconds back from a destructor, so it also happens when an assertion leaves the
    // test early.
    struct RestoreTimeout {
        ~RestoreTimeout() { ChapterGenerator::setRequestTimeout(60s); }
    } restore;

    const auto generator = generate();
    EXPECT_EQ(generator->errorMessage(), QStringLiteral("The request timed out."));

    bool checked = false;
    // Starts as true so that the false expected below can only come from the key check.
    bool accepted = true;
    // Kept in a named variable because a coroutine lambda reads its captures from the lambda
    // object, which must therefore live until the task ends.
    const auto check = [&]() -> QCoro::Task<> {
        accepted = co_await ChapterGenerator::validateAPIKey(kKey);
        checked = true;
    };
    QCoro::Task<> running = check();
    // Waits up to ten times the 300 ms limit while running the event loop, so a check that hangs
    // fails the test and does not block the suite.
    EXPECT_TRUE(QTest::qWaitFor([&] { return checked; }, 3000)) << "the key check is still waiting";
    EXPECT_FALSE(accepted);
    // Let a check that is still waiting end before the test does.
    while (QTcpSocket* socket = silent.nextPendingConnection()) {
        // Dropping the connection makes a waiting request fail, so the coroutine can finish while
        // the locals it refers to still exist.
        socket->abort();
    }
    (void)QTest::qWaitFor([&] { return checked; }, 3000);
}

TEST_F(GeminiGeneratorTest, KeyCheckTrimsTheKeyAndAcceptsOnly200)
{
    // Only white space is left empty by the trimming, so the check says no without sending
    // anything.
    EXPECT_FALSE(TestSupport::await(ChapterGenerator::validateAPIKey(QStringLiteral("   \n "))));
    EXPECT_TRUE(server.requests().isEmpty());

    answer(200, "not even JSON");
    // The blanks and the line break are cut off before sending: the header below holds just
    // key-123.
    EXPECT_TRUE(TestSupport::await(ChapterGenerator::validateAPIKey(QStringLiteral("  key-123 \n"))));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, QByteArray("GET"));
    EXPECT_EQ(server.requests()[0].target, QByteArray("/v1beta/models"));
    EXPECT_EQ(server.requests()[0].headers.value("x-goog-api-key"), QByteArray("key-123"));

    answer(403, R"({"error":{"message":"denied"}})");
    EXPECT_FALSE(TestSupport::await(ChapterGenerator::validateAPIKey(QStringLiteral("key-123"))));
}

// A block keeps its first half when detection is on and the half after [else] when it is off;
// without [else], off leaves nothing. A block ends at the nearest closing marker and may span
// lines. An opening marker inside a block is plain text, a block without an end stays untouched,
// and markers are case-sensitive. Sequences such as $1 and \1 must come through unchanged and not
// act as replacement references.
TEST(ChapterGenerator, TemplateBlocksFollowSponsorDetection)
{
    const struct {
        const char* prompt;
        const char* on;
        const char* off;
    } cases[] = {
        {"A[sponsors]B[else]C[/sponsors]D", "ABD", "ACD"},
        {"A[sponsors]B[/sponsors]D", "ABD", "AD"},
        {"[sponsors]1[else]2[/sponsors]-[sponsors]3[else]4[/sponsors]", "1-3", "2-4"},
        {"x[sponsors]line one\nline two[else]other\nlines[/sponsors]y", "xline one\nline twoy", "xother\nlinesy"},
        {"A[sponsors]B without end", "A[sponsors]B without end", "A[sponsors]B without end"},
        {"[sponsors]keep [sponsors] literal[/sponsors]", "keep [sponsors] literal", ""},
        {"$1 \\1 [Sponsors]case[/Sponsors]", "$1 \\1 [Sponsors]case[/Sponsors]", "$1 \\1 [Sponsors]case[/Sponsors]"},
    };
    for (const auto& c : cases) {
        const QString prompt = QString::fromUtf8(c.prompt);
        EXPECT_EQ(ChapterGenerator::resolveTemplateBlocks(prompt, true), QString::fromUtf8(c.on)) << c.prompt;
        EXPECT_EQ(ChapterGenerator::resolveTemplateBlocks(prompt, false), QString::fromUtf8(c.off)) << c.prompt;
    }
}

TEST(ChapterGenerator, TranscriptTextIsOneBracketedLinePerSegment)
{
    // No segments give an empty text, not an empty line.
    EXPECT_EQ(ChapterGenerator::transcriptText({}), QString());
    // Lines are joined by a break with none at the end, and two spaces follow the bracket. Hours
    // appear only for the second start, which is past one hour.
    EXPECT_EQ(ChapterGenerator::transcriptText(
                  {TallyloomSegment(5, QStringLiteral("Hello")), TallyloomSegment(3725, QStringLiteral("Bye"))}),
              QStringLiteral("[00:05]  Hello\n[01:02:05]  Bye"));
}

// Pieces between colons are folded from the left as total * 60 + piece, so 1:02:03 gives (1 * 60 +
// 2) * 60 + 3 = 3723. The sign belongs to its piece only: -1:30 gives -60 + 30 = -30.
TEST(ChapterGenerator, ParseChaptersFoldsTimestampPieces)
{
    // A piece that is not a whole 64-bit number is skipped and does not count as zero: 1:30.5
    // leaves just 1, and 1::30 gives 1 * 60 + 30 = 90. With no usable piece the start is 0.
    const struct {
        const char* timestamp;
        std::optional<double> start; // none: the chapter is left out
    } cases[] = {
        {"00:00", 0},           {"2:30", 150},          {"1:02:03", 3723},     {"1:30.5", 1},
        {"90", 90},             {"-1:30", -30},         {"1::30", 90},         {"1:0:0:0", 216000},
        {"01:02:xx", 62},       {"+2:05", 125},         {"", 0},               {"9223372036854775807", 9223372036854775807.0},
        {"9223372036854775808", 0}, // out of range: the piece is dropped
        {"9223372036854775807:00", std::nullopt}, // the total overflows: the chapter is dropped
        {"-9223372036854775808", -9223372036854775808.0},
    };
    for (const auto& c : cases) {
        const std::string reply = json{{"chapters", json::array({{{"timestamp", c.timestamp}, {"title", "T"}}})}}.dump();
        const auto chapters = ChapterGenerator::parseChapters(QString::fromStdString(reply));
        // Even when the total overflows, the reply as a whole still reads; only that chapter is
        // missing.
        ASSERT_TRUE(chapters.has_value()) << c.timestamp;
        if (!c.start) {
            EXPECT_TRUE(chapters->isEmpty()) << c.timestamp;
            continue;
        }
        ASSERT_EQ(chapters->size(), 1) << c.timestamp;
        EXPECT_EQ(chapters->first().start, *c.start) << c.timestamp;
        EXPECT_EQ(chapters->first().text, QStringLiteral("T"));
    }
}

TEST(ChapterGenerator, ParseChaptersKeepsReplyOrderAndChecksTheListShape)
{
    // The later chapter comes first and must stay first: the list is not sorted by start. A
    // missing timestamp counts as 0 and does not drop the chapter.
    const auto ordered = ChapterGenerator::parseChapters(QStringLiteral(
        R"({"chapters":[{"timestamp":"10:00","title":"Later"},{"timestamp":"00:00","title":"Start"},{"title":"No time"}]})"));
    ASSERT_TRUE(ordered.has_value());
    ASSERT_EQ(ordered->size(), 3);
    EXPECT_EQ(ordered->at(0).start, 600);
    EXPECT_EQ(ordered->at(1).text, QStringLiteral("Start"));
    EXPECT_EQ(ordered->at(2).start, 0);
    EXPECT_NE(ordered->at(0).id, ordered->at(1).id);

    // No value means the reply is not a JSON object. Zero means it is one, but its list is missing
    // or does not fit. One item with a non-string field, like rank 1, empties the whole list,
    // including the good chapter before it.
    const struct {
        const char* reply;
        std::optional<qsizetype> count;
    } cases[] = {
        {"not json", std::nullopt},
        {"[]", std::nullopt},
        {"{}", 0},
        {R"({"chapters":"none"})", 0},
        {R"({"chapters":[{"timestamp":"1:00","title":"A"},{"timestamp":"2:00","title":"B","rank":1}]})", 0},
        {R"({"chapters":[{"timestamp":"1:00","title":"A"},"text"]})", 0},
        {R"({"chapters":[{"timestamp":"1:00","title":"A","note":"extra text is fine"}]})", 1},
    };
    for (const auto& c : cases) {
        const auto chapters = ChapterGenerator::parseChapters(QString::fromUtf8(c.reply));
        ASSERT_EQ(chapters.has_value(), c.count.has_value()) << c.reply;
        if (chapters) {
            EXPECT_EQ(chapters->size(), *c.count) << c.reply;
        }
    }
}

TEST(ChapterGenerator, DefaultPromptIsBuiltInAndUsesTheSponsorMarkers)
{
    const QString prompt = ChapterGenerator::defaultPrompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("\"timestamp\"")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\"title\"")));
    const QString on = ChapterGenerator::resolveTemplateBlocks(prompt, true);
    const QString off = ChapterGenerator::resolveTemplateBlocks(prompt, false);
    // Differing results show that the prompt has at least one complete sponsor block.
    EXPECT_NE(on, off);
    for (const QString& resolved : {on, off}) {
        // An unclosed block would be left as it is, so a leftover marker here points to a broken
        // pair in the built-in prompt.
        EXPECT_FALSE(resolved.contains(QStringLiteral("[sponsors]")));
        EXPECT_FALSE(resolved.contains(QStringLiteral("[/sponsors]")));
    }
}
