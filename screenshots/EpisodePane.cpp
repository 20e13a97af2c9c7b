// The main window with the episode pane: an audio episode with its thumbnail, badges and podcast
// fields, and a video episode whose picture sits beside the player in a wide pane.
#include "ScreenshotLibrary.h"
#include "ScreenshotSupport.h"

#include "BrindleKit/MediaPlayer.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/SharedPlayer.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSplitter>

using namespace Wavelore;

namespace {

QString clip()
{
    return TestSupport::fixtureMedia(
        QStringLiteral("screenshot-clip.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=640x360:rate=25:duration=20"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("sine=frequency=330:duration=20"), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
         QStringLiteral("aac"), QStringLiteral("-shortest")});
}

void putThumbnail(Library& library, Episode& episode)
{
    QImage image(480, 270, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 270);
    gradient.setColorAt(0, QColor(0x2a, 0x6f, 0x97));
    gradient.setColorAt(1, QColor(0x61, 0xa5, 0xc2));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Calm Interfaces"));
    painter.end();
    const QString folder = library.storage.episodeDirectory(*episode.feed(), episode.id());
    image.save(QDir(folder).filePath(QStringLiteral("thumbnail.jpg")), "JPEG");
    episode.setThumbnailFileName(QStringLiteral("thumbnail.jpg"));
    episode.setThumbnailAspectRatio(16.0 / 9);
}

// The program's main window over a library of its own, with the program's one player.
struct PaneWindow {
    explicit PaneWindow(const QString& root) : library(root) {}
    MainWindow& window() { return library.mainWindow(); }

