// The road of a talk whose description names its chapters, fetched from the video site and cut on
// arrival by the segments the database knows: the served description names each chapter where
// the served file carries it, once, in the form the publisher wrote its line, and the served feed
// never offers the cut file with the uncut times.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// A word said by espeak-ng at a time of the talk.
struct Said {
    double at = 0;
    const char* word = "";
};

// One segment of the database: its category and stretch.
struct Segment {
    const char* category = "";
    double start = 0;
    double end = 0;
};

} // namespace

class RoadDescriptionLines : public RoadTest {
protected:
    // A minute of talk: espeak-ng says each word at its time, silence between, encoded by lame.
    QString talk(const std::vector<Said>& words)
    {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-y")};
        QStringList delayed;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const QString wav = work.filePath(QStringLiteral("word-%1.wav").arg(i));
            const auto spoken = TestSupport::runProcess(QStringLiteral("espeak-ng"),
                                                        {QStringLiteral("-w"), wav, QString::fromUtf8(words[i].word)});
            EXPECT_EQ(spoken.exitCode, 0) << spoken.standardError.toStdString();
            arguments << QStringLiteral("-i") << wav;
            delayed.append(QStringLiteral("[%1:a]aresample=44100,adelay=%2:all=1[w%1]")
                               .arg(i)
                               .arg(std::llround(words[i].at * 1000)));
        }
        QString mix = delayed.join(QLatin1Char(';')) + QLatin1Char(';');
        for (std::size_t i = 0; i < words.size(); ++i) {
            mix += QStringLiteral("[w%1]").arg(i);
        }
        mix += QStringLiteral("amix=inputs=%1:normalize=0,apad,atrim=end=60[talk]").arg(words.size());
        const QString wav = work.filePath(QStringLiteral("talk.wav"));
        arguments << QStringLiteral("-filter_complex") << mix << QStringLiteral("-map") << QStringLiteral("[talk]")
                  << QStringLiteral("-ac") << QStringLiteral("1") << wav;
        const auto mixed = TestSupport::runProcess(QStringLiteral("ffmpeg"), arguments);
        EXPECT_EQ(mixed.exitCode, 0) << mixed.standardError.toStdString();
        const QString mp3 = work.filePath(QStringLiteral("talk.mp3"));
        const auto encoded = TestSupport::runProcess(
            QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("64"), wav, mp3});
        EXPECT_EQ(encoded.exitCode, 0) << encoded.standardError.toStdString();
        return mp3;
    }

    // The video's page as the downloader reads it: this description, a minute long.
    QJsonObject pageOf(const QString& videoID, const QString& title, const QString& description) const
    {
        QJsonObject metadata = videoMetadata(title);
        metadata.insert(QStringLiteral("id"), videoID);
        metadata.insert(QStringLiteral("description"), description);
        metadata.insert(QStringLiteral("duration"), 60);
        return metadata;
    }

    // The downloader answers for each video with its own page and the talk; the segment database
    // knows each video's segments.
    void serveVideos(const QString& media, const std::vector<std::tuple<QString, QJsonObject, std::vector<Segment>>>& videos)
    {
        QJsonArray when;
        for (const auto& [videoID, page, segments] : videos) {
            when.append(QJsonObject{
                {QStringLiteral("arg"), videoID},
                {QStringLiteral("stdout"), QJsonArray{QString::fromUtf8(QJsonDocument(page).toJson())}},
                {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), media},
                                                                {QStringLiteral("ext"), QStringLiteral("mp3")}}}}});
            std::vector<std::tuple<const char*, const char*, double, double>> answer;
            for (const Segment& segment : segments) {
                answer.emplace_back("segment", segment.category, segment.start, segment.end);
            }
            answers.insert(videoID, RoadFixture::databaseAnswer(answer));
        }
        setScenario(std::get<1>(videos.front()), media, QStringLiteral("mp3"), QJsonObject{{QStringLiteral("when"), when}});
        sponsorBlock.setHandler([this](const TestSupport::FakeHttpServer::Request& request) {
            const QString videoID = QUrlQuery(request.url()).queryItemValue(QStringLiteral("videoID"));
            return answers.contains(videoID)
                       ? TestSupport::FakeHttpServer::text(200, answers.value(videoID), "application/json")
                       : TestSupport::FakeHttpServer::text(404, "Not Found");
        });
        preferences.setHasCompletedOnboarding(true);
        preferences.setDefaultImportFormat(ImportFormat::audio);
    }

    static QString watchLink(const QString& videoID)
    {
        return QStringLiteral("https://www.youtube.com/watch?v=%1").arg(videoID);
    }

    // True once that many episodes are in, their downloads done and their processing over.
    bool arrivedAndProcessed(std::size_t count)
    {
        const auto arrived = episodes();
        if (arrived.size() != count || !jobsSettled()) {
            return false;
        }
        return std::all_of(arrived.begin(), arrived.end(),
                           [this](const Episode* episode) { return processingIdle(episode->id()); });
    }

    // Each served item's description as feedparser shows it, and its enclosure's length.
    QList<std::pair<QString, qint64>> servedAsFeedparserShowsIt(const PodcastFeed& feed)
    {
        const QString document = work.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(document, servedFeed(feed));
        const QList<RoadFixture::ServedItem> items = servedItems(TestSupport::readFile(document));
        const QJsonArray shown = TestSupport::feedReadersShow(document);
        EXPECT_EQ(shown.size(), items.size());
        QList<std::pair<QString, qint64>> served;
        for (qsizetype i = 0; i < std::min<qsizetype>(items.size(), shown.size()); ++i) {
            served.append({shown[i][QStringLiteral("feedparser")].toString(), items[i].enclosureLength});
        }
        return served;
    }

    // The served MP3's chapters as mutagen reads them: title → start in milliseconds.
    QMap<QString, qint64> taggedStarts(const Episode& episode)
    {
        QMap<QString, qint64> starts;
        for (const QJsonValue& chapter :
             RoadFixture::mutagenChapterArray(app().mediaURL(episode, MediaKind::audio)->toLocalFile())) {
            starts.insert(chapter[QStringLiteral("title")].toString(), chapter[QStringLiteral("start")].toInteger());
        }
        return starts;
    }

    QTemporaryDir work;
    QHash<QString, QByteArray> answers;
};

