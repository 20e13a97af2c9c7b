#include "Wavelore/Controller/AppController.h"

#include "Platform/Paths.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/AtomicFile.h"
#include "Platform/Jpeg.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Ports/FileDialogs.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Controller/FeedDocumentWriter.h"
#include "Wavelore/Models/DetachedFeed.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Publishing/RSSGenerator.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cstdio>

namespace Wavelore {

namespace {

const QString kUntitledFeed = QStringLiteral("Untitled Feed");

const QString kArtworkName = QStringLiteral("artwork.jpg");
// The quality of every picture the library stores.
constexpr int kArtworkQuality = 85;

// Writes the picture, centred on a black square as wide as its longer side, as a JPEG file at
// `path` (atomically, flushed to disk); false when it cannot be read, decoded or written. Blocks:
// for the thread pool.
bool writeSquareArtwork(const QString& imagePath, const QString& path)
{
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true); // the bytes decide, not the file's name
    // A photo stands the way its orientation tag says; the square drops the tag.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        return false;
    }
    const int side = std::max(picture.width(), picture.height());
    QImage canvas(side, side, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.drawImage((side - picture.width()) / 2, (side - picture.height()) / 2, picture);
    }
    const std::optional<QByteArray> jpeg = Platform::encodeJpeg(canvas, kArtworkQuality);
    if (!jpeg) {
        return false;
    }
    try {
        Platform::writeFileAtomically(path, *jpeg);
    } catch (const Platform::Error&) {
        return false; // the folder went with its feed meanwhile, or the disk is full
    }
    return true;
}

} // namespace

QStringList AppController::artworkNamePatterns()
{
    // Only what the image reader can decode here: a picture the panel offers but that cannot
    // be read would be chosen and then silently dropped. HEIC needs a plugin that may be absent.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QStringList patterns;
    for (const auto& [format, suffixes] :
         {std::pair{"jpeg", QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg")}},
          std::pair{"png", QStringList{QStringLiteral("png")}},
          std::pair{"heic", QStringList{QStringLiteral("heic")}},
          std::pair{"heif", QStringList{QStringLiteral("heif")}}}) {
        if (!readable.contains(QByteArray(format))) {
            continue;
        }
        for (const QString& suffix : suffixes) {
            patterns << QStringLiteral("*.") + suffix; // the panel matches without regard to case
        }
    }
    return patterns;
}

PodcastFeed* AppController::findOrCreateFeed(const QString& title)
{
    for (PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        if (QString::localeAwareCompare(feed->title().toCaseFolded(), title.toCaseFolded()) == 0) {
            return feed;
        }
    }
    auto feed = std::make_unique<PodcastFeed>();
    feed->setTitle(title);
    feed->setSlug(uniqueSlug(title));
    feed->setSortIndex(nextFeedSortIndex());
    PodcastFeed* created = context().insert(std::move(feed));
    keepPodcastGuid(*created);
    saveContext();
    if (m_services.preferences.defaultFeedOnline()) {
        setFeedOnline(created, true);
    }
    return created;
}

QString AppController::uniqueSlug(const QString& title) const
{
    const QString base = makeSlug(title);
    QSet<QString> taken;
    for (const PodcastFeed* feed : context().fetch<PodcastFeed>()) {
        taken.insert(feed->slug());
    }
    QString slug = base;
    for (int suffix = 2; taken.contains(slug); ++suffix) {
        slug = base + QLatin1Char('-') + QString::number(suffix);
    }
    return slug;
}

void AppController::feedDidChange(PodcastFeed* feed)
{
    if (!feed || feed->isDeleted()) {
        return;
    }
    if (m_feedWriteHolds.contains(feed->id())) {
        m_feedsChangedWhileHeld.insert(feed->id());
        return;
    }
    // The main thread copies the feed (its texts shared, not copied); the document is built and
    // written on the thread pool, so a feed with long notes never holds the window.
    const auto copy = std::make_shared<const DetachedFeed>(*feed);
    const QUrl baseURL = localBaseURL();
    const QDateTime updatedAt = feed->updatedAt();
    // A feed that did not change since its document was written (Copy Link asks for the
    // rewrite too) is not built again: the bytes would be the ones in the file.
    m_documentWriter->writeDocument(QDir(storage().rootDirectory()).filePath(feed->feedFileName()),
                                    RSSGenerator::documentSource(copy, baseURL),
                                    updatedAt.isValid() ? std::optional<QDateTime>(updatedAt) : std::nullopt);
    if (!feed->isOnline()) {
        return;
    }
    const std::optional<QUrl> selfURL = onlineFeedURL(*feed);
    if (!selfURL) {
        return; // hosting was unconfigured since; the switch itself reported it
    }
    uploadFeedDocument(feed->feedFileName(), RSSGenerator::documentSource(copy, baseURL, selfURL));
}

void AppController::holdFeedWrites(const QUuid& feedID)
{
    ++m_feedWriteHolds[feedID];
}

void AppController::releaseFeedWrites(const QUuid& feedID)
{
    const auto held = m_feedWriteHolds.find(feedID);
    if (held == m_feedWriteHolds.end() || --*held > 0) {
        return;
    }
    m_feedWriteHolds.erase(held);
    if (m_feedsChangedWhileHeld.remove(feedID)) {
        feedDidChange(context().object<PodcastFeed>(feedID));
    }
}

void AppController::keepPodcastGuid(PodcastFeed& feed)
{
    // Podcast apps follow a feed by this GUID: made once, at the first publication, from what
    // the settings say then, it never changes afterwards (not when hosting is set up later).
    // Given when a feed is made, and at start-up to feeds made before GUIDs were kept.
    if (!feed.podcastGuid()) {
        feed.setPodcastGuid(RSSGenerator::podcastGUID(feed));
    }
}

void AppController::uploadFeedDocument(const QString& fileName, RSSGenerator::DocumentSource source)
{
    QPointer<OnlineHostingClient> hosting(&m_services.hosting);
    Platform::startDetached(
        [hosting, fileName, source = std::move(source)]() -> QCoro::Task<> {
            try {
                co_await hosting->request(QStringLiteral("PUT"), fileName,
                                          [source] { return RSSGenerator::documentData(source); });
            } catch (const Platform::Error&) {
                // The hosted copy stays as it was until the feed's next change is uploaded.
            }
        },
        QStringLiteral("feed upload"), fileName);
}

QCoro::Task<> AppController::rewriteAllFeeds()
{
    QList<QUuid> ids;
    bool madeGuids = false;
    for (PodcastFeed* feed : feedsInDisplayOrder()) {
        ids.append(feed->id());
        // Feeds published before GUIDs were kept keep the one they have been served with.
        if (!feed->podcastGuid()) {
            keepPodcastGuid(*feed);
            madeGuids = true;
        }
    }
    if (madeGuids) {
        saveContext();
    }
    QPointer<AppController> self(this);
    for (const QUuid& id : ids) {
        // One feed per turn of the event loop: a large library would otherwise hold up the
        // window for as long as all its documents take to build.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self) {
            co_return;
        }
        // Notes still in the store are read by the document's writing on the pool, and go with it.
        feedDidChange(context().object<PodcastFeed>(id));
    }
}

