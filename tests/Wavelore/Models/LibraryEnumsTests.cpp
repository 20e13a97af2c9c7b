/*
 * Checks the conversions around the library's enums: raw text to case and back, case to display
 * name, language tag to feed language, and podcast app plus feed address to subscribe link. The
 * round-trip template walks whatever allCases returns, so a case added to one of the enums it is
 * run for is covered without an edit, while the literal texts below pin names and order and have
 * to be changed together with the enums. The tests share no state, so their order does not matter.
 */
#include "Wavelore/Models/LibraryEnums.h"

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// Every listed case reads back from its raw value, and the raw values are distinct.
template<typename E>
void expectRawValuesRoundTrip()
{
    // Gathers one raw text per case. Two cases with the same text would make the list shorter than
    // allCases once duplicates are removed.
    QStringList raws;
    for (E value : allCases<E>()) {
        // fromRawValue gives an optional, and an empty optional equals no value, so a raw text
        // that cannot be read back fails here as well as one that reads back as the wrong case.
        EXPECT_EQ(fromRawValue<E>(rawValue(value)), value) << rawValue(value).toStdString();
        EXPECT_FALSE(displayName(value).isEmpty());
        raws << rawValue(value);
    }
    raws.removeDuplicates();
    EXPECT_EQ(raws.size(), allCases<E>().size());
}

} // namespace

TEST(LibraryEnums, RawValuesRoundTripAndCasesAreInDeclarationOrder)
{
    expectRawValuesRoundTrip<FeedLanguage>();
    expectRawValuesRoundTrip<ImportFormat>();
    expectRawValuesRoundTrip<ImportSource>();
    expectRawValuesRoundTrip<PreferredPodcastApp>();
    expectRawValuesRoundTrip<YouTubeResolution>();

    // Joins raw text and display name of each language in the order allCases gives them, so one
    // comparison pins the texts, the names and the order together.
    QStringList languages;
    for (FeedLanguage language : allCases<FeedLanguage>()) {
        languages << rawValue(language) + QLatin1Char('=') + displayName(language);
    }
    EXPECT_EQ(languages.join(QLatin1Char(' ')),
              QStringLiteral("yue-CN=Cantonese zh-CN=Chinese en-US=English fr-FR=French de-DE=German "
                             "it-IT=Italian ja-JP=Japanese ko-KR=Korean pt-BR=Portuguese es-ES=Spanish other=Other"));
    EXPECT_EQ(allCases<YouTubeResolution>(),
              (QList<YouTubeResolution>{YouTubeResolution::best, YouTubeResolution::p1080, YouTubeResolution::p720,
                                        YouTubeResolution::p480}));
    EXPECT_EQ(displayName(YouTubeResolution::p720), QStringLiteral("720p (default)"));
    EXPECT_EQ(heightLimit(YouTubeResolution::p1080), 1080);
    // No limit is an empty optional, not 0, so a caller has to test for a value before using the
    // height.
    EXPECT_FALSE(heightLimit(YouTubeResolution::best).has_value());
    EXPECT_EQ(displayName(SourceKind::localFile), QStringLiteral("Local File"));
    EXPECT_EQ(displayName(PreferredPodcastApp::pocketCasts), QStringLiteral("Pocket Casts"));
}

TEST(LibraryEnums, UnknownRawTextsGiveNone)
{
    EXPECT_EQ(fromRawValue<SourceKind>(QStringLiteral("youtube")), SourceKind::youtube);
    EXPECT_EQ(fromRawValue<SourceKind>(QStringLiteral("localFile")), SourceKind::localFile);
    // Reading is exact: a different letter case, a leading space, an underscore for the capital
    // letter or a part of the name gives none, and so does the empty text.
    for (const char* text : {"YouTube", "", " rss", "local_file", "file"}) {
        EXPECT_FALSE(fromRawValue<SourceKind>(QString::fromUtf8(text)).has_value()) << text;
    }
    EXPECT_FALSE(fromRawValue<FeedLanguage>(QStringLiteral("en-us")).has_value());
    EXPECT_FALSE(fromRawValue<ImportFormat>(QStringLiteral("Audio")).has_value());
    EXPECT_FALSE(fromRawValue<YouTubeResolution>(QStringLiteral("720p")).has_value());
}