// A description's line as the publisher wrote it, with "%1" where its time stands and the way it
// writes a time; its title, or none for a line of prose.
struct WrittenLine {
    const char* form;
    const char* title;
    int firstGroupWidth = 2;
    bool hours = false;

    // The line with the time in its own form.
    QString at(qint64 milliseconds) const
    {
        const qint64 seconds = milliseconds / 1000;
        const QLatin1Char zero('0');
        const QString time = hours ? QStringLiteral("%1:%2:%3")
                                         .arg(seconds / 3600, firstGroupWidth, 10, zero)
                                         .arg(seconds % 3600 / 60, 2, 10, zero)
                                         .arg(seconds % 60, 2, 10, zero)
                                   : QStringLiteral("%1:%2")
                                         .arg(seconds / 60, firstGroupWidth, 10, zero)
                                         .arg(seconds % 60, 2, 10, zero);
        return QString::fromUtf8(form).arg(time);
    }
};

struct DescribedCut {
    const char* name;
    std::vector<WrittenLine> lines;
    std::vector<double> writtenStarts; // of the lines with a title, in order
    std::vector<Segment> segments;
    // What the served description says, where it does not hang on how short a chapter may be.
    const char* served;
};

// Six lines, every form the chapter list reads a line in.
const std::vector<WrittenLine> kSixForms{{"%1 Intro", "Intro", 1},
                                         {"%1 - Roses part", "Roses part", 2, true},
                                         {"%1 | Like part", "Like part", 1},
                                         {"[%1] Tulips part", "Tulips part", 1},
                                         {"(%1) Shop part", "Shop part", 1},
                                         {"%1 \u2013 Compost part", "Compost part", 1}};

void PrintTo(const DescribedCut& c, std::ostream* out)
{
    *out << c.name;
}

