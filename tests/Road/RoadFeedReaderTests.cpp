// What podcast apps read of a feed a person keeps: the description they wrote, shown as written,
// a podcast GUID that stays the same when online hosting is set up later, and validators that
// never tell of a change in the future.
#include "RoadFixture.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimeZone>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

QString podcastGuidOf(const QByteArray& document)
{
    static const QRegularExpression guid(QStringLiteral("<podcast:guid>([^<]*)</podcast:guid>"));
    return guid.match(QString::fromUtf8(document)).captured(1);
}

// A header of an answer curl received with --include.
QString headerOf(const QByteArray& answer, const QString& name)
{
    for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.startsWith(name + QStringLiteral(": "), Qt::CaseInsensitive)) {
            return text.mid(name.size() + 2);
        }
    }
    return {};
}

QDateTime httpDate(const QString& text)
{
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    date.setTimeZone(QTimeZone::utc());
    return date;
}

} // namespace

class RoadFeedReaders : public RoadTest {
protected:
    // Starts the program, imports a tone through the file chooser and waits until its
    // processing ran to its end, so nothing else writes the episode meanwhile; its id.
    QUuid importAToneAndLetItsProcessingEnd()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        EXPECT_NE(mainWindow(), nullptr);
        importThroughFileChooser({RoadFixture::toneMp3(2)});
        EXPECT_EQ(episodes().size(), 1u);
        const QUuid id = episodes().empty() ? QUuid() : episodes().front()->id();
        EXPECT_TRUE(runUntil([&] {
            const Episode* episode = context().object<Episode>(id);
            return episode && !episode->isHiddenFromRSS() && program->processor().hasFinishedActivities() &&
                   !program->processor().hasActiveProcessing();
        }));
        return id;
    }
};

// The person imports a file, sets up online hosting and writes the episode's description in
// the episode editor: feedparser and podcastparser show that text as written, line breaks
// included, and the served feed keeps the GUID it was first published with.
TEST_F(RoadFeedReaders, APersonsDescriptionReadsAsWrittenAndTheGuidOutlivesHostingSetUp)
{
    const QUuid id = importAToneAndLetItsProcessingEnd();
    ASSERT_FALSE(HasFailure());
    PodcastFeed* feed = context().object<Episode>(id)->feed();
    ASSERT_NE(feed, nullptr);
    const QString firstGuid = podcastGuidOf(servedFeed(*feed));
    ASSERT_EQ(firstGuid.size(), 36);

    settings.setString(OnlineHostingClient::baseURLSettingKey(), QStringLiteral("https://feeds.example.org"));
    const QString text = QStringLiteral("00:15 <Part> \"two\"\nVideo only <i>item</i>\n\nRock & Roll");
    QPointer<EpisodeEditorView> editor = openEpisodeEditor(mainWindow(), app(), id);
    ASSERT_FALSE(editor.isNull());
    ASSERT_TRUE(runUntil([&] { return editor->model().isDescriptionLoaded(); }));
    editor->descriptionEditor().setPlainText(text);
    editor->save();
    ASSERT_TRUE(runUntil([&] { return editor.isNull(); }));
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

// The feed's document was left with a time far ahead of the clock (an earlier run under a
// clock set wrong). The served Last-Modified never lies after curl's answer, and the person's
// next edit brings the document back: a podcast app polling with what it was told before gets
// the edited feed, and what it is told now keeps answering 304.
TEST_F(RoadFeedReaders, AFeedDocumentAheadOfTheClockIsNeverToldAsChangedLaterAndComesBackWithAnEdit)
{
    const QUuid id = importAToneAndLetItsProcessingEnd();
    ASSERT_FALSE(HasFailure());
    PodcastFeed* feed = context().object<Episode>(id)->feed();
    ASSERT_NE(feed, nullptr);
    const QUuid feedID = feed->id();
    servedFeedOnce(*feed, listsAnItem);
    const QString document = QDir(storage.rootDirectory()).filePath(feed->feedFileName());
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2100, 1, 1), QTime(0, 0), QTimeZone::utc()),
                                     QFileDevice::FileModificationTime));
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1%2")
                                .arg(app().server().port())
                                .arg(app().localFeedURL(*feed).path(QUrl::FullyEncoded));
    // The answer as curl received it, and the time right after it.
    const auto fetch = [&](const QStringList& extra = {}) {
        const TestSupport::ProcessResult answer = ImportFixture::runWhileServing(
            QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--include"),
                                                QStringLiteral("--max-time"), QStringLiteral("60")} +
                                        extra + QStringList{address});
        EXPECT_EQ(answer.exitCode, 0) << answer.standardError.toStdString();
        return std::make_pair(answer.standardOutput, QDateTime::currentDateTimeUtc());
    };
    // Last-Modified is never after the answer's Date, nor Date after curl received the answer.
    const auto expectNotAfterTheAnswer = [](const QByteArray& answer, const QDateTime& received) {
        const QDateTime lastModified = httpDate(headerOf(answer, QStringLiteral("Last-Modified")));
        const QDateTime date = httpDate(headerOf(answer, QStringLiteral("Date")));
        ASSERT_TRUE(lastModified.isValid() && date.isValid()) << answer.toStdString();
        EXPECT_LE(lastModified, date);
        EXPECT_LE(date, received);
    };
    const auto [before, beforeAnswered] = fetch();
    expectNotAfterTheAnswer(before, beforeAnswered);

    // The person renames the feed in its editor.
    FeedEditorView* editor = openFeedEditor(mainWindow(), app(), feedID);
    ASSERT_NE(editor, nullptr);
    editor->titleField().selectAll();
    QTest::keyClicks(&editor->titleField(), QStringLiteral("Tones, Edited"));
    editor->confirmButton().click();
    ASSERT_EQ(context().object<PodcastFeed>(feedID)->title(), QStringLiteral("Tones, Edited"));
    TestSupport::await(app().feedWritesFinished());

    const auto [after, afterAnswered] = fetch();
    EXPECT_TRUE(after.contains("<title>Tones, Edited</title>"));
    expectNotAfterTheAnswer(after, afterAnswered);
    EXPECT_LE(QFileInfo(document).lastModified().toUTC(), afterAnswered.addMSecs(1001))
        << "the document's own time is back by the clock";
    for (const QString& told :
         {QStringLiteral("If-None-Match: ") + headerOf(before, QStringLiteral("ETag")),
          QStringLiteral("If-Modified-Since: ") + headerOf(before, QStringLiteral("Last-Modified"))}) {
        const QByteArray renewed = fetch({QStringLiteral("--header"), told}).first;
        EXPECT_TRUE(renewed.startsWith("HTTP/1.1 200 OK\r\n")) << told.toStdString();
        EXPECT_TRUE(renewed.contains("<title>Tones, Edited</title>")) << told.toStdString();
    }
    const QByteArray current =
        fetch({QStringLiteral("--header"), QStringLiteral("If-None-Match: ") + headerOf(after, QStringLiteral("ETag"))})
            .first;
    EXPECT_TRUE(current.startsWith("HTTP/1.1 304 Not Modified\r\n")) << current.toStdString();
}