QCoro::Task<> AppController::loadStoredDescriptions(std::vector<const Episode*> episodes)
{
    // Notes of megabytes read twice at once would take the pool, the memory and the processor's
    // cache twice over (the pane and the player ask for the shown episode's notes together as
    // the window is first made): an episode's notes already being read are waited for instead.
    std::vector<const Episode*> unread;
    QList<QPointer<QObject>> readElsewhere;
    for (const Episode* episode : episodes) {
        if (episode->isDescriptionLoaded()) {
            continue;
        }
        if (QPointer<QObject> reading = m_storedNotesReads.value(episode->id()); reading) {
            readElsewhere.append(reading);
        } else {
            unread.push_back(episode);
        }
    }
    episodes.clear(); // held across the await no longer
    QPointer<AppController> self(this);
    if (!unread.empty()) {
        std::function<ModelContext::StoredDescriptions()> reader = context().storedDescriptionsReader(unread);
        // However the reading ends, those who wait for it go on, and a later ask reads anew.
        struct Reading {
            QPointer<AppController> controller;
            QList<QUuid> ids;
            QPointer<QObject> done;
            ~Reading()
            {
                for (const QUuid& id : std::as_const(ids)) {
                    if (controller && controller->m_storedNotesReads.value(id) == done) {
                        controller->m_storedNotesReads.remove(id);
                    }
                }
                delete done.data();
            }
        } reading{self, {}, new QObject(this)};
        for (const Episode* episode : unread) {
            reading.ids.append(episode->id());
            m_storedNotesReads.insert(episode->id(), reading.done);
        }
        unread.clear();
        ModelContext::StoredDescriptions read = co_await Platform::runInBackground(std::move(reader));
        if (!self) {
            co_return;
        }
        for (auto& [id, description] : read) {
            if (const Episode* episode = context().object<Episode>(id)) {
                episode->keepStoredDescription(std::move(description));
            }
        }
    }
    for (const QPointer<QObject>& reading : std::as_const(readElsewhere)) {
        if (reading) {
            co_await qCoro(reading.data(), &QObject::destroyed);
        }
        if (!self) {
            co_return;
        }
    }
}

