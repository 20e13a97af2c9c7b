// Text the downloader hands over as the video site gave it, cut between the two halves of a
// character written in UTF-16: the video is imported all the same, each lone half read as the
// replacement character, and what the program stores, names and serves from it is text.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>


using namespace Wavelore;
using RoadFixture::RoadTest;

// The downloader prints JSON as Python writes it: every character beyond ASCII as an escape, a
// character beyond the BMP as its two halves, and a half on its own where the site cut a title
// or a description between them.
TEST_F(RoadTest, AVideoWhoseTextsHoldHalvesOfCharactersIsImportedWithEachLoneHalfReplacedAndServedWellFormed)
{
    QString printed = QString::fromUtf8(QJsonDocument(videoMetadata(QStringLiteral("TITLE"))).toJson());
    printed.replace(QStringLiteral("\"TITLE\""), QStringLiteral(R"("Roses \ud83c and \udf39 tulips \ud83c\udf39")"))
        .replace(QStringLiteral("\"About the test\""), QStringLiteral(R"("About the roses \\ud83c \ud83c")"));
    const QJsonObject scenario{
        {QStringLiteral("stdout"), QJsonArray{printed}},
        {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), ImportFixture::sineM4a()},
                                                        {QStringLiteral("ext"), QStringLiteral("m4a")}}}}};
    TestSupport::writeFile(scenarioPath, QJsonDocument(scenario).toJson());
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);

    const std::optional<QUuid> id =
        pasteForOneEpisode(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"),
                           [&](const QUuid&) { return jobsSettled() && app().pendingImports() == 0; });
    ASSERT_TRUE(id.has_value()) << app().importError().value_or(QString()).toStdString();
    const Episode* episode = context().object<Episode>(*id);
    ASSERT_NE(episode, nullptr);
    const QString title = QStringLiteral("Roses \uFFFD and \uFFFD tulips \U0001F339");
    EXPECT_EQ(episode->title().toStdString(), title.toStdString());
    // An escaped backslash before "ud83c" is a backslash, not a half.
    EXPECT_EQ(episode->episodeDescription().toStdString(), "About the roses \\ud83c \uFFFD");
    const std::optional<QUrl> media = app().mediaURL(*episode, MediaKind::audio);
    ASSERT_TRUE(media.has_value());
    EXPECT_EQ(QFileInfo(media->toLocalFile()).completeBaseName().toStdString(), title.toStdString());

    QTemporaryDir folder;
    const QString served = folder.filePath(QStringLiteral("served.xml"));
    TestSupport::writeFile(served, servedFeedOnce(*episode->feed(), listsAnItem));
    const TestSupport::ProcessResult lint =
        TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), served});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
    const TestSupport::ProcessResult read =
        TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, podcastparser
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://127.0.0.1/feed.xml', f)
sys.stdout.buffer.write(p['episodes'][0]['title'].encode('utf-8'))
)"),
                                                         served});
    ASSERT_EQ(read.exitCode, 0) << read.standardError.toStdString();
    EXPECT_EQ(read.standardOutput.toStdString(), title.toStdString());
}

