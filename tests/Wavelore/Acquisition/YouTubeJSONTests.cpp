/*
 * Passes literal tool output and JSON to static functions of YouTubeService and compares what
 * comes back, from progress lines and video metadata to upload listings and the downloader's
 * argument list. No test here creates a service object or installs a tool. The tests are
 * independent of each other except for the process's time zone, which the date test changes and
 * then sets to UTC.
 */
#include "Platform/Error.h"
#include "Wavelore/Acquisition/YouTubeService.h"

#include <gtest/gtest.h>

using namespace Wavelore;
using json = nlohmann::json;

TEST(YouTubeProgress, ParsesDownloadLines)
{
    // A percentage comes back as a fraction, so 45.3 gives 0.453. The number must stand directly
    // before the percent sign: a square bracket in front of it is tolerated, a round one is not,
    // and "1,5%" is refused rather than read as 5 %. A value above 100 gives nothing instead of
    // being capped at 1.0.
    const std::vector<std::pair<QString, std::optional<double>>> cases = {
        {QStringLiteral("[download]  45.3% of 10.00MiB at 1.00MiB/s ETA 00:05"), 0.453},
        {QStringLiteral("[download] 100% of 10.00MiB"), 1.0},
        {QStringLiteral("[download] Destination: x.mp4"), std::nullopt},
        {QStringLiteral("[download] [45%"), 0.45},
        {QStringLiteral("[download] 150% of x"), std::nullopt},
        {QStringLiteral("[download] (50%) x"), std::nullopt},
        {QStringLiteral("[download] % x"), std::nullopt},
        {QStringLiteral("merging 12% done"), 0.12},
        {QStringLiteral("nothing here"), std::nullopt},
        {QStringLiteral("[download] 1,5% x"), std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        const auto value = YouTubeService::parseDownloadProgress(line);
        // This has to be an ASSERT: if only the parsed side held a value, the comparison below
        // would dereference an empty expected value.
        ASSERT_EQ(value.has_value(), expected.has_value()) << line.toStdString();
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *expected) << line.toStdString();
        }
    }
}

TEST(YouTubeJSON, ParsesToolOutput)
{
    EXPECT_TRUE(YouTubeService::parseToolJSON("[]").empty());
    // The default passed to value() is 0, so getting 1 shows that the member was really parsed.
    EXPECT_EQ(YouTubeService::parseToolJSON("{\"a\":1}").value("a", 0), 1);
    try {
        YouTubeService::parseToolJSON(QByteArray());
        // FAIL returns from the test, so the two checks after the catch block run only if the
        // empty input threw.
        FAIL();
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("yt-dlp failed: Empty response from yt-dlp"));
    }
    EXPECT_THROW(YouTubeService::parseToolJSON("{"), Platform::Error);
    // Text that is valid JSON is still refused when its root is a plain string; the roots accepted
    // above are an array and an object.
    EXPECT_THROW(YouTubeService::parseToolJSON("\"text\""), Platform::Error);
}

TEST(YouTubeJSON, MapsVideoMetadataWithFallbacks)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // With no fields at all, the title is built from the identifier and the publishing time is the
    // moment passed in. Passing a fixed moment keeps the result independent of the clock.
    const auto empty = YouTubeService::metadataFromJSON(json::object(), QStringLiteral("ID1"), now);
    EXPECT_EQ(empty.title, QStringLiteral("YouTube Video ID1"));
    EXPECT_EQ(empty.channelName, QStringLiteral("YouTube"));
    EXPECT_EQ(empty.durationSeconds, 0);
    EXPECT_EQ(empty.publishedAt, now);

    const auto full = YouTubeService::metadataFromJSON(
        json::parse(R"({"title":"","duration":212.5,"uploader":"Up","uploader_id":"U1","timestamp":1600000000,
                        "thumbnail":"https://i/x.jpg","thumbnails":[1],"channel_thumbnails":[{"url":"https://a/c.jpg"}]})"),
        QStringLiteral("ID1"), now);
    // An empty title that is present stays empty; the fallback title is only for a missing one.
    EXPECT_EQ(full.title, QString());
    EXPECT_EQ(full.durationSeconds, 212.5);
    EXPECT_EQ(full.channelName, QStringLiteral("Up"));
    EXPECT_EQ(full.channelIdentifier, QStringLiteral("U1"));
    // A thumbnails list with a non-object element counts as absent.
    EXPECT_EQ(full.thumbnailURL, QUrl(QStringLiteral("https://i/x.jpg")));
    EXPECT_EQ(full.channelAvatarURL, QUrl(QStringLiteral("https://a/c.jpg")));
    EXPECT_EQ(full.publishedAt, QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    // A duration given as text is not converted and counts as 0.
    EXPECT_EQ(YouTubeService::metadataFromJSON(json::parse(R"({"duration":"212"})"), QString(), now).durationSeconds, 0);
}

