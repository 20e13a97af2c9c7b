/*
 * Drives the processor's chapter requests and usage loads over real HTTP against a local fake
 * server, and checks what callers then see: chapters, a typed error, a block on generation, or the
 * current usage. The fixture writes the server's address into the settings and answers the usage
 * path and other paths from two reply slots. A test fills a slot, awaits a call on the processor,
 * then reads the processor's state or the server's request log. makeProcessor() has to come before
 * any processor call. The last test brings its own TCP server so that it can hold an answer back.
 */
#include "ProcessingFixture.h"

#include "Wavelore/Processing/ChapterService.h"

#include "support/FakeHttpServer.h"

#include <nlohmann/json.hpp>

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;
using TestSupport::FakeHttpServer;
using Wavelore::ChapterServiceError;
using Wavelore::ChapterUsage;
namespace ChapterService = Wavelore::ChapterService;

namespace {

// Expected both as the message of the thrown error and as the message of the block that the
// refusal leaves on the processor.
const QString kQuotaText =
    QStringLiteral("You’ve used this month’s chapter-generation allowance. Generation resumes next month.");
const QString kBurstText = QStringLiteral(
    "Wavelore reached its rolling one-hour chapter-generation limit, so chapters weren’t generated. Try again later.");
// What a reply that could not be read says: what came back, and what the person can do.
const QString kUnreadableText = QStringLiteral("The chapter service answered, but its reply held no chapters that "
                                               "could be read. Try again later; if it keeps happening, the service "
                                               "is having trouble.");

// A model reply whose first part carries `text`.
QByteArray modelReply(const std::string& text)
{
    // A brace list made up only of pairs that start with a string becomes a JSON object; other
    // lists become arrays. The extra brace level after "candidates" and "parts" therefore makes
    // one-element arrays: {"candidates":[{"content":{"parts":[{"text":"..."}]}}]}. Dropping a
    // level would change the shape of the reply.
    const nlohmann::json reply = {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}};
    return QByteArray::fromStdString(reply.dump());
}

// This is the text inside a model reply, so the chapters are JSON escaped within JSON and need
// parsing twice. The second timestamp, 01:30, has to come out as 90 seconds.
const std::string kTwoChapters =
    R"({"chapters":[{"timestamp":"00:00","title":"Welcome"},{"timestamp":"01:30","title":"Main topic"}]})";

// Holds every usage value plus a "plan" member that ChapterUsage has no value for, so decoding
// this record also shows that unknown members are tolerated.
const QByteArray kUsage =
    R"({"inputTokens":1200,"tokenLimit":500000,"hourlyRequests":2,"hourlyRequestLimit":10,"nextRequestAt":1700000100000,"resetAt":1701000000000,"plan":"free"})";

FakeHttpServer::Response json(int status, const QByteArray& body)
{
    return FakeHttpServer::text(status, body, "application/json");
}

// Connects the processor to the fake server through the settings. The reply slots are read when a
// request arrives, so assigning one between two calls changes the next answer without setting up
// the server again.
class ChapterServiceTest : public ProcessingFixture::ProcessingTest {
protected:
    ChapterServiceTest()
    {
        settings.setString(ChapterService::kBaseURLKey, server.baseUrl());
        // Each path answers from its own slot, so a test sets the chapter and usage replies apart.
        server.setHandler([this](const FakeHttpServer::Request& request) {
            // Paths other than the usage path get the chapter reply too, so a request to a wrong
            // path would still succeed here; the tests that care check the path themselves.
            return request.url().path() == QLatin1String("/chapters/usage") ? usageReply : chapterReply;
        });
    }

    // Counts over the server's whole request log, not since the last call. A test that has already
    // caused requests must compare with an earlier count.
    int requestsTo(const QString& path) const
    {
        int count = 0;
        for (const FakeHttpServer::Request& request : server.requests()) {
            count += request.url().path() == path ? 1 : 0;
        }
        return count;
    }

