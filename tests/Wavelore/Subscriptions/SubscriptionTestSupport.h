#pragma once

#include "Wavelore/Subscriptions/RSSFeedParser.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace SubscriptionTests {

inline QString fixturePath(const QString& name)
{
    return TestSupport::sourceDir() + QStringLiteral("/tests/Wavelore/Subscriptions/fixtures/") + name;
}

// What feedparser and podcastparser read of the feed document at that path, fetched from that
// address (fixtures/judge_feed.py).
inline QJsonObject judgeFeedFile(const QString& path, const QString& url)
{
    const auto result =
        TestSupport::runProcess(TestSupport::python3(), {fixturePath(QStringLiteral("judge_feed.py")), path, url});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// The same for a document's bytes.
inline QJsonObject judgeFeed(const QByteArray& document, const QString& url)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("judged-feed.xml"));
    TestSupport::writeFile(path, document);
    return judgeFeedFile(path, url);
}

inline const QUrl& defaultFeedURL()
{
    static const QUrl url(QStringLiteral("https://feeds.example.com/show.xml"));
    return url;
}

inline Wavelore::RSSChannel parseFeed(const QByteArray& xml, const QUrl& source = defaultFeedURL())
{
    return Wavelore::RSSFeedParser().parse(xml, source);
}

// A feed document with the iTunes, atom, content and podcast prefixes declared.
inline QByteArray feedDocument(const QString& channelBody)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:atom="http://www.w3.org/2005/Atom"
 xmlns:podcast="https://podcastindex.org/namespace/1.0" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel><title>Show</title>%1</channel></rss>)")
        .arg(channelBody)
        .toUtf8();
}

// A feed with one item: an enclosure (unless the body brings its own) plus the body.
inline QByteArray itemDocument(const QString& itemBody, bool withEnclosure = true)
{
    const QString enclosure = withEnclosure
                                  ? QStringLiteral(R"(<enclosure url="https://cdn.example.com/a.mp3" type="audio/mpeg" length="10"/>)")
                                  : QString();
    return feedDocument(QStringLiteral("<item>%1%2</item>").arg(enclosure, itemBody));
}

} // namespace SubscriptionTests