// The downloader prints a title and a channel name holding control characters (NUL, a start of
// heading, an escape, a bell), as sites pass on what uploaders paste, with chapter lines in the
// description holding them too; a broken downloader prints bytes that are no UTF-8 inside a title.
// Each video is imported: its title and its feed's are the one line a title field shows (each
// control a space, a byte no text holds the replacement character), its file is named after it,
// the served feed gives podcastparser the same titles, and the recording's chapters are tagged as
// one line each, as mutagen reads them.
TEST_F(RoadTest, AVideoWhoseTitleHoldsControlsOrBytesNoTextHoldsIsImportedNamedAndServedUnderItsTitleAsOneLine)
{
    const QString media = TestSupport::fixtureMedia(QStringLiteral("import-sine-40.m4a"),
                                                    {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                     QStringLiteral("sine=frequency=440:sample_rate=44100:duration=40"),
                                                     QStringLiteral("-c:a"), QStringLiteral("aac")});
    // The downloader's JSON, compact, with the title, description and channel written as given.
    const auto printed = [&](const QString& videoID, const QString& titleJSON, const QString& descriptionJSON,
                             const QString& channelJSON = QStringLiteral("\"Test Channel\"")) {
        QString json = QString::fromUtf8(QJsonDocument(videoMetadata(QStringLiteral("TITLE"))).toJson(QJsonDocument::Compact));
        return json.replace(QStringLiteral("\"TITLE\""), titleJSON)
            .replace(QStringLiteral("\"About the test\""), descriptionJSON)
            .replace(QStringLiteral("\"Test Channel\""), channelJSON)
            .replace(QStringLiteral("abcdefghijk"), videoID);
    };
    struct Case {
        const char* name;
        QString videoID;
        QJsonArray printed;
        QString title;
        QStringList chapters;
        QString channel;
    };
    const QString brokenTitle = printed(QStringLiteral("bytesnotext"), QStringLiteral("\"Caf@ au lait @\""), QStringLiteral("\"Plain\""));
    const QList<Case> cases = {
        {"controls", QStringLiteral("controlsabc"),
         QJsonArray{printed(QStringLiteral("controlsabc"), QStringLiteral(R"("Roses\u0000and\u0001\u001bTulips\u0007")"),
                            QStringLiteral(R"("00:00 Intro \u05e9\u05dc\u05d5\u05dd\n00:12 Rose\u0301s \ud83c\udf39\n00:25 Ctl\u0000x\u0007y\u001bz")"),
                            QStringLiteral(R"("Garden\u0000Channel\u0007")"))},
         QStringLiteral("Roses and Tulips"),
         {QStringLiteral("Intro \u05e9\u05dc\u05d5\u05dd"), QStringLiteral("Rose\u0301s \U0001F339"), QStringLiteral("Ctl x y z")},
         QStringLiteral("Garden Channel")},
        {"bytes no text holds", QStringLiteral("bytesnotext"),
         QJsonArray{brokenTitle.section(QLatin1Char('@'), 0, 0), QJsonObject{{QStringLiteral("hex"), QStringLiteral("e9")}},
                    brokenTitle.section(QLatin1Char('@'), 1, 1), QJsonObject{{QStringLiteral("hex"), QStringLiteral("fffe")}},
                    brokenTitle.section(QLatin1Char('@'), 2)},
         QStringLiteral("Caf\uFFFD au lait \uFFFD\uFFFD"), {}, QStringLiteral("Test Channel")},
    };
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject scenario{{QStringLiteral("stdout"), c.printed},
                                   {QStringLiteral("copy"), QJsonArray{QJsonObject{{QStringLiteral("from"), media},
                                                                                   {QStringLiteral("ext"), QStringLiteral("m4a")}}}}};
        TestSupport::writeFile(scenarioPath, QJsonDocument(scenario).toJson());
        pasteLink(QStringLiteral("https://www.youtube.com/watch?v=") + c.videoID);
        const auto imported = [&]() -> const Episode* {
            for (const Episode* candidate : episodes()) {
                if (candidate->youtubeURL().value_or(candidate->sourceURL().value_or(QString())).contains(c.videoID)) {
                    return candidate;
                }
            }
            return nullptr;
        };
        ASSERT_TRUE(runUntil([&] {
            return imported() && jobsSettled() && app().pendingImports() == 0 && processingIdle(imported()->id());
        })) << app().importError().value_or(QString()).toStdString();
        const Episode* episode = imported();
        ASSERT_NE(episode, nullptr);
        EXPECT_EQ(episode->title().toStdString(), c.title.toStdString());
        EXPECT_EQ(episode->feed()->title().toStdString(), c.channel.toStdString());
        const std::optional<QUrl> audio = app().mediaURL(*episode, MediaKind::audio);
        ASSERT_TRUE(audio.has_value());
        EXPECT_EQ(QFileInfo(audio->toLocalFile()).fileName().toStdString(), (c.title + QStringLiteral(".mp3")).toStdString());
        QStringList tagged;
        for (const QJsonValue& chapter : RoadFixture::mutagenChapterArray(audio->toLocalFile())) {
            tagged.append(chapter[QStringLiteral("title")].toString());
        }
        EXPECT_EQ(tagged.join(u'|').toStdString(), c.chapters.join(u'|').toStdString());

        QTemporaryDir folder;
        const QString served = folder.filePath(QStringLiteral("served.xml"));
        TestSupport::writeFile(served, servedFeedOnce(*episode->feed(), listsAnItem));
        const TestSupport::ProcessResult read = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, podcastparser
with open(sys.argv[1], 'rb') as f:
    p = podcastparser.parse('http://127.0.0.1/feed.xml', f)
sys.stdout.buffer.write('|'.join([p['title']] + [e['title'] for e in p['episodes']]).encode('utf-8'))
)"), served});
        ASSERT_EQ(read.exitCode, 0) << read.standardError.toStdString();
        const QStringList readTitles = QString::fromUtf8(read.standardOutput).split(u'|');
        EXPECT_EQ(readTitles.value(0).toStdString(), c.channel.toStdString());
        EXPECT_TRUE(readTitles.contains(c.title)) << read.standardOutput.toStdString();
    }
}
