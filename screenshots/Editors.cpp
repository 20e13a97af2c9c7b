// The editor sheets: an episode from a local file, an episode from a podcast feed, one whose
// notes run long (while they load, with keys typed into their start, and once loaded), a new
// feed with a picked picture, and an existing feed without artwork.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"

#include "support/TestSupport.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"
#include "Wavelore/Views/Editors/FeedEditorViewModel.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

using namespace Wavelore;

namespace {

// Paints a diagonal two-colour gradient, 600 by 400 pixels, and writes it as a PNG to the given
// path. It hands the same path back, so the call can stand directly as the argument of
// setPendingArtwork below.
QString gradientPicture(const QString& path)
{
    QImage picture(600, 400, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 600, 400);
    gradient.setColorAt(0, QColor(0x35, 0x84, 0xe4));
    gradient.setColorAt(1, QColor(0x91, 0x41, 0xac));
    painter.fillRect(picture.rect(), gradient);
    // Painting ends before the image is read for saving, so the file holds the finished gradient.
    painter.end();
    picture.save(path, "PNG");
    return path;
}

} // namespace

// Fills one library with a feed and three episodes, saves it, then opens the sheets one after
// another over the same host window. Each is captured and rejected before the next one opens, so
// no two stand open together.
int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    {
        // The inner block ends the lives of the host window and then the library, in that order,
        // before the session's exit code is read.
        Wavelore::Library library(session.dataHome() + QStringLiteral("/Wavelore"));
        // One instant serves all the dates, so their distances stay exact: the local episode is
        // five days old and expires in 25. The dates themselves move with the day of the run.
        const QDateTime now = QDateTime::currentDateTimeUtc();

        auto feedMade = std::make_unique<PodcastFeed>();
        feedMade->setTitle(QStringLiteral("Conference Talks"));
        feedMade->setSlug(QStringLiteral("conference-talks"));
        feedMade->setAuthor(QStringLiteral("Interface Days"));
        feedMade->setItunesCategory(QStringLiteral("Technology"));
        feedMade->setFeedDescription(QStringLiteral("Talks from the autumn conference, one a week."));
        // The object has been handed over to the context here; from now on it is reached only
        // through the returned pointer.
        PodcastFeed* feed = library.context().insert(std::move(feedMade));

        auto localMade = std::make_unique<Episode>();
        localMade->setTitle(QStringLiteral("Sound Design for Small Spaces"));
        localMade->setEpisodeDescription(
            QStringLiteral("A walk through treating a small room: absorbers, diffusers and where to sit."));
        localMade->setAudioFileName(QStringLiteral("Sound Design for Small Spaces.mp3"));
        localMade->setPublishedAt(now.addDays(-5));
        localMade->setExpiresAt(now.addDays(25));
        Episode* local = library.context().insert(std::move(localMade));
        local->setFeed(feed);

        auto itemMade = std::make_unique<Episode>();
        itemMade->setTitle(QStringLiteral("Episode 12: Offline Sync"));
        // The source kind and the metadata record attached below set this episode apart from the
        // local one, which keeps its default kind and has no metadata.
        itemMade->setSourceKindRaw(QStringLiteral("rss"));
        itemMade->setPublishedAt(now.addDays(-2));
        itemMade->setAutoDeleteEnabled(false);
        Episode* item = library.context().insert(std::move(itemMade));
        item->setFeed(feed);
        auto metadata = std::make_unique<RSSItemMetadata>();
        metadata->setGuid(QStringLiteral("item-12"));
        metadata->setItunesTitle(QStringLiteral("Offline Sync"));
        metadata->setAuthor(QStringLiteral("Build Systems Meetup"));
        metadata->setItunesSeasonNumber(2);
        metadata->setItunesEpisodeNumber(12);
        metadata->setLink(QStringLiteral("https://example.org/episodes/12"));
        metadata->setHtmlDescription(
            QStringLiteral("<p>What we learned shipping <b>offline sync</b>:</p><ul><li>conflicts</li>"
                           "<li>clocks</li></ul>"));
        item->setRssMetadata(library.context().insert(std::move(metadata)));

        // Notes of a few hundred kilobytes, as a podcast with long notes writes them.
        auto longMade = std::make_unique<Episode>();
        longMade->setTitle(QStringLiteral("Episode 13: Everything About Lathes"));
        longMade->setSourceKindRaw(QStringLiteral("rss"));
        longMade->setPublishedAt(now.addDays(-1));
        Episode* longItem = library.context().insert(std::move(longMade));
        longItem->setFeed(feed);
        QString notes;
        // The length is tested before each paragraph is added, so the text ends on a whole
        // paragraph at or just past 200,000 characters. Both %1 places take the same number, and
        // counting from 1 makes the text begin with "Part 1", which the typing below relies on.
        for (int paragraph = 0; notes.size() < 200'000; ++paragraph) {
            notes += QStringLiteral("<p>Part %1: we talk about <b>lathes</b>, chucks &amp; the "
                                    "<a href=\"https://example.org/notes/%1\">patience</a> of turning green wood, "
                                    "at the length a paragraph of show notes runs to.</p>")
                         .arg(paragraph + 1);
        }
        auto longMetadata = std::make_unique<RSSItemMetadata>();
        longMetadata->setGuid(QStringLiteral("item-13"));
        longMetadata->setHtmlDescription(notes);
        longItem->setRssMetadata(library.context().insert(std::move(longMetadata)));
        // Saved before any sheet opens, since the sheets are given ids rather than these objects.
        library.context().save();

        QWidget host;
        host.resize(1000, 900);
        host.show();

        if (EpisodeEditorView* sheet = openEpisodeEditor(&host, *library.controller, local->id())) {
            session.save(*sheet, QStringLiteral("EpisodeEditor-LocalFile"));
            sheet->reject();
        }
        if (EpisodeEditorView* sheet = openEpisodeEditor(&host, *library.controller, item->id())) {
            session.save(*sheet, QStringLiteral("EpisodeEditor-PodcastItem"));
            sheet->reject();
        }
        if (EpisodeEditorView* sheet = openEpisodeEditor(&host, *library.controller, longItem->id())) {
            // The rest of the notes waits while the start shows: every thread of the pool is taken.
            std::optional<TestSupport::ThreadPoolHold> poolTaken;
            // The threads are taken inside the signal itself. Taking them after the wait below has
            // returned would leave a gap in which the rest of the notes could load. The filled
            // optional also tells that wait that the start has been shown.
            QObject::connect(&sheet->model(), &EpisodeEditorViewModel::descriptionStartShown, sheet,
                             [&] { poolTaken.emplace(); });
            if (session.settleUntil([&] { return poolTaken.has_value(); }, QStringLiteral("the notes' start"))) {
                DescriptionEditor& editor = sheet->descriptionEditor();
                editor.setFocus();
                QTextCursor cursor = editor.textCursor();
                // Positions count the visible text, not the HTML tags. "Part 1: we talk" is 15
                // characters long, so the typed words land after "talk" and the line reads "Part
                // 1: we talk at length about lathes".
                cursor.setPosition(QStringLiteral("Part 1: we talk").size());
                // textCursor() gives a copy, so moving it has no effect on the editor until it is
                // set back.
                editor.setTextCursor(cursor);
                QTest::keyClicks(&editor, QStringLiteral(" at length"));
                session.save(*sheet, QStringLiteral("EpisodeEditor-LongNotesLoading"));
                // Lets the pool go once the picture is taken; otherwise the wait for the complete
                // notes would hold up the very work it waits for.
                poolTaken.reset();
            }
            if (session.settleUntil([&] { return sheet->model().isDescriptionLoaded(); }, QStringLiteral("the notes"))) {
                session.save(*sheet, QStringLiteral("EpisodeEditor-LongNotes"));
            }
            sheet->reject();
        }
        if (FeedEditorView* sheet = openNewFeedEditor(&host, *library.controller)) {
            sheet->model().setPendingArtwork(gradientPicture(session.dataHome() + QStringLiteral("/cover.png")));
            // The preview is not ready as soon as the path is set, so the picture waits until
            // there is an image to show.
            if (session.settleUntil([&] { return !sheet->model().pendingArtworkPreview().isNull(); },
                                    QStringLiteral("the picked picture"))) {
                session.save(*sheet, QStringLiteral("FeedEditor-New"), 500, 560);
            }
            sheet->reject();
        }
        // The null test comes first, so the wait and its lambda run only with a sheet to ask.
        if (FeedEditorView* sheet = openFeedEditor(&host, *library.controller, feed->id());
            sheet && session.settleUntil([sheet] { return sheet->model().isDescriptionLoaded(); },
                                         QStringLiteral("the feed's description"))) {
            session.save(*sheet, QStringLiteral("FeedEditor-Existing"), 500, 560);
            sheet->reject();
        }
    }
    return session.exitCode();
}