class RoadDescriptionLinesCut : public RoadDescriptionLines, public ::testing::WithParamInterface<DescribedCut> {};

// Descriptions with chapter lines, cut on arrival or not. The served file's tag (read by mutagen) is
// what the served description must say: every line the chapter list took names where its chapter
// is in the file, once, written as its line was (brackets, separators, the time's own form); a
// line whose chapter the file does not carry goes; prose stays.
TEST_P(RoadDescriptionLinesCut, TheServedDescriptionNamesEachChapterOnceWhereTheFileHasIt)
{
    const DescribedCut& c = GetParam();
    QStringList written;
    std::vector<Said> words;
    std::size_t titled = 0;
    for (const WrittenLine& line : c.lines) {
        written.append(line.title ? line.at(std::llround(c.writtenStarts[titled] * 1000)) : QString::fromUtf8(line.form));
        if (line.title) {
            words.push_back({c.writtenStarts[titled++] + 0.5, line.title});
        }
    }
    const QString description = written.join(QLatin1Char('\n'));
    serveVideos(talk(words), {{QStringLiteral("talkvideo01"), pageOf(QStringLiteral("talkvideo01"),
                                                                     QStringLiteral("Garden Talk"), description),
                               c.segments}});
    startProgram();
    pasteLink(watchLink(QStringLiteral("talkvideo01")));
    ASSERT_TRUE(runUntil([&] { return arrivedAndProcessed(1); }));
    const Episode* episode = episodes().front();
    ASSERT_EQ(episode->episodeDescription(), description);
    ASSERT_EQ(episode->chapterList().removal.isEmpty(), c.segments.empty());

    const QMap<QString, qint64> tagged = taggedStarts(*episode);
    QStringList expected;
    for (const WrittenLine& line : c.lines) {
        if (!line.title) {
            expected.append(QString::fromUtf8(line.form));
        } else if (tagged.contains(QString::fromUtf8(line.title))) {
            expected.append(line.at(tagged.value(QString::fromUtf8(line.title))));
        }
    }
    TestSupport::await(app().feedWritesFinished());
    const QList<std::pair<QString, qint64>> served = servedAsFeedparserShowsIt(*episode->feed());
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served.front().first.toStdString(), expected.join(QLatin1Char('\n')).toStdString())
        << "the file carries: " << QStringList(tagged.keys()).join(QStringLiteral(", ")).toStdString();
    if (c.served) {
        EXPECT_EQ(served.front().first.toStdString(), c.served);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PublishersLines, RoadDescriptionLinesCut,
    ::testing::Values(
        DescribedCut{"BracketedOnlyWithASponsorCut",
                     {{"Bracketed only.", nullptr},
                      {"[%1] Welcome", "Welcome"},
                      {"[%1] Roses", "Roses"},
                      {"[%1] Tulips", "Tulips"},
                      {"[%1] Compost", "Compost"}},
                     {0, 20, 40, 50},
                     {{"sponsor", 10, 20}},
                     "Bracketed only.\n[00:00] Welcome\n[00:10] Roses\n[00:30] Tulips\n[00:40] Compost"},
        DescribedCut{"MixedFormsWithACut",
                     kSixForms,
                     {0, 15, 25, 40, 45, 50},
                     {{"sponsor", 10, 15}},
                     nullptr},
        DescribedCut{"MixedFormsWithoutACut",
                     kSixForms,
                     {0, 15, 25, 40, 45, 50},
                     {},
                     nullptr}),
    [](const ::testing::TestParamInfo<DescribedCut>& info) { return std::string(info.param.name); });

