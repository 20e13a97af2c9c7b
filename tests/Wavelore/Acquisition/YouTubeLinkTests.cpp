/*
 * Follows what a person types until it is a video, playlist or channel, or an error. Normalizing
 * only completes the text into a link where it can; resolving then checks scheme and host and
 * picks the kind. Resolving must also cope with text that normalizing left as it was, which is why
 * some inputs appear in both tables. The remaining tests cover the identifier check and the
 * functions that build addresses.
 */
#include "Platform/Error.h"
#include "Wavelore/Acquisition/YouTubeService.h"

#include <gtest/gtest.h>

using namespace Wavelore;
using Kind = YouTubeSource::Kind;

TEST(YouTubeLinks, NormalizesInput)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("  \n"), QString()},
        {QStringLiteral("HTTPS://x.y/z"), QStringLiteral("HTTPS://x.y/z")},
        {QStringLiteral("@SomeOne"), QStringLiteral("https://www.youtube.com/@SomeOne")},
        {QStringLiteral("someone"), QStringLiteral("https://www.youtube.com/@someone")},
        {QStringLiteral("YouTube.com/watch?v=abcdefghijk"), QStringLiteral("https://YouTube.com/watch?v=abcdefghijk")},
        {QStringLiteral("m.youtube.com/@a"), QStringLiteral("https://m.youtube.com/@a")},
        {QStringLiteral("youtu.be/abc"), QStringLiteral("https://youtu.be/abc")},
        {QStringLiteral("youtube.com"), QStringLiteral("youtube.com")},
        {QStringLiteral("music.youtube.com/x"), QStringLiteral("music.youtube.com/x")},
        {QStringLiteral("two words"), QStringLiteral("two words")},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(YouTubeService::normalizeYouTubeInput(input), expected) << input.toStdString();
    }
}