    Tallyloom::TallyloomSegments transcript() const
    {
        // The second segment starts at 65 s, past the first minute, so the request text has to
        // show it as 01:05.
        return {Tallyloom::TallyloomSegment(0, QStringLiteral("hello there")),
                Tallyloom::TallyloomSegment(65, QStringLiteral("the main topic"))};
    }

    // The outcome of one chapter request through the processor: the chapters or the error.
    struct Outcome {
        // After request() exactly one of the three is set, which lets a test tell a refusal by the
        // service from a failure to reach it.
        std::optional<Tallyloom::TallyloomSegments> chapters;
        std::optional<ChapterServiceError> serviceError;
        std::optional<Platform::Error> otherError;
    };
    Outcome request()
    {
        Outcome outcome;
        try {
            // Waits for the task to finish, so an exception thrown inside it surfaces here and is
            // sorted by the handlers below. Exceptions of other types leave request() and fail the
            // test.
            outcome.chapters =
                TestSupport::await(processor->requestServiceChapters(transcript(), QStringLiteral("Make chapters")));
        } catch (const ChapterServiceError& error) {
            outcome.serviceError = error;
        } catch (const Platform::Error& error) {
            outcome.otherError = error;
        }
        return outcome;
    }

    FakeHttpServer server;
    FakeHttpServer::Response chapterReply = json(200, modelReply(kTwoChapters));
    FakeHttpServer::Response usageReply = json(200, kUsage);
};

// The body is judged before the status: a 500 that carries a valid model reply yields chapters,
// and a 200 that carries an error code yields that error.
TEST_F(ChapterServiceTest, RepliesBecomeChaptersOrTheServiceErrorWhateverTheirStatus)
{
    makeProcessor();
    struct Case {
        const char* name;
        FakeHttpServer::Response reply;
        // Being set marks a success, so zero is a valid count: an empty JSON object in the reply
        // gives an empty chapter list, not an error.
        std::optional<int> chapterCount; // success
        // The code comes from the body when it names one. Otherwise an error status gives "HTTP
        // 502" and the like, and a 200 without readable chapters gives invalid_model_response.
        QString code;                    // else the service error
        // Milliseconds since the epoch, taken from retryAt or resetAt. In the quota case that
        // sends both, resetAt (1702000000000) is expected and retryAt (5) is passed over.
        std::optional<qint64> blockedUntil;
        QString text;
    };
    const QByteArray html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    const std::vector<Case> cases = {
        {"200 model reply", json(200, modelReply(kTwoChapters)), 2, {}, std::nullopt, {}},
        {"500 with a valid model reply", json(500, modelReply(kTwoChapters)), 2, {}, std::nullopt, {}},
        {"empty JSON object gives no chapters", json(200, modelReply("{}")), 0, {}, std::nullopt, {}},
        {"200 error body with retryAt", json(200, R"({"error":"chapter_burst_limit","retryAt":1700000500000})"),
         std::nullopt, QStringLiteral("chapter_burst_limit"), 1700000500000, kBurstText},
        {"429 with resetAt and retryAt",
         json(429, R"({"error":"chapter_monthly_quota_exhausted","retryAt":5,"resetAt":1702000000000})"), std::nullopt,
         QStringLiteral("chapter_monthly_quota_exhausted"), 1702000000000, kQuotaText},
        {"429 without times", json(429, R"({"error":"chapter_burst_limit"})"), std::nullopt,
         QStringLiteral("chapter_burst_limit"), std::nullopt, kBurstText},
        {"too large", json(413, R"({"error":"chapter_request_too_large"})"), std::nullopt,
         QStringLiteral("chapter_request_too_large"), std::nullopt,
         QStringLiteral("This transcript is too long to generate chapters.")},
        {"502 HTML page", FakeHttpServer::text(502, html, "text/html"), std::nullopt, QStringLiteral("HTTP 502"),
         std::nullopt,
         QStringLiteral("The chapter service is having trouble (it answered HTTP 502). Try again later.")},
        {"404 from an address that is no chapter service", FakeHttpServer::text(404, "Not Found"), std::nullopt,
         QStringLiteral("HTTP 404"), std::nullopt,
         QStringLiteral("The chapter service’s address answered with something other than chapters (HTTP 404). "
                        "Check the address in Settings ▸ Processing.")},
        {"an error code the client does not know", json(403, R"({"error":"device_banned"})"), std::nullopt,
         QStringLiteral("device_banned"), std::nullopt,
         QStringLiteral("The chapter service refused to make chapters (“device_banned”). Try again later.")},
        {"no candidate", json(200, R"({"candidates":[]})"), std::nullopt, QStringLiteral("invalid_model_response"),
         std::nullopt, kUnreadableText},
        {"empty parts", json(200, R"({"candidates":[{"content":{"parts":[]}}]})"), std::nullopt,
         QStringLiteral("invalid_model_response"), std::nullopt, kUnreadableText},
        {"part text not JSON", json(200, modelReply("Here are your chapters")), std::nullopt,
         QStringLiteral("invalid_model_response"), std::nullopt, kUnreadableText},
        {"part text a JSON array", json(200, modelReply("[1,2]")), std::nullopt,
         QStringLiteral("invalid_model_response"), std::nullopt, kUnreadableText},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // All cases share one processor. The limit refusals among them leave a block behind, yet
        // the following requests are still sent: requestServiceChapters() does not itself hold
        // back while a block is set.
        chapterReply = test.reply;
        const Outcome outcome = request();
        if (test.chapterCount) {
            // Ends the whole test on failure, since the next line reads through the optional.
            ASSERT_TRUE(outcome.chapters);
            EXPECT_EQ(outcome.chapters->size(), *test.chapterCount);
            continue;
        }
        ASSERT_TRUE(outcome.serviceError);
        EXPECT_EQ(outcome.serviceError->serviceCode(), test.code);
        EXPECT_EQ(outcome.serviceError->blockedUntil(), test.blockedUntil);
        EXPECT_EQ(outcome.serviceError->message(), test.text);
    }

    chapterReply = json(200, modelReply(kTwoChapters));
    const Outcome parsed = request();
    ASSERT_TRUE(parsed.chapters);
    // "01:30" is 1 × 60 + 30 = 90 seconds.
    EXPECT_EQ((*parsed.chapters)[1].start, 90.0);
    EXPECT_EQ((*parsed.chapters)[1].text, QStringLiteral("Main topic"));
}