TEST(YouTubeJSON, RanksThumbnailsByPreferenceThenWidth)
{
    // The first entry is the widest but loses through its preference of -5. The third has no
    // preference and still beats the second, whose preference is 0, so a missing preference must
    // not rank below 0; width then decides, 480 against 120.
    const auto list = json::parse(R"({"thumbnails":[
        {"url":"https://t/a.jpg","preference":-5,"width":1280},
        {"url":"https://t/b.jpg","preference":0,"width":120},
        {"url":"https://t/c.jpg","width":480}]})");
    EXPECT_EQ(YouTubeService::bestThumbnailURL(list, "thumbnails"), QUrl(QStringLiteral("https://t/c.jpg")));
    // A number and a text with blanks are both unusable as addresses, and the result is then empty
    // rather than an invalid address.
    const auto noUsable = json::parse(R"({"thumbnails":[{"url":5},{"url":"not a url"}]})");
    EXPECT_FALSE(YouTubeService::bestThumbnailURL(noUsable, "thumbnails"));
}

TEST(YouTubeJSON, ChannelAndPlaylistInfo)
{
    const QUrl link(QStringLiteral("https://www.youtube.com/playlist?list=PLq"));
    // Both the "Uploads from " prefix and the " - Videos" suffix have to go for the bare channel
    // name to remain.
    const auto channel = YouTubeService::channelInfoFromJSON(
        json::parse(R"({"title":"Uploads from Some Channel - Videos","id":"UCx"})"), link);
    EXPECT_EQ(channel.name, QStringLiteral("Some Channel"));
    EXPECT_EQ(channel.identifier, QStringLiteral("UCx"));
    // A name that is nothing but the prefix ends up empty.
    EXPECT_EQ(YouTubeService::channelInfoFromJSON(json::parse(R"({"channel":"Uploads from "})"), link).name, QString());
    const auto playlist = YouTubeService::playlistInfoFromJSON(json::parse(R"({"title":"  Mix \n"})"), link);
    EXPECT_EQ(playlist.name, QStringLiteral("Mix"));
    // The JSON has no identifier, so it comes from the "list" parameter of the link.
    EXPECT_EQ(playlist.identifier, QStringLiteral("PLq"));
    EXPECT_EQ(playlist.url, link);
}

