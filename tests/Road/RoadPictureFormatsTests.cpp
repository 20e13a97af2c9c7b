// Artwork as publishers give it, in every form a podcast's picture comes in: a PNG with
// transparency, a progressive JPEG, a CMYK JPEG as print tools save it, a WebP, a single pixel, and
// a JPEG cut off in its header. Subscribed from the import bar as a person does: the feed's header
// shows what decodes over the whole of its place for it, however few pixels it has, the library
// keeps it as a JPEG of the same colours, and the served feed sends a podcast app to the
// publisher's own picture; what does not decode leaves the feed without artwork.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "support/MediaFixtures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

using namespace Wavelore;
using RoadFixture::RoadTest;
using Server = TestSupport::FakeHttpServer;

namespace {

const QColor kRed(0xd0, 0x20, 0x20);

QByteArray written(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage filled(QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

} // namespace

class RoadPictureFormats : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        shows.setHandler([this](const Server::Request& request) {
            const QString path = request.url().path();
            if (path.endsWith(QLatin1String(".xml"))) {
                const QString name = path.mid(1).chopped(4);
                return Server::text(200, QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>%2</title><description>Artwork in its own form</description>
<itunes:image href="%1/%2/cover"/>
<item><guid>%2-1</guid><title>The First One</title><pubDate>Tue, 02 Jan 2024 08:00:00 GMT</pubDate>
<enclosure url="%1/%2/one.mp3" type="audio/mpeg" length="1000"/></item>
</channel></rss>)")
                                             .arg(shows.baseUrl(), name)
                                             .toUtf8(),
                                    "application/rss+xml");
            }
            if (path.endsWith(QLatin1String("/cover"))) {
                const auto picture = artwork.constFind(path.section(QLatin1Char('/'), 1, 1));
                return Server::text(200, picture == artwork.cend() ? QByteArray() : picture->first, picture->second);
            }
            return Server::text(200, TestSupport::readFile(RoadFixture::toneMp3(2)), "audio/mpeg");
        });
    }

    PodcastFeed* subscribeFromTheImportBar(const QString& name)
    {
        ImportBar& bar = searchDirectory(shows.baseUrl() + QLatin1Char('/') + name + QStringLiteral(".xml"));
        QTest::keyClick(&bar.searchField(), Qt::Key_Return);
        EXPECT_TRUE(runUntil([&] {
            PodcastFeed* feed = feedTitled(name);
            return feed && !feed->episodes().empty() && jobsSettled() && processingIdle(feed->episodes().front()->id());
        }));
        TestSupport::await(app().feedWritesFinished());
        settle();
        return feedTitled(name);
    }

    // The artwork the served feed names, fetched as a podcast app fetches it (the publisher's own,
    // where the feed has no artwork of the person's); empty when it names none.
    QByteArray servedArtwork(const PodcastFeed& feed)
    {
        const QByteArray document = servedFeed(feed);
        QXmlStreamReader xml(document);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.qualifiedName() == QLatin1String("itunes:image")) {
                const QUrl url(xml.attributes().value(QLatin1String("href")).toString());
                const auto curl = ImportFixture::runWhileServing(
                    QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                             url.toString(QUrl::FullyEncoded)});
                EXPECT_EQ(curl.exitCode, 0) << curl.standardError.toStdString();
                return curl.standardOutput;
            }
        }
        return {};
    }

    Server shows;
    // Each show's artwork: its bytes and the type it is served as.
    QHash<QString, std::pair<QByteArray, QByteArray>> artwork;
};

TEST_F(RoadPictureFormats, ArtworkInEveryFormFillsTheHeaderIsKeptInItsColoursAndServedAsThePublisherGaveIt)
{
    const QString webp = scratch.filePath(QStringLiteral("cover.webp"));
    const auto madeWebp = TestSupport::runProcess(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("color=c=0xd02020:s=48x48"), QStringLiteral("-frames:v"),
                                   QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libwebp"), webp});
    ASSERT_EQ(madeWebp.exitCode, 0) << madeWebp.standardError.toStdString();
    const QByteArray jpeg = written(filled({64, 64}, kRed), "jpeg");
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray type;
        std::optional<QColor> colour; // none: no artwork
    };
    const QList<Case> cases = {
        {"Transparent", TestSupport::pngOfColour({40, 40}, QColor(0xd0, 0x20, 0x20, 0)), "image/png", QColor(Qt::white)},
        {"Progressive", written(filled({64, 64}, kRed), "jpeg", true), "image/jpeg", kRed},
        {"Print", TestSupport::readFile(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/pictures/cmyk-red.jpg")),
         "image/jpeg", kRed},
        {"Web", TestSupport::readFile(webp), "image/webp", kRed},
        {"Pixel", TestSupport::pngOfColour({1, 1}, kRed), "image/png", kRed},
        {"Broken", jpeg.left(40), "image/jpeg", std::nullopt},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    FeedHeader& header = mainWindow()->feedDetail().header();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        artwork.insert(QString::fromUtf8(c.name), {c.bytes, c.type});
        PodcastFeed* feed = subscribeFromTheImportBar(QString::fromUtf8(c.name));
        ASSERT_NE(feed, nullptr);
        app().setSelectedFeedID(feed->id());
        settle();
        if (!c.colour) {
            EXPECT_FALSE(feed->artworkFileName());
            EXPECT_TRUE(runUntil([&] { return !header.artworkButton().property("symbol").toString().isEmpty(); }));
            continue;
        }
        ASSERT_TRUE(feed->artworkFileName());
        EXPECT_TRUE(runUntil([&] { return header.artworkButton().property("symbol").toString().isEmpty(); }))
            << "the header shows no picture";
        const std::optional<QUrl> stored = app().feedArtworkURL(*feed);
        ASSERT_TRUE(stored);
        const QByteArray storedBytes = TestSupport::readFile(stored->toLocalFile());
        const QImage kept = QImage::fromData(storedBytes);
        ASSERT_FALSE(kept.isNull());
        const QColor middle = kept.pixelColor(kept.width() / 2, kept.height() / 2);
        EXPECT_TRUE(near(middle, *c.colour)) << middle.name().toStdString();
        EXPECT_EQ(servedArtwork(*feed), c.bytes);
        // Drawn over the whole of the header's picture, as the sidebar and the rows draw it, however
        // few pixels it has: near the corner of the button's picture as in its middle.
        const QImage drawn = header.artworkButton().grab().toImage();
        const QColor corner = drawn.pixelColor(drawn.width() / 8, drawn.height() / 8);
        const QColor drawnMiddle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        EXPECT_TRUE(near(drawnMiddle, *c.colour)) << drawnMiddle.name().toStdString();
        EXPECT_TRUE(near(corner, *c.colour)) << corner.name().toStdString();
    }
}
