/*
 * Builds a whole program over a store in a folder of its own and fills it with feeds and episodes
 * to photograph. A Library opens the store and the settings under its root, hands them to the
 * program together with fakes for the clipboard, dialogs, notifications and the like, and then
 * gives access to the program's windows. The add functions insert into the container's main
 * context without saving, so a seeding function saves once when it is done. Ownership goes to the
 * context; the pointers that come back are borrowed.
 */
#pragma once

#include "Platform/Async/Clock.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QFile>

#include <QDir>
#include <QNetworkAccessManager>

#include <memory>

namespace Wavelore {

// A seeded library in a folder of the screenshot session's private home, with the program
// assembled over it as main() assembles it, fakes only at the edges. Its windows are the
// program's own, opened through its registry.
struct Library {
    // Members are initialised in the order they are declared, not in the order of this list.
    // `made` comes first in both, so the folder exists before the store is opened inside it.
    explicit Library(const QString& root)
        : made(QDir().mkpath(root))
        , container(ModelContainer::open(root + QStringLiteral("/Wavelore.store")))
        , storage(root)
        , settings(root + QStringLiteral("/settings.json"))
        , preferences(settings)
        , hosting([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; })
    {
        ProgramEdges edges(container->mainContext(), storage,     Platform::Clock::shared(), network,
                           settings,                 preferences, hosting,                   clipboard,
                           fileDialogs,              fileManager, urlOpener,                 notifier,
                           secrets);
        // A fixed host name and an empty list of interfaces keep the machine's own name and
        // addresses out of the pictures.
        edges.hostNameSources = {[] { return std::optional<QString>(QStringLiteral("localhost")); },
                                 [] { return QList<Platform::InterfaceAddress>(); }};
        edges.serverPort = 0;
        // Nothing is confirmed while pictures are taken.
        edges.confirmQuit = [] { return false; };
        edges.confirm = [](QWidget*, const QString&, const QString&, const QString&) { return false; };
        program = std::make_unique<Program>(std::move(edges));
        controller = &program->controller();
    }

    // The program's main window.
    MainWindow& mainWindow() { return program->mainWindow(); }

    ModelContext& context() { return container->mainContext(); }

    // Returns the inserted feed, which the context owns from here on. Feeds are told apart by
    // `sortIndex`, so callers pass 0, 1, 2 for the order they want.
    PodcastFeed* addFeed(const QString& title, double sortIndex)
    {
        auto feed = std::make_unique<PodcastFeed>();
        feed->setTitle(title);
        feed->setSlug(makeSlugFor(title));
        feed->setSortIndex(sortIndex);
        return container->mainContext().insert(std::move(feed));
    }
    // "Conference Talks" becomes "conference-talks". Other punctuation stays as it is and equal
    // titles give equal slugs, so seeded titles should be plain and distinct.
    static QString makeSlugFor(const QString& title) { return title.toLower().replace(QLatin1Char(' '), QLatin1Char('-')); }

    // The publishing time is counted back from now, so the order of the episodes is the same on
    // every run while their dates move along. `seconds` is stored as given and not measured from a
    // file.
    Episode* addEpisode(PodcastFeed* feed, const QString& title, const QString& channel, int daysAgo, double seconds,
                        double aspect)
    {
        auto episode = std::make_unique<Episode>();
        episode->setTitle(title);
        // An empty channel stands for an episode that did not come from YouTube: both the channel
        // name and the source kind are then left unset.
        if (!channel.isEmpty()) {
            episode->setChannelName(channel);
            episode->setSourceKindRaw(QStringLiteral("youtube"));
        }
        episode->setAudioFileName(QStringLiteral("audio.mp3"));
        episode->setDurationSeconds(seconds);
        episode->setThumbnailAspectRatio(aspect);
        episode->setPublishedAt(QDateTime::currentDateTimeUtc().addDays(-daysAgo));
        Episode* added = container->mainContext().insert(std::move(episode));
        // The feed is set on the inserted episode. putFile() and storeMedia() dereference feed()
        // to find the folder, so they can be called from here on.
        added->setFeed(feed);
        return added;
    }