double AppController::nextFeedSortIndex() const
{
    const std::vector<PodcastFeed*> feeds = context().fetch<PodcastFeed>();
    if (feeds.empty()) {
        return 0;
    }
    const auto highest = std::max_element(feeds.begin(), feeds.end(), [](const PodcastFeed* a, const PodcastFeed* b) {
        return a->sortIndex() < b->sortIndex();
    });
    return (*highest)->sortIndex() + 1;
}

std::optional<QUrl> AppController::feedArtworkURL(const PodcastFeed& feed) const
{
    if (!feed.artworkFileName()) {
        return std::nullopt;
    }
    try {
        return QUrl::fromLocalFile(StorageLayout::child(storage().feedDirectory(feed), *feed.artworkFileName()));
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
}

PodcastFeed* AppController::createFeed(const QString& title, const QString& description,
                                       const std::optional<QString>& artworkPath, const FeedMetadata& metadata)
{
    const QString feedTitle = title.isEmpty() ? kUntitledFeed : title;
    auto made = std::make_unique<PodcastFeed>();
    made->setTitle(feedTitle);
    made->setFeedDescription(description);
    made->setSlug(uniqueSlug(feedTitle));
    made->setSortIndex(nextFeedSortIndex());
    applyFeedMetadata(*made, metadata);
    PodcastFeed* feed = context().insert(std::move(made));
    keepPodcastGuid(*feed);
    setSelectedFeedID(feed->id());
    saveContext();
    feedDidChange(feed);
    if (artworkPath) {
        startFeedArtwork(*feed, *artworkPath);
    }
    return feed;
}

void AppController::startFeedArtwork(const PodcastFeed& feed, const QString& imagePath)
{
    // The picture is decoded off the main thread; it saves and rewrites the feed itself.
    QPointer<AppController> self(this);
    const QUuid id = feed.id();
    Platform::startDetached(
        [self, id, imagePath]() -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            if (PodcastFeed* current = self->context().object<PodcastFeed>(id)) {
                co_await self->setFeedArtwork(*current, imagePath);
            }
        },
        QStringLiteral("feed artwork"), imagePath);
}

void AppController::applyFeedMetadata(PodcastFeed& feed, const FeedMetadata& metadata)
{
    feed.setAuthor(metadata.author.trimmed());
    feed.setItunesCategory(metadata.category);
    const QString type = metadata.type.trimmed();
    feed.setItunesType(type.isEmpty() ? QStringLiteral("episodic") : type);
    feed.setLanguage(metadata.language);
}

QCoro::Task<bool> AppController::setFeedArtwork(PodcastFeed& target, QString imagePath)
{
    const QUuid id = target.id();
    const quint64 request = ++m_lastArtworkRequest;
    m_artworkRequests[id] = request;
    QString folder;
    try {
        folder = storage().feedDirectory(target);
    } catch (const Platform::Error&) {
        co_return false;
    }
    // Decoding, drawing, encoding and the flush to disk all happen off the main thread, into a
    // file of this request's own; only the newest request's file is renamed into place.
    const QString staging = StorageLayout::child(folder, QStringLiteral(".artwork-%1.jpg").arg(request));
    QPointer<AppController> self(this);
    const bool written =
        co_await Platform::runInBackground([imagePath, staging] { return writeSquareArtwork(imagePath, staging); });
    if (!self || m_artworkRequests.value(id) != request) {
        QFile::remove(staging);
        co_return false; // a picture chosen later is on its way, or has already been stored
    }
    m_artworkRequests.remove(id);
    PodcastFeed* feed = context().object<PodcastFeed>(id);
    const QString destination = StorageLayout::child(folder, kArtworkName);
    if (!written || !feed || feed->isDeleted() ||
        ::rename(QFile::encodeName(staging).constData(), QFile::encodeName(destination).constData()) != 0) {
        QFile::remove(staging);
        co_return false;
    }
    feed->setArtworkFileName(kArtworkName);
    feed->setHasCustomArtwork(true);
    feed->setUpdatedAt(m_services.clock.now());
    saveContext();
    feedDidChange(feed);
    co_return true;
}

std::optional<QString> AppController::chooseImageFile(const QString& message)
{
    Platform::FileDialogRequest request;
    request.title = message;
    request.acceptLabel = QStringLiteral("Choose");
    request.directory = Platform::userFolder(QStandardPaths::PicturesLocation);
    request.nameFilters = {QStringLiteral("Images (%1)").arg(artworkNamePatterns().join(u' '))};
    return m_services.fileDialogs.openFile(request);
}