TEST(FeedLanguage, FromLanguageCodeMatchesExactlyThenByLanguage)
{
    // Tags are matched whatever their letter case or surrounding white space, with '-' or '_'
    // between the parts. A tag that is no raw value falls back to its first part: zh-Hant-TW is
    // decided by zh, and yue-HK by yue. That part has to match whole, so neither "e" nor "english"
    // counts as en. No tag, an empty one and an unknown one all give other.
    const struct {
        std::optional<QString> tag;
        FeedLanguage expected;
    } cases[] = {
        {QStringLiteral("en-US"), FeedLanguage::english},
        {QStringLiteral("en-GB"), FeedLanguage::english},
        {QStringLiteral("en"), FeedLanguage::english},
        {QStringLiteral("  en \n"), FeedLanguage::english},
        {QStringLiteral("EN-gb"), FeedLanguage::english},
        {QStringLiteral("en_AU"), FeedLanguage::english},
        {QStringLiteral("pt-PT"), FeedLanguage::portuguese},
        {QStringLiteral("zh-TW"), FeedLanguage::chinese},
        {QStringLiteral("zh-Hant-TW"), FeedLanguage::chinese},
        {QStringLiteral("yue"), FeedLanguage::cantonese},
        {QStringLiteral("yue-HK"), FeedLanguage::cantonese},
        {QStringLiteral("de-DE"), FeedLanguage::german},
        {QStringLiteral("xx"), FeedLanguage::other},
        {QStringLiteral("english"), FeedLanguage::other},
        {QStringLiteral("e"), FeedLanguage::other},
        {QStringLiteral("en+US"), FeedLanguage::other},
        {QString(), FeedLanguage::other},
        {QStringLiteral("  \n"), FeedLanguage::other},
        {QStringLiteral("other"), FeedLanguage::other},
        {std::nullopt, FeedLanguage::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(feedLanguageFromLanguageCode(c.tag), c.expected) << c.tag.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(PreferredPodcastApp, BuildsSubscribeLinks)
{
    // This address has the parts a link could lose: a port, a path, an escaped space and two query
    // parameters.
    const QUrl http(QStringLiteral("http://studio.local:8976/my-show.xml?token=a%20b&x=1"));
    const auto apple = subscribeURL(PreferredPodcastApp::applePodcasts, http);
    ASSERT_TRUE(apple.has_value());
    EXPECT_EQ(apple->toString(QUrl::FullyEncoded).toStdString(), "podcast://studio.local:8976/my-show.xml?token=a%20b&x=1");

    const auto pocketCasts = subscribeURL(PreferredPodcastApp::pocketCasts, http);
    ASSERT_TRUE(pocketCasts.has_value());
    EXPECT_EQ(pocketCasts->toString(QUrl::FullyEncoded).toStdString(),
              "pktc://subscribe/studio.local:8976/my-show.xml?token=a%20b&x=1");

    const auto overcast = subscribeURL(PreferredPodcastApp::overcast, http);
    ASSERT_TRUE(overcast.has_value());
    const QString overcastText = overcast->toString(QUrl::FullyEncoded);
    // Here the feed's address is itself the value of a query parameter, so its reserved characters
    // are escaped: ':' becomes %3A, '&' becomes %26, and the '%' of the existing %20 becomes %25,
    // giving %2520. Decoding once returns the address with its own %20 intact; a bare '&' would
    // cut it off before x=1.
    EXPECT_EQ(overcastText.toStdString(), "overcast://x-callback-url/add?url=http%3A%2F%2Fstudio.local%3A8976%2F"
                                          "my-show.xml%3Ftoken%3Da%2520b%26x%3D1");
    // The 4 skips the length of "url=", leaving just the escaped address.
    const QString afterUrl = overcastText.mid(overcastText.indexOf(QStringLiteral("url=")) + 4);
    EXPECT_FALSE(afterUrl.contains(QLatin1Char(':')) || afterUrl.contains(QLatin1Char('/')));

    const auto castro = subscribeURL(PreferredPodcastApp::castro, QUrl(QStringLiteral("https://feeds.example.com/a")));
    ASSERT_TRUE(castro.has_value());
    EXPECT_EQ(castro->toString(QUrl::FullyEncoded).toStdString(), "castro://subscribe/feeds.example.com/a");

    // With no known app there is no scheme to build a link from, so the result is empty.
    EXPECT_FALSE(subscribeURL(PreferredPodcastApp::other, http).has_value());
}