    // Copies a media file into the episode's folder under that name.
    void putFile(const Episode& episode, const QString& source, const QString& name)
    {
        // The episode must already belong to a feed. QFile::copy does not replace a file, so a
        // name that is already in the folder keeps its first content.
        const QString folder = storage.episodeDirectory(*episode.feed(), episode.id());
        QFile::copy(source, QDir(folder).filePath(name));
    }

    // Holds the result of mkpath(), but its place matters more: as the first member it makes the
    // folder before `container` opens the store there. Moving it down would break that order.
    bool made;
    std::unique_ptr<ModelContainer> container;
    StorageManager storage;
    QNetworkAccessManager network;
    Platform::SettingsStore settings;
    Preferences preferences;
    OnlineHostingClient hosting;
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs fileDialogs;
    TestSupport::FakeFileManager fileManager;
    TestSupport::FakeUrlOpener urlOpener;
    TestSupport::FakeNotifier notifier;
    // Secrets stay in memory: taking pictures never reaches the desktop's keyring.
    Platform::Secrets secrets{QStringLiteral("WaveloreScreenshots"), /*useKeyring=*/false};
    // Made last, gone first: its windows and controller hold everything above.
    std::unique_ptr<Program> program;
    // Borrowed from `program` and set at the end of the constructor; valid as long as the program
    // lives.
    AppController* controller = nullptr;
};

// A 20-second tone: the sound behind the seeded audio episodes.
inline QString screenshotTone()
{
    // The arguments are ffmpeg's: a generated 220 Hz sine encoded as MP3. At 64 kbit/s, 20 seconds
    // come to about 160 kB, small enough to copy once per episode.
    return TestSupport::fixtureMedia(QStringLiteral("screenshot-tone.mp3"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=220:duration=20"), QStringLiteral("-c:a"),
                                      QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k")});
}

// Three feeds; "Conference Talks" holds five episodes, each with its sound, and is selected.
inline void seedFeeds(Library& library)
{
    PodcastFeed* talks = library.addFeed(QStringLiteral("Conference Talks"), 0);
    library.addFeed(QStringLiteral("Morning News"), 1);
    library.addFeed(QStringLiteral("General"), 2);
    // The seconds are what the pictures show as length, whatever the tone's real length: 2714 is
    // 45 min 14 s. An aspect of 1.78 is a 16:9 picture and 1 a square one, used for the episode
    // without a channel.
    const struct {
        const char* title;
        const char* channel;
        int daysAgo;
        double seconds;
        double aspect;
    } episodes[] = {
        {"Designing Calm Interfaces", "Interface Days", 1, 2714, 1.78},
        {"The Long Road to Reproducible Builds", "Build Systems Meetup", 3, 3905, 1.78},
        {"Sound Design for Small Spaces", "", 5, 1260, 1},
        {"What We Learned Shipping Offline Sync", "Interface Days", 9, 1985, 1.78},
        {"An Hour with the Archive Team", "Build Systems Meetup", 14, 3600, 1.78},
    };
    // Keeps the order of the table, newest first, so added[0] and added[1] below are the episodes
    // from one and three days ago.
    std::vector<Episode*> added;
    for (const auto& e : episodes) {
        added.push_back(library.addEpisode(talks, QString::fromUtf8(e.title), QString::fromUtf8(e.channel),
                                           e.daysAgo, e.seconds, e.aspect));
        library.putFile(*added.back(), screenshotTone(), QStringLiteral("audio.mp3"));
    }
    // The newest is still watched for sponsor segments; the second is deleted in two days.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    library.preferences.setRemoveSponsorBlockSegments(true);
    library.preferences.setSponsorRefreshEnabled(true);
    library.preferences.setAutoDeletePolicy(AutoDeletePolicy::age);
    added[0]->setYoutubeURL(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    added[0]->setSponsorCheckedAt(now.addSecs(-2 * 3600));
    added[1]->setAutoDeleteEnabled(true);
    // Two days and one hour, 176400 seconds. The spare hour keeps the count of whole days left at
    // two while the pictures are being taken; with exactly two days it would drop to one a moment
    // later.
    added[1]->setExpiresAt(now.addSecs(2 * 86400 + 3600));
    library.container->mainContext().save();
    // Callers may rely on this selection: the import picture dereferences selectedFeedID() without
    // checking it.
    library.controller->setSelectedFeedID(talks->id());
}

} // namespace Wavelore
