/*
 * Builds canned JSON replies and a test base class that runs episode processing against one local
 * fake server, a scripted speech engine and a manually advanced clock. The constructor points both
 * service URLs at that server, whose handler picks a reply by path and counts the lookups. A test
 * adjusts the reply members, calls make() to build the processor and attach it to the controller,
 * adds an episode, then waits with runUntil(), often on idle(). Replies are read when a request
 * arrives, so changing them affects later requests only.
 */
#pragma once

#include "Wavelore/Processing/ProcessingFixture.h"

#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SponsorBlockClient.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/ChapterService.h"

#include "support/FakeHttpServer.h"
#include "support/FakeSpeechEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

namespace PipelineFixture {

using TestSupport::FakeHttpServer;

inline FakeHttpServer::Response json(int status, const QByteArray& body)
{
    return FakeHttpServer::text(status, body, "application/json");
}

// The segment database's answer for segments given as (category, start, end).
inline FakeHttpServer::Response sponsorAnswer(const std::vector<std::tuple<std::string, double, double>>& segments)
{
    nlohmann::json list = nlohmann::json::array();
    // Numbering restarts with every answer, so the first segment is segment-1 each time and ids
    // repeat between answers.
    int number = 0;
    for (const auto& [category, start, end] : segments) {
        list.push_back({{"UUID", "segment-" + std::to_string(++number)},
                        {"category", category},
                        {"segment", {start, end}},
                        {"votes", 3},
                        {"actionType", "skip"}});
    }
    // With no segments this is still a 200 carrying an empty array, not a 404.
    return json(200, QByteArray::fromStdString(list.dump()));
}

// The chapter service's reply carrying chapters given as ("mm:ss", title).
inline FakeHttpServer::Response chapterAnswer(const std::vector<std::pair<std::string, std::string>>& chapters)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [time, title] : chapters) {
        list.push_back({{"timestamp", time}, {"title", title}});
    }
    // The chapter list is serialized to a string first because the reply carries it as text inside
    // JSON; a reader has to parse twice, once for the envelope and once for this text.
    const std::string text = nlohmann::json{{"chapters", list}}.dump();
    const nlohmann::json reply = {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}};
    return json(200, QByteArray::fromStdString(reply.dump()));
}

// A controller and processor over a temporary library, with one fake server standing in for
// both the segment database and the chapter service, and a scripted speech engine.
class PipelineTest : public ProcessingFixture::ProcessingTest {
protected:
    PipelineTest()
    {
        settings.setString(Snipwise::SponsorBlockClient::kBaseURLSettingKey, server.baseUrl());
        settings.setString(Wavelore::ChapterService::kBaseURLKey, server.baseUrl());
        // Only the path is matched, so query parameters don't influence which reply is sent.
        server.setHandler([this](const FakeHttpServer::Request& request) {
            const QString path = request.url().path();
            if (path == QLatin1String("/api/skipSegments")) {
                ++sponsorLookups;
                return sponsorReply;
            }
            // Usage queries are answered separately and leave chapterRequests unchanged.
            if (path == QLatin1String("/chapters/usage")) {
                return json(200, R"({"inputTokens":1,"tokenLimit":500000,"hourlyRequests":1,"hourlyRequestLimit":10,)"
                                 R"("nextRequestAt":1700000100000,"resetAt":1701000000000,"plan":"free"})");
            }
            if (path == QLatin1String("/chapters")) {
                ++chapterRequests;
                return chapterReply;
            }
            return FakeHttpServer::text(404, "");
        });
        // Speech starts at 1, 21 and 41 line up with the default chapters at 00:00, 00:20 and
        // 00:40; the sponsor line at 11 to 14 falls inside the first chapter.
        speech.script = {{QStringLiteral("welcome to the show"), 1, 4},
                         {QStringLiteral("this part is brought to you by a sponsor"), 11, 14},
                         {QStringLiteral("now the main topic"), 21, 25},
                         {QStringLiteral("listener questions"), 41, 45}};
    }

    Wavelore::EpisodeProcessor& make(Wavelore::ProcessingOptions options = {})
    {
        // The speech engine and lookup timeout are overwritten here, so values a caller sets for
        // these two are lost; other options pass through.
        options.speech = &speech;
        options.sponsorBlockTimeout = std::chrono::seconds(30);
        Wavelore::EpisodeProcessor& made = makeProcessor(std::move(options));
        controller->setProcessing(&made);
        return made;
    }

    // A video-site episode (a link to a video) whose audio is a 60 s tone.
    Wavelore::Episode* addVideoEpisode(Wavelore::PodcastFeed* feed)
    {
        Wavelore::Episode* episode = addMediaEpisode(feed, ProcessingFixture::toneMp3(60));
        episode->setTitle(QStringLiteral("Fresh video"));
        episode->setYoutubeURL(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        // Both dates come from the manual clock, so the episode is new by test time whatever the
        // real date is.
        episode->setCreatedAt(clock.now());
        episode->setPublishedAt(clock.now());
        return episode;
    }

    // Runs the event loop, moving the manual clock a second at a time, until the condition
    // holds: runs that wait for another poll once a second on that clock.
    bool runUntil(const std::function<bool()>& condition, int timeoutMs = 120000)
    {
        QElapsedTimer waited;
        waited.start();
        // The condition is tested before any events run, so one that already holds returns true
        // without moving the clock.
        while (!condition()) {
            // This limit is real elapsed time, unlike the simulated seconds added below.
            if (waited.elapsed() > timeoutMs) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Time moves only while something sleeps on the clock, so work that isn't waiting on
            // it uses up no simulated time.
            if (clock.sleeperCount() > 0) {
                clock.advance(std::chrono::seconds(1));
            }
        }
        return true;
    }

    // Queued episodes count as busy too, so this stays false between one run ending and the next
    // starting. Needs an existing processor.
    bool idle() const
    {
        return processor->processingEpisodeIDs().isEmpty() && processor->queuedProcessingEpisodeIDs().isEmpty() &&
               processor->generatingEpisodeIDs().isEmpty() && processor->activeTranscribers().isEmpty();
    }

    double duration(const QString& path)
    {
        return TestSupport::await(Snipwise::MediaExporter::assetDuration(path));
    }

    FakeHttpServer server;
    FakeHttpServer::Response sponsorReply = sponsorAnswer({});
    FakeHttpServer::Response chapterReply =
        chapterAnswer({{"00:00", "Welcome"}, {"00:20", "Main topic"}, {"00:40", "Listener questions"}});
    int sponsorLookups = 0;
    int chapterRequests = 0;
    TestSupport::FakeSpeechEngine speech;
};

} // namespace PipelineFixture