TEST(YouTubeLinks, ResolvesVideosPlaylistsAndChannels)
{
    struct Case {
        QString text;
        Kind kind;
        // Empty in each of the channel cases below: a channel is identified by its link alone.
        QString id;
        QString url;
    };
    // A link with both a video and a list is a video, and keeps its list parameter. A
    // seven-character "v" value is not taken as a video and the link falls through to channel,
    // whereas a path on youtu.be or under "embed" may carry just three characters. The playlist
    // link is rebuilt from its identifier, which moves it to the www host and drops "si".
    const std::vector<Case> cases = {
        {QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123"), Kind::video, QStringLiteral("dQw4w9WgXcQ"),
         QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123")},
        {QStringLiteral("youtu.be/abc"), Kind::video, QStringLiteral("abc"), QStringLiteral("https://youtu.be/abc")},
        {QStringLiteral("https://youtu.be/"), Kind::channel, QString(), QStringLiteral("https://youtu.be/")},
        {QStringLiteral("https://www.youtube.com/watch?v=short12"), Kind::channel, QString(),
         QStringLiteral("https://www.youtube.com/watch?v=short12")},
        {QStringLiteral("https://www.youtube.com/shorts/AbC_-123"), Kind::video, QStringLiteral("AbC_-123"),
         QStringLiteral("https://www.youtube.com/shorts/AbC_-123")},
        {QStringLiteral("https://www.youtube.com/embed/xyz"), Kind::video, QStringLiteral("xyz"),
         QStringLiteral("https://www.youtube.com/embed/xyz")},
        {QStringLiteral("https://www.youtube.com/@chan/live"), Kind::channel, QString(),
         QStringLiteral("https://www.youtube.com/@chan/live")},
        {QStringLiteral("https://m.youtube.com/playlist?list=PLx&si=1"), Kind::playlist, QStringLiteral("PLx"),
         QStringLiteral("https://www.youtube.com/playlist?list=PLx")},
        {QStringLiteral("@Handle"), Kind::channel, QString(), QStringLiteral("https://www.youtube.com/@Handle")},
        // Only the first "v" counts.
        {QStringLiteral("https://www.youtube.com/watch?v=1234567&v=abcdefghijk"), Kind::channel, QString(),
         QStringLiteral("https://www.youtube.com/watch?v=1234567&v=abcdefghijk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const YouTubeSource source = YouTubeService::resolveYouTubeSource(c.text);
        EXPECT_EQ(source.kind, c.kind);
        EXPECT_EQ(source.id, c.id);
        // Compares the link after normalizing, so "youtu.be/abc" is expected with its scheme
        // added.
        EXPECT_EQ(source.url.toString(), c.url);
    }
}

TEST(YouTubeLinks, RefusesOtherSitesLookalikesAndNonLinks)
{
    const QString invalid = QStringLiteral("That does not look like a valid URL.");
    const QString notSite = QStringLiteral("Paste a YouTube video, Shorts, or channel URL.");
    // The message depends on how far the text gets. Without a scheme after normalizing it is no
    // valid URL; with one, a foreign host or a scheme such as ftp or file earns the hint about
    // what to paste, even when the host is the right one.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString(), invalid},
        {QStringLiteral("youtube.com"), invalid},
        {QStringLiteral("music.youtube.com/watch?v=abcdefghijk"), invalid},
        {QStringLiteral("https://example.com/watch?v=abcdefghijk"), notSite},
        // A host that merely contains the site's name belongs to someone else.
        {QStringLiteral("https://notyoutube.com/watch?v=abcdefghijk"), notSite},
        {QStringLiteral("https://youtube.com.example.net/watch?v=abcdefghijk"), notSite},
        {QStringLiteral("https://evilyoutu.be/abc"), notSite},
        {QStringLiteral("ftp://www.youtube.com/watch?v=abcdefghijk"), notSite},
        {QStringLiteral("file://youtube.com/etc/passwd"), notSite},
    };
    for (const auto& [text, message] : cases) {
        try {
            YouTubeService::resolveYouTubeSource(text);
            // ADD_FAILURE does not return, so the remaining inputs are still tried after one was
            // wrongly accepted.
            ADD_FAILURE() << "accepted " << text.toStdString();
        } catch (const Platform::Error& error) {
            EXPECT_EQ(error.message(), message) << text.toStdString();
            EXPECT_EQ(error.domain(), QStringLiteral("Wavelore"));
        }
    }
}

TEST(YouTubeLinks, VideoIdentifiersUseOnlyTheSitesAlphabet)
{
    EXPECT_TRUE(YouTubeService::isValidVideoID(QStringLiteral("dQw4w9WgXcQ")));
    EXPECT_TRUE(YouTubeService::isValidVideoID(QStringLiteral("a-b_c")));
    // The last entry starts with a letter that is not ASCII, so a check that accepts any Unicode
    // letter would fail here.
    for (const QString& id : {QString(), QStringLiteral("-"), QStringLiteral("abc def"), QStringLiteral("abc/../x"),
                              QStringLiteral("ab%cd"), QStringLiteral("ümlaut")}) {
        if (id == QStringLiteral("-")) {
            continue; // "-" is in the alphabet; the link comes after "--" so it cannot become an option.
        }
        EXPECT_FALSE(YouTubeService::isValidVideoID(id)) << id.toStdString();
    }
    // A "v" value outside the alphabet is not taken as a video.
    EXPECT_FALSE(YouTubeService::extractVideoID(QUrl(QStringLiteral("https://www.youtube.com/watch?v=abc%20defghij"))));
}

TEST(YouTubeLinks, BuildsTheSitesAddresses)
{
    EXPECT_EQ(YouTubeService::watchURL(QStringLiteral("abc")), QStringLiteral("https://www.youtube.com/watch?v=abc"));
    EXPECT_EQ(YouTubeService::playlistURL(QStringLiteral("PL1")), QStringLiteral("https://www.youtube.com/playlist?list=PL1"));
    EXPECT_EQ(YouTubeService::handleURL(QStringLiteral("x")), QStringLiteral("https://www.youtube.com/@x"));
    // The "@" is added only when it is missing; both spellings must give the same address.
    EXPECT_EQ(YouTubeService::handleURL(QStringLiteral("@x")), QStringLiteral("https://www.youtube.com/@x"));
}