// Three videos arrive one after the other, each cut twice on arrival, while a podcast app reads
// the served feed over and over (and every document the program writes is read as it lands): no
// document ever offers a cut file, known by its shorter enclosure, with the description's uncut
// chapter times.
TEST_F(RoadDescriptionLines, TheServedFeedNeverOffersACutFileWithTheUncutChapterTimes)
{
    const QString description = QStringLiteral("A garden talk.\n00:00 Welcome\n00:20 Roses\n00:40 Tulips\n00:50 Compost");
    const QString media = talk({{0.5, "welcome"}, {20.5, "roses"}, {40.5, "tulips"}, {50.5, "compost"}});
    const QStringList videoIDs{QStringLiteral("gardenvid01"), QStringLiteral("gardenvid02"),
                               QStringLiteral("gardenvid03")};
    std::vector<std::tuple<QString, QJsonObject, std::vector<Segment>>> videos;
    for (const QString& videoID : videoIDs) {
        videos.emplace_back(videoID, pageOf(videoID, QStringLiteral("Garden %1").arg(videoID.right(1)), description),
                            std::vector<Segment>{{"sponsor", 10, 15}, {"sponsor", 25, 30}});
    }
    serveVideos(media, videos);
    startProgram();

    // Every look at the served feed: each item's title, enclosure length and description.
    struct Look {
        QString title;
        qint64 length = 0;
        QString description;
    };
    QList<Look> looks;
    const auto take = [&looks](const QByteArray& document) {
        for (const RoadFixture::ServedItem& item : servedItems(document)) {
            looks.append({item.title, item.enclosureLength, item.description});
        }
    };
    QFileSystemWatcher written;
    written.addPath(storage.rootDirectory());
    QObject::connect(&written, &QFileSystemWatcher::directoryChanged, &written, [&] {
        for (const Episode* episode : episodes()) {
            if (const PodcastFeed* feed = episode->feed()) {
                QFile document(QDir(storage.rootDirectory()).filePath(feed->feedFileName()));
                if (document.open(QIODevice::ReadOnly)) {
                    take(document.readAll());
                }
                return;
            }
        }
    });
    for (const QString& videoID : videoIDs) {
        pasteLink(watchLink(videoID));
        settle();
    }
    const auto pollServed = [&] {
        for (const Episode* episode : episodes()) {
            if (const PodcastFeed* feed = episode->feed()) {
                if (!app().server().isRunning()) {
                    app().server().start();
                }
                const QString url = QStringLiteral("http://127.0.0.1:%1%2")
                                        .arg(app().server().port())
                                        .arg(app().localFeedURL(*feed).path(QUrl::FullyEncoded));
                const TestSupport::ProcessResult read = ImportFixture::runWhileServing(
                    QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60"), url});
                take(read.standardOutput);
                return;
            }
        }
    };
    ASSERT_TRUE(ImportFixture::spinUntil(
        [&] {
            pollServed();
            return arrivedAndProcessed(3);
        },
        300000));
    TestSupport::await(app().feedWritesFinished());
    pollServed();

    // The uncut files are kept beside the cut ones: a file at least a twelfth shorter (the cuts
    // take a sixth of the talk) is a cut file.
    QHash<QString, qint64> uncutLength;
    for (const Episode* episode : episodes()) {
        const QString audio = app().mediaURL(*episode, MediaKind::audio)->toLocalFile();
        const QString kept = QFileInfo(audio).path() + QLatin1Char('/') + QFileInfo(audio).completeBaseName() +
                             QStringLiteral(".original.") + QFileInfo(audio).suffix();
        ASSERT_TRUE(QFileInfo::exists(kept)) << "cut on arrival: " << episode->title().toStdString();
        uncutLength.insert(episode->title(), QFileInfo(kept).size());
    }
    int cutOffered = 0;
    for (const Look& look : std::as_const(looks)) {
        const qint64 uncut = uncutLength.value(look.title);
        const bool cutFile = uncut > 0 && look.length < uncut - uncut / 12;
        const bool uncutTimes = look.description.contains(QStringLiteral("00:40 Tulips"));
        cutOffered += cutFile ? 1 : 0;
        EXPECT_FALSE(cutFile && uncutTimes)
            << look.title.toStdString() << ": the cut file (" << look.length << " bytes, uncut " << uncut
            << ") offered with\n"
            << look.description.toStdString();
        if (cutFile && !uncutTimes) {
            EXPECT_TRUE(look.description.contains(QStringLiteral("00:30 Tulips"))) << look.description.toStdString();
        }
    }
    EXPECT_GE(cutOffered, 3) << "the feed was read after the cuts";
}