TEST(YouTubeJSON, PublishedDates)
{
    // Berlin is two hours ahead of UTC on this date, so local midnight and UTC midnight differ and
    // a mix-up of the two would show. The C library rereads TZ on tzset.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    EXPECT_EQ(YouTubeService::publishedDate(json::parse(R"({"upload_date":"20240501"})")),
              QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime));
    // An upload date in the wrong form ends the search: the valid published time beside it is not
    // used.
    EXPECT_FALSE(YouTubeService::publishedDate(
        json::parse(R"({"upload_date":"2024-05-01","published_time":"2024-05-01T12:00:00Z"})")));
    EXPECT_EQ(YouTubeService::publishedDate(json::parse(R"({"published_time":"2024-05-01T12:00:00Z"})")),
              QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
    // A timestamp wins over the upload date, and 0 is a real moment, not a missing value.
    EXPECT_EQ(YouTubeService::publishedDate(json::parse(R"({"upload_date":"20240501","timestamp":0})")),
              QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    // Fractions of a second are not accepted.
    EXPECT_FALSE(YouTubeService::publishedDate(json::parse(R"({"published_time":"2024-05-01T12:00:00.5Z"})")));
    qputenv("TZ", "UTC");
    tzset();
}

TEST(YouTubeJSON, UploadEntries)
{
    // Three of the eight entries remain: the first, the second, whose identifier comes from its
    // "url", and the unlisted one. A link or blanks in the identifier, an empty identifier, a
    // private title and a sign-in requirement each drop an entry.
    const auto listing = json::parse(R"({"entries":[
        {"id":"aaaaaaaaaaa","title":"One","timestamp":1700000000},
        {"url":"bbbbbbbbbbb"},
        {"id":"https://x/y","title":"Link"},
        {"id":"ccccccccccc","title":"[Private video]"},
        {"id":"ddddddddddd","title":"Hidden","availability":"NEEDS_AUTH"},
        {"id":"eeeeeeeeeee","title":"Unlisted","availability":"unlisted"},
        {"id":"bad id with blanks","title":"Odd"},
        {"id":"","title":"Empty"}]})");
    const auto uploads = YouTubeService::uploadsFromJSON(listing);
    ASSERT_EQ(uploads.size(), 3);
    EXPECT_EQ(uploads[0].url, QUrl(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa")));
    EXPECT_EQ(uploads[1].title, QStringLiteral("YouTube Video"));
    EXPECT_EQ(uploads[1].publishedAt, YouTubeService::distantPast());
    // The bound lies more than 1,960 years before 1970, so an undated entry sorts as older than a
    // dated upload.
    EXPECT_LT(uploads[1].publishedAt, QDateTime::fromSecsSinceEpoch(-62000000000LL, Qt::UTC));
    EXPECT_EQ(uploads[2].videoID, QStringLiteral("eeeeeeeeeee"));
    EXPECT_TRUE(YouTubeService::uploadsFromJSON(json::parse(R"({"entries":[null]})")).isEmpty());
}

TEST(YouTubeJSON, UploadsListLinks)
{
    // "/videos" is added to a bare handle or channel link, without doubling a final slash. A link
    // that already names a tab keeps it, and a playlist link is only trimmed.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("https://www.youtube.com/@name"), QStringLiteral("https://www.youtube.com/@name/videos")},
        {QStringLiteral("https://www.youtube.com/@name/"), QStringLiteral("https://www.youtube.com/@name/videos")},
        {QStringLiteral("https://www.youtube.com/@name/streams"), QStringLiteral("https://www.youtube.com/@name/streams")},
        {QStringLiteral("https://www.youtube.com/@name/videos"), QStringLiteral("https://www.youtube.com/@name/videos")},
        {QStringLiteral(" https://www.youtube.com/playlist?list=PL1 "), QStringLiteral("https://www.youtube.com/playlist?list=PL1")},
        {QStringLiteral("https://www.youtube.com/channel/UC1"), QStringLiteral("https://www.youtube.com/channel/UC1/videos")},
    };
    for (const auto& [link, expected] : cases) {
        EXPECT_EQ(YouTubeService::uploadsListURL(link), expected);
    }
}

TEST(YouTubeDownload, FormatSelectorsAndArguments)
{
    EXPECT_EQ(YouTubeService::formatSelector(YouTubeResolution::p720),
              QStringLiteral("bestvideo[height<=720][ext=mp4][vcodec^=avc]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[ext=mp4]/best"));
    // Without a height limit the second and third alternatives become identical, which is why one
    // appears twice.
    EXPECT_EQ(YouTubeService::formatSelector(YouTubeResolution::best),
              QStringLiteral("bestvideo[ext=mp4][vcodec^=avc]+bestaudio[ext=m4a]/best[ext=mp4]/best[ext=mp4]/best"));
    // The limit stands in the first two alternatives only; the last two accept any height, so a
    // video offered only in larger sizes still matches something.
    EXPECT_EQ(YouTubeService::formatSelector(YouTubeResolution::p480).count(QStringLiteral("[height<=480]")), 2);
    const QStringList arguments =
        YouTubeService::downloadArguments(QStringLiteral("SEL"), QStringLiteral("/f/t.%(ext)s"), QStringLiteral("https://w"));
    // The size pins the 16 general options that come before the six checked next. The runner tests
    // read arguments by these same positions, so adding an option shifts their indexes too.
    EXPECT_EQ(arguments.size(), 22);
    EXPECT_EQ(arguments.mid(16, 6), (QStringList{QStringLiteral("-f"), QStringLiteral("SEL"), QStringLiteral("-o"),
                                                 QStringLiteral("/f/t.%(ext)s"), QStringLiteral("--"),
                                                 QStringLiteral("https://w")}));
    EXPECT_EQ(YouTubeService::escapeTemplateText(QStringLiteral("100% %(title)s")), QStringLiteral("100%% %%(title)s"));
}