    Library library;
};

} // namespace

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    {
        PaneWindow pane(session.dataHome() + QStringLiteral("/audio"));
        Library& library = pane.library;
        PodcastFeed* feed = library.addFeed(QStringLiteral("Conference Talks"), 0);
        library.addEpisode(feed, QStringLiteral("Sound Design for Small Spaces"), QString(), 5, 1260, 1);
        Episode* episode = library.addEpisode(feed, QStringLiteral("Designing Calm Interfaces"),
                                              QStringLiteral("Interface Days"), 1, 2714, 1.78);
        episode->setSourceKindRaw(QStringLiteral("rss"));
        episode->setSourceURL(QStringLiteral("https://talks.example.org/calm-interfaces"));
        episode->setEpisodeDescription(
            QStringLiteral("How small, quiet choices in layout and motion make software feel calm. With examples "
                           "from three redesigns and the mistakes made along the way."));
        episode->setExpiresAt(QDateTime::currentDateTimeUtc().addSecs(2 * 86400 + 3600));
        episode->setIsHiddenFromRSS(true);
        library.putFile(*episode, screenshotTone(), QStringLiteral("audio.mp3"));
        putThumbnail(library, *episode);
        auto item = std::make_unique<RSSItemMetadata>();
        item->setAuthor(QStringLiteral("Interface Days"));
        item->setItunesSeasonNumber(3);
        item->setItunesEpisodeNumber(12);
        item->setLink(QStringLiteral("https://talks.example.org/s3e12"));
        episode->setRssMetadata(library.container->mainContext().insert(std::move(item)));
        library.container->mainContext().save();
        library.controller->setSelectedFeedID(feed->id());
        library.controller->setSelectedEpisodeIDs({episode->id()});
        MainWindow& window = pane.window();
        // The waveform is computed while the window settles.
        session.settle(1500);
        session.save(window, QStringLiteral("EpisodePane-audio"), 1400, 860);
        // The smallest the window allows: the thumbnail gives up height, the controls keep theirs.
        session.save(window, QStringLiteral("EpisodePane-audio-smallest"), 1, 1);
    }
    {
        // The window's first size: a long title, a long link and a release time must wrap.
        PaneWindow pane(session.dataHome() + QStringLiteral("/default"));
        Library& library = pane.library;
        PodcastFeed* feed = library.addFeed(QStringLiteral("Conference Talks"), 0);
        Episode* episode = library.addEpisode(
            feed,
            QStringLiteral("Keyboard First: Building Menus, Dialogs and Toolbars Everyone Can Reach Without a "
                           "Mouse, Told Through Three Redesigns"),
            QStringLiteral("Interface Days"), 1, 2714, 1.78);
        episode->setSourceKindRaw(QStringLiteral("youtube"));
        episode->setYoutubeURL(
            QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLinterfacedays2025talks&index=12"));
        episode->setEpisodeDescription(QStringLiteral("Menus, dialogs and toolbars that a keyboard reaches."));
        episode->setExpiresAt(QDateTime::currentDateTimeUtc().addSecs(2 * 86400 + 3600));
        episode->setIsHiddenFromRSS(true);
        episode->setRssReleaseAt(QDateTime::currentDateTimeUtc().addDays(3));
        library.putFile(*episode, screenshotTone(), QStringLiteral("audio.mp3"));
        putThumbnail(library, *episode);
        library.container->mainContext().save();
        library.controller->setSelectedFeedID(feed->id());
        library.controller->setSelectedEpisodeIDs({episode->id()});
        MainWindow& window = pane.window();
        session.settle(1500);
        session.save(window, QStringLiteral("EpisodePane-default"), 1280, 780);
    }
    {
        // Show notes of megabytes, as podcast feeds carry them: the pane opens at once on their
        // first paragraphs, at the window's first size and filling a 1366×768 screen.
        PaneWindow pane(session.dataHome() + QStringLiteral("/notes"));
        Library& library = pane.library;
        PodcastFeed* feed = library.addFeed(QStringLiteral("Workshop Hours"), 0);
        Episode* episode = library.addEpisode(feed, QStringLiteral("Green Wood, Sharp Tools"),
                                              QStringLiteral("The Turners"), 1, 3120, 1);
        QString notes = QStringLiteral(
            "This week we turn green wood into bowls and talk about why a sharp gouge matters more than a fast "
            "lathe.\n\n0:00 Welcome\n4:12 Choosing a log\n18:40 Roughing out\n36:05 Drying and warping\n\n"
            "Links: https://workshop.example.org/episodes/green-wood-sharp-tools\n\n");
        const QString paragraph = QStringLiteral(
            "Listener mail: a long letter about chucks, tenons, the patience of turning green wood and the "
            "mistakes made along the way, read in full. ");
        while (notes.size() < 2 * 1024 * 1024) {
            notes += paragraph.repeated(6) + QLatin1Char('\n');
        }
        episode->setEpisodeDescription(notes);
        library.putFile(*episode, screenshotTone(), QStringLiteral("audio.mp3"));
        library.container->mainContext().save();
        library.controller->setSelectedFeedID(feed->id());
        library.controller->setSelectedEpisodeIDs({episode->id()});
        MainWindow& window = pane.window();
        session.settle(1500);
        session.save(window, QStringLiteral("EpisodePane-longNotes"), 1280, 780);
        session.save(window, QStringLiteral("EpisodePane-longNotes-1366x768"), 1366, 705);
    }
    {
        PaneWindow pane(session.dataHome() + QStringLiteral("/video"));
        Library& library = pane.library;
        PodcastFeed* feed = library.addFeed(QStringLiteral("Conference Talks"), 0);
        Episode* episode = library.addEpisode(feed, QStringLiteral("What We Learned Shipping Offline Sync"),
                                              QStringLiteral("Interface Days"), 9, 1985, 1.78);
        episode->setAudioFileName(std::nullopt);
        episode->setVideoFileName(QStringLiteral("video.mp4"));
        episode->setYoutubeURL(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
        episode->setAutoDeleteEnabled(false);
        library.putFile(*episode, clip(), QStringLiteral("video.mp4"));
        library.container->mainContext().save();
        library.controller->setSelectedFeedID(feed->id());
        library.controller->setSelectedEpisodeIDs({episode->id()});
        MainWindow& window = pane.window();
        // A wide pane: the picture sits beside the controls.
        if (auto* split = window.findChild<QSplitter*>()) {
            split->setSizes({200, 420, 880});
        }
        session.settle(1500);
        session.save(window, QStringLiteral("EpisodePane-video"), 1500, 860);
        // The smallest the window allows, as a person reaches it by dragging its corner in (the
        // wide pane stacks the video over the controls on the way, which lets it narrow further):
        // the player keeps its controls whole and its times and speed readable, also when only
        // the width is at its least.
        window.resize(1, 1);
        session.settle(400);
        session.save(window, QStringLiteral("EpisodePane-video-smallest"), 1, 1);
        session.save(window, QStringLiteral("EpisodePane-video-smallest-width"), 1, 860);
    }
    {
        // A file the player cannot read: the line above the waveform says why, wrapped in the
        // pane at the window's opening size.
        PaneWindow pane(session.dataHome() + QStringLiteral("/unplayable"));
        Library& library = pane.library;
        PodcastFeed* feed = library.addFeed(QStringLiteral("Conference Talks"), 0);
        Episode* episode = library.addEpisode(feed, QStringLiteral("A Recording That Did Not Survive"),
                                              QStringLiteral("Interface Days"), 2, 1800, 1);
        const QString junk = session.dataHome() + QStringLiteral("/junk.mp3");
        QFile file(junk);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(64 * 1024, '\x5a'));
            file.close();
        }
        library.putFile(*episode, junk, QStringLiteral("audio.mp3"));
        library.container->mainContext().save();
        library.controller->setSelectedFeedID(feed->id());
        library.controller->setSelectedEpisodeIDs({episode->id()});
        MainWindow& window = pane.window();
        window.resize(1280, 780);
        Brindle::MediaPlayer& player = library.program->player();
        session.settleUntil([&player] { return !player.errorMessage().isEmpty(); },
                            QStringLiteral("the player's error"), 30000);
        session.save(window, QStringLiteral("EpisodePane-unplayable"), 1280, 780);
    }
    {
        // The Transcript tab of an episode whose uncut original expired: its transcript went
        // with it, and the tab says so and what the person can do.
        PaneWindow pane(session.dataHome() + QStringLiteral("/expired"));
        Library& library = pane.library;
        PodcastFeed* feed = library.addFeed(QStringLiteral("Garden Hour"), 0);
        Episode* episode =
            library.addEpisode(feed, QStringLiteral("Roses in Winter"), QStringLiteral("Garden Hour"), 6, 1260, 1);
        episode->setOriginalRemoved(true);
        library.putFile(*episode, screenshotTone(), QStringLiteral("audio.mp3"));
        library.container->mainContext().save();
        library.controller->setSelectedFeedID(feed->id());
        library.controller->setSelectedEpisodeIDs({episode->id()});
        MainWindow& window = pane.window();
        window.resize(1280, 780);
        window.episodePane().setSection(EpisodeDetailView::Section::transcript);
        session.settle(1500);
        session.save(window, QStringLiteral("EpisodePane-transcript-original-deleted"), 1280, 780);
    }
    return session.exitCode();
}
