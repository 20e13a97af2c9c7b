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
