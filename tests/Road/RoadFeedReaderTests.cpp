// What podcast apps read of a feed a person keeps: the description they wrote, shown as written,
// and a podcast GUID that stays the same when online hosting is set up later.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextEdit>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

QString podcastGuidOf(const QByteArray& document)
{
    static const QRegularExpression guid(QStringLiteral("<podcast:guid>([^<]*)</podcast:guid>"));
    return guid.match(QString::fromUtf8(document)).captured(1);
}

} // namespace

class RoadFeedReaders : public RoadTest {};

// The person imports a file, sets up online hosting and writes the episode's description in
// the episode editor: feedparser and podcastparser show that text as written, line breaks
// included, and the served feed keeps the GUID it was first published with.
TEST_F(RoadFeedReaders, APersonsDescriptionReadsAsWrittenAndTheGuidOutlivesHostingSetUp)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    ASSERT_NE(mainWindow(), nullptr);
    importThroughFileChooser({RoadFixture::toneMp3(2)});
    ASSERT_EQ(episodes().size(), 1u);
    const QUuid id = episodes().front()->id();
    ASSERT_TRUE(runUntil([&] {
        const Episode* episode = context().object<Episode>(id);
        // Its processing ran to its end, so nothing else writes the episode meanwhile.
        return episode && !episode->isHiddenFromRSS() && program->processor().hasFinishedActivities()
            && !program->processor().hasActiveProcessing();
    }));
    PodcastFeed* feed = context().object<Episode>(id)->feed();
    ASSERT_NE(feed, nullptr);
    const QString firstGuid = podcastGuidOf(servedFeed(*feed));
    ASSERT_EQ(firstGuid.size(), 36);

    settings.setString(OnlineHostingClient::baseURLSettingKey(), QStringLiteral("https://feeds.example.org"));
    const QString text = QStringLiteral("00:15 <Part> \"two\"\nVideo only <i>item</i>\n\nRock & Roll");
    EpisodeEditorView* editor = openEpisodeEditor(mainWindow(), app(), id);
    ASSERT_NE(editor, nullptr);
    editor->descriptionEditor().setPlainText(text);
    editor->save();
    ASSERT_EQ(context().object<Episode>(id)->episodeDescription(), text);

    const QByteArray served = servedFeed(*feed);
    EXPECT_EQ(podcastGuidOf(served), firstGuid) << "a podcast app following the GUID sees the same podcast";
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("served.xml"));
    TestSupport::writeFile(path, served);
    const QJsonArray shown = TestSupport::feedReadersShow(path);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][QStringLiteral("feedparser")].toString(), text);
    EXPECT_EQ(shown[0][QStringLiteral("podcastparser")].toString(), text);
    const TestSupport::ProcessResult lint = TestSupport::runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.toStdString();
}