void AppController::moveFeeds(const std::vector<PodcastFeed*>& feeds, const QList<int>& sources, int destination)
{
    std::vector<PodcastFeed*> moved;
    std::vector<PodcastFeed*> kept;
    int insertAt = 0;
    for (int row = 0; row < int(feeds.size()); ++row) {
        if (sources.contains(row)) {
            moved.push_back(feeds[row]);
        } else {
            kept.push_back(feeds[row]);
            if (row < destination) {
                ++insertAt;
            }
        }
    }
    kept.insert(kept.begin() + insertAt, moved.begin(), moved.end());
    for (int position = 0; position < int(kept.size()); ++position) {
        kept[position]->setSortIndex(position);
    }
    saveContext();
}

void AppController::deleteFeed(PodcastFeed* feed)
{
    if (!feed || feed->isDeleted()) {
        return;
    }
    // Tried again, they would bring the feed (and a channel's subscription) back.
    forgetFailedDownloads(feed->id());
    removeFeed(feed);
}

void AppController::removeFeed(PodcastFeed* feed)
{
    if (!feed || feed->isDeleted()) {
        return;
    }
    // The feed's episodes go with it: their running steps, transcriptions and video downloads
    // stop as for a deleted episode, rather than working on in a folder that is being removed.
    QSet<QUuid> episodeIDs;
    for (const Episode* episode : feed->episodes()) {
        if (m_services.processing) {
            m_services.processing->cancelEpisodeWork(episode->id());
        }
        episodeIDs.insert(episode->id());
    }
    cancelEpisodeDownloads(episodeIDs);
    const QString fileName = feed->feedFileName();
    if (feed->isOnline()) {
        QPointer<OnlineHostingClient> hosting(&m_services.hosting);
        Platform::startDetached(
            [hosting, fileName]() -> QCoro::Task<> {
                try {
                    co_await hosting->request(QStringLiteral("DELETE"), fileName, std::nullopt);
                } catch (const Platform::Error&) {
                    // The hosted copy stays; nothing refers to it any more.
                }
            },
            QStringLiteral("feed removal"), fileName);
    }

    // The folder is renamed aside at once, so a feed made right after under the same slug gets
    // a fresh folder, and the slow removal of its tree runs off the main thread.
    const QString root = storage().rootDirectory();
    const std::vector<PodcastFeed*> sharing = context().fetch<PodcastFeed>(
        [feed](const PodcastFeed& other) { return &other != feed && other.slug() == feed->slug(); });
    if (!sharing.empty() && StorageLayout::isValidSlug(feed->slug())) {
        // A library from before slugs were unique may hold two feeds in one folder: only this
        // feed's episode folders go then, the folder and the other feed's files stay.
        for (const Episode* episode : feed->episodes()) {
            discardFolder(StorageLayout::episodeFolder(root, feed->slug(), episode->id()));
        }
    } else if (StorageLayout::isValidSlug(feed->slug())) {
        discardFolder(StorageLayout::feedFolder(root, feed->slug()));
    }
    // Behind any write of the document still running, so that write cannot bring it back.
    const QString document = QDir(root).filePath(fileName);
    m_documentWriter->run(document, [document] { QFile::remove(document); });

    context().remove(feed);
    saveContext();
}

void AppController::discardFolder(const QString& folder)
{
    const QFileInfo place(folder);
    if (folder.isEmpty() || (!place.exists() && !place.isSymLink())) {
        return;
    }
    const QString aside = QDir(storage().rootDirectory())
                              .filePath(QStringLiteral("Feeds/.deleted-") + uuidText(QUuid::createUuid()));
    const QString doomed = QDir().rename(folder, aside) ? aside : folder;
    m_documentWriter->run(doomed, [doomed] { StorageManager::removeTree(doomed); });
}

void AppController::markEpisodeFolderFinished(const QString& folder)
{
    // Only once the episode is in the store: a run cut short before that leaves a folder that
    // no episode refers to, and the mark tells the next start that all of it may go.
    context().afterSavesWritten([folder] { StorageManager::markEpisodeDirectoryFinished(folder); });
}

QCoro::Task<> AppController::feedWritesFinished()
{
    co_await m_documentWriter->finished();
    // New episodes' folders lose their unfinished mark on the store's thread, after the save.
    auto written = std::make_shared<QPromise<void>>();
    written->start();
    QFuture<void> future = written->future();
    context().afterSavesWritten([written] { written->finish(); });
    co_await future;
}

} // namespace Wavelore