TEST_F(ChapterServiceTest, TransportFailuresComeThroughUnchangedAndNeitherBlockNorRefresh)
{
    // The short timeout lets the silent reply below, delayed by 60 s, fail after 1.5 s.
    makeProcessor({.chapterServiceTimeout = 1500ms});
    FakeHttpServer::Response dropped;
    dropped.drop = true;
    FakeHttpServer::Response silent = json(200, modelReply(kTwoChapters));
    silent.delayMs = 60000;
    for (const FakeHttpServer::Response& reply : {dropped, silent}) {
        chapterReply = reply;
        const Outcome outcome = request();
        EXPECT_FALSE(outcome.chapters);
        EXPECT_FALSE(outcome.serviceError);
        ASSERT_TRUE(outcome.otherError);
        EXPECT_EQ(outcome.otherError->domain(), QStringLiteral("Network"));
    }
    EXPECT_EQ(processor->chapterGenerationBlock(), std::nullopt);
    // Successful requests and limit refusals are followed by a usage load; a request that got no
    // answer must not be.
    EXPECT_EQ(requestsTo(QStringLiteral("/chapters/usage")), 0);
}

TEST_F(ChapterServiceTest, RequestsCarryExactlyTheDocumentedMembersAndHeaders)
{
    makeProcessor();
    ASSERT_TRUE(request().chapters);
    // The usage load that follows a success has reached the server by the time request() returns,
    // so both requests can be picked by their position in the log.
    ASSERT_EQ(server.requests().size(), 2);
    const FakeHttpServer::Request& chapters = server.requests()[0];
    EXPECT_EQ(chapters.method, QByteArray("POST"));
    EXPECT_EQ(chapters.url().path(), QStringLiteral("/chapters"));
    EXPECT_EQ(chapters.headers.value("content-type"), QByteArray("application/json"));
    const nlohmann::json body = nlohmann::json::parse(chapters.body.toStdString());
    // The count makes an additional member fail the test, which the three lookups below would not
    // notice.
    EXPECT_EQ(body.size(), 3u);
    // Read after the request was sent: the call must return the identifier already kept in the
    // settings, not make another.
    const QString deviceID = ChapterService::installationID(settings);
    EXPECT_EQ(QString::fromStdString(body["deviceId"].get<std::string>()), deviceID);
    EXPECT_EQ(QString::fromStdString(body["transcript"].get<std::string>()),
              QStringLiteral("[00:00]  hello there\n[01:05]  the main topic"));
    EXPECT_EQ(body["systemInstruction"].get<std::string>(), "Make chapters");

    const FakeHttpServer::Request& usage = server.requests()[1];
    EXPECT_EQ(usage.method, QByteArray("GET"));
    EXPECT_EQ(usage.url().path(), QStringLiteral("/chapters/usage"));
    // A GET carries no body here, so the device identifier travels in a header instead of the
    // deviceId member.
    EXPECT_EQ(usage.headers.value("x-wavelore-device"), deviceID.toUtf8());
    EXPECT_FALSE(usage.headers.contains("content-type"));
    EXPECT_TRUE(usage.body.isEmpty());
}

TEST_F(ChapterServiceTest, DeviceIdentifierIsMadeOnceAndKept)
{
    const QString first = ChapterService::installationID(settings);
    // 32 hexadecimal digits and 4 hyphens make 36 characters, which leaves no room for the braces
    // QUuid can put around its text.
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_FALSE(QUuid::fromString(first).isNull());

    // A new process reads the same settings file.
    Platform::SettingsStore reopened(settings.filePath());
    EXPECT_EQ(ChapterService::installationID(reopened), first);

    // A number under the key is no usable identifier: a new one is made and written over it,
    // rather than 42 being turned into text.
    settings.setInt(ChapterService::kDeviceIDKey, 42);
    const QString replaced = ChapterService::installationID(settings);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(settings.stringValue(ChapterService::kDeviceIDKey), replaced);
}

TEST_F(ChapterServiceTest, WithoutAConfiguredServiceNothingIsSent)
{
    // Undoes the address that the fixture's constructor stored.
    settings.remove(ChapterService::kBaseURLKey);
    makeProcessor();
    const Outcome outcome = request();
    ASSERT_TRUE(outcome.otherError);
    EXPECT_EQ(outcome.otherError->domain(), ChapterService::kDomain);
    for (const QString& value : {QStringLiteral("file:///etc/passwd"), QStringLiteral("not a url")}) {
        settings.setString(ChapterService::kBaseURLKey, value);
        // An address that cannot be used must fail as an ordinary error, not as a refusal by the
        // service, because no service was asked.
        EXPECT_TRUE(request().otherError) << value.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChapterServiceTest, UsageRepliesDecodeOrClearTheUsageWithOneLogLine)
{
    makeProcessor();
    struct Case {
        const char* name;
        QByteArray body;
        // Unset means that the load must fail, which clears the usage and writes one log line.
        std::optional<ChapterUsage> expected;
    };
    // nextRequestAt may be absent or null, while resetAt is required. Counts must be JSON numbers:
    // the text "1" is rejected, not converted.
    const std::vector<Case> cases = {
        {"full record", kUsage, ChapterUsage{1200, 500000, 2, 10, 1700000100000, 1701000000000}},
        {"without nextRequestAt",
         R"({"inputTokens":1,"tokenLimit":2,"hourlyRequests":3,"hourlyRequestLimit":4,"resetAt":5})",
         ChapterUsage{1, 2, 3, 4, std::nullopt, 5}},
        {"null nextRequestAt",
         R"({"inputTokens":1,"tokenLimit":2,"hourlyRequests":3,"hourlyRequestLimit":4,"nextRequestAt":null,"resetAt":5})",
         ChapterUsage{1, 2, 3, 4, std::nullopt, 5}},
        {"without resetAt", R"({"inputTokens":1,"tokenLimit":2,"hourlyRequests":3,"hourlyRequestLimit":4})",
         std::nullopt},
        {"a count that is text",
         R"({"inputTokens":"1","tokenLimit":2,"hourlyRequests":3,"hourlyRequestLimit":4,"resetAt":5})", std::nullopt},
        {"error body", R"({"error":"unknown_device"})", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Start from a loaded usage, so a failure is seen clearing it.
        usageReply = json(200, kUsage);
        TestSupport::await(processor->refreshChapterUsage());
        ASSERT_TRUE(processor->chapterUsage());

        usageReply = json(200, test.body);
        // Created after the first load, so that only the second load's lines are counted.
        ProcessingFixture::LogCapture log;
        TestSupport::await(processor->refreshChapterUsage());
        EXPECT_EQ(processor->chapterUsage(), test.expected);
        const QStringList lines = log.lines().filter(QStringLiteral("chapter usage load failed"));
        EXPECT_EQ(lines.size(), test.expected ? 0 : 1);
        if (!test.expected) {
            // value(0) gives an empty string when no line was logged, so a missing line fails the
            // check instead of reading past the list.
            EXPECT_TRUE(lines.value(0).startsWith(QStringLiteral("Wavelore chapter usage load failed: ")));
        }
    }
}

TEST_F(ChapterServiceTest, LimitRefusalsBlockUntilTheServiceTimeOrForAnHour)
{
    makeProcessor();
    chapterReply = json(429, R"({"error":"chapter_monthly_quota_exhausted","resetAt":1700086400500})");
    EXPECT_TRUE(request().serviceError);
    ASSERT_TRUE(processor->chapterGenerationBlock());
    // The block keeps the service's time to the millisecond, including the trailing 500.
    EXPECT_EQ(processor->chapterGenerationBlock()->until, QDateTime::fromMSecsSinceEpoch(1700086400500, Qt::UTC));
    EXPECT_EQ(processor->chapterGenerationBlock()->message, kQuotaText);
    // The refusal itself triggers one usage load, so the usage is present below without an
    // explicit refresh.
    EXPECT_EQ(requestsTo(QStringLiteral("/chapters/usage")), 1);
    EXPECT_TRUE(processor->chapterUsage());

    clock.advance(10min);
    chapterReply = json(429, R"({"error":"chapter_burst_limit"})");
    EXPECT_TRUE(request().serviceError);
    ASSERT_TRUE(processor->chapterGenerationBlock());
    // The reply names no time, so the block lasts 3600 s from the moment of this refusal, ten
    // minutes after the first one.
    EXPECT_EQ(processor->chapterGenerationBlock()->until, clock.now().addSecs(3600));
    EXPECT_EQ(processor->chapterGenerationBlock()->message, kBurstText);

    // Other refusals leave the block and the usage as they are and load nothing.
    const auto block = processor->chapterGenerationBlock();
    // The limit refusals above have already loaded the usage, so the check after the loop compares
    // with this count instead of zero.
    const int usageLoads = requestsTo(QStringLiteral("/chapters/usage"));
    for (const QByteArray& body :
         {QByteArray(R"({"error":"chapter_request_too_large"})"), QByteArray("<html>oops</html>")}) {
        chapterReply = json(500, body);
        EXPECT_TRUE(request().serviceError);
    }
    EXPECT_EQ(processor->chapterGenerationBlock(), block);
    EXPECT_EQ(requestsTo(QStringLiteral("/chapters/usage")), usageLoads);

    // A success lifts a block that still lies ahead.
    chapterReply = json(200, modelReply(kTwoChapters));
    // The clock has not moved since the one-hour block was set, so it is the success and not the
    // passing of time that lifts it.
    EXPECT_TRUE(request().chapters);
    EXPECT_EQ(processor->chapterGenerationBlock(), std::nullopt);
}

TEST_F(ChapterServiceTest, UsageRefreshDropsOnlyAnExpiredBlock)
{
    makeProcessor();
    chapterReply = json(429, R"({"error":"chapter_burst_limit"})");
    request();
    ASSERT_TRUE(processor->chapterGenerationBlock());

    // The block was set for 60 minutes, so after 59 it still has one to run and has to survive the
    // refresh.
    clock.advance(59min);
    TestSupport::await(processor->refreshChapterUsage());
    EXPECT_TRUE(processor->chapterGenerationBlock());

    // Now the clock stands exactly at the block's end, which already counts as expired.
    clock.advance(1min);
    // The load fails on purpose: an expired block is dropped even then, while the failure clears
    // the usage.
    usageReply = FakeHttpServer::text(503, "down");
    TestSupport::await(processor->refreshChapterUsage());
    EXPECT_EQ(processor->chapterGenerationBlock(), std::nullopt);
    EXPECT_EQ(processor->chapterUsage(), std::nullopt);
}

// The usage shown is the latest load's: a load started earlier, for the address named before,
// that answers or fails after it changes nothing.
TEST_F(ChapterServiceTest, AnEarlierUsageLoadAnsweringLastLeavesTheLaterUsageShown)
{
    makeProcessor();
    const ChapterUsage later{1200, 500000, 2, 10, 1700000100000, 1701000000000};
    const auto answer = [](const QByteArray& status, const QByteArray& body) {
        // The answer is written to a bare socket, so the length must match the body:
        // {"error":"down"} needs Content-Length 16.
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    struct Case {
        const char* name;
        QByteArray lateAnswer;
    };
    const Case cases[] = {
        {"an earlier usage",
         answer("200 OK", R"({"inputTokens":9,"tokenLimit":10,"hourlyRequests":1,"hourlyRequestLimit":10,"resetAt":5})")},
        {"an earlier failure", answer("503 Service Unavailable", R"({"error":"down"})")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The earlier service holds its answer until the later load has been shown.
        QTcpServer earlier;
        ASSERT_TRUE(earlier.listen(QHostAddress::LocalHost, 0));
        settings.setString(ChapterService::kBaseURLKey, QStringLiteral("http://127.0.0.1:%1").arg(earlier.serverPort()));
        // The task starts running at once and is kept without being awaited, so this load stays
        // open while the later one runs.
        QCoro::Task<> first = processor->refreshChapterUsage();
        QTcpSocket* held = nullptr;
        QByteArray asked;
        ASSERT_TRUE(TestSupport::spinUntil([&] {
            if (!held && earlier.hasPendingConnections()) {
                held = earlier.nextPendingConnection();
            }
            if (held) {
                // The request may arrive in several pieces. They are collected until the blank
                // line that ends the headers, which for a GET without a body is the end of the
                // request.
                asked += held->readAll();
            }
            return asked.contains("\r\n\r\n");
        })) << "the earlier load never asked";

        // The address is changed only after the earlier load has asked, so that load is already
        // bound to the old server and the next goes to the fake one.
        settings.setString(ChapterService::kBaseURLKey, server.baseUrl());
        TestSupport::await(processor->refreshChapterUsage());
        ASSERT_EQ(processor->chapterUsage(), later);

        held->write(test.lateAnswer);
        // Closes only once the bytes written above have been sent, so the late answer is not cut
        // short.
        held->disconnectFromHost();
        // Lets the earlier load process its late answer; without this wait the check below would
        // pass before that answer could do anything.
        TestSupport::await(std::move(first));
        // The late usage must not replace the shown one, and the late 503 must not clear it as a
        // failure of the latest load would.
        EXPECT_EQ(processor->chapterUsage(), later);
    }
}

} // namespace
