#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Ports/Clipboard.h"
#include "Wavelore/Controller/LocalAddressCache.h"
#include "Wavelore/Models/DetachedFeed.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Publishing/RSSGenerator.h"

#include <QPointer>

namespace Wavelore {

void AppController::setFeedOnline(PodcastFeed* feed, bool online)
{
    if (!feed || feed->isDeleted() || feed->isOnline() == online) {
        return;
    }
    const QString fileName = feed->feedFileName();
    const std::optional<QUrl> selfURL = onlineFeedURL(*feed);
    if (online && !selfURL) {
        // Without a service there is nothing to publish to; say so instead of a switch that
        // flips back a moment later.
        setOnlineError(OnlineHostingClient::notConfiguredMessage());
        return;
    }
    feed->setIsOnline(online);
    feed->setUpdatedAt(m_services.clock.now());
    keepPodcastGuid(*feed);
    saveContext();
    const QUuid id = feed->id();
    setPublishingFeedIDs(m_publishingFeedIDs + QSet<QUuid>{id});

    // The document is made on the pool, from a copy of the feed as it is now.
    std::function<QByteArray()> document;
    if (online) {
        document = [source = RSSGenerator::documentSource(std::make_shared<const DetachedFeed>(*feed), localBaseURL(),
                                                          selfURL)] { return RSSGenerator::documentData(source); };
    }
    QPointer<AppController> self(this);
    QPointer<OnlineHostingClient> hosting(&m_services.hosting);
    Platform::startDetached(
        [self, hosting, id, online, fileName, document]() -> QCoro::Task<> {
            std::optional<QString> failure;
            try {
                co_await hosting->request(online ? QStringLiteral("PUT") : QStringLiteral("DELETE"), fileName,
                                          document);
            } catch (const Platform::Error& error) {
                failure = error.message();
            }
            if (!self) {
                co_return;
            }
            if (failure) {
                // A feed deleted meanwhile has nothing left to switch back.
                if (PodcastFeed* feed = self->context().object<PodcastFeed>(id)) {
                    feed->setIsOnline(!online);
                    self->saveContext();
                }
                self->setOnlineError(failure);
            }
            self->setPublishingFeedIDs(self->m_publishingFeedIDs - QSet<QUuid>{id});
        },
        online ? QStringLiteral("feed publishing") : QStringLiteral("feed unpublishing"), fileName);
}

void AppController::openFeedURL(PodcastFeed* feed, PreferredPodcastApp app, bool preferLocal)
{
    if (!feed || feed->isDeleted()) {
        return;
    }
    feedDidChange(feed);
    std::optional<QUrl> address;
    if (feed->isOnline() && !preferLocal) {
        address = onlineFeedURL(*feed);
    }
    if (!address) {
        // A local link is only worth handing out while the server answers on its port.
        if (!ensureServerRunning()) {
            return;
        }
        // A name looked up long ago may belong to a network the machine has left: the link
        // is copied once the name is looked up again.
        if (m_localAddress->isStale()) {
            const QUuid id = feed->id();
            connect(
                m_localAddress.get(), &LocalAddressCache::refreshed, this,
                [this, id, app] {
                    if (PodcastFeed* current = context().object<PodcastFeed>(id); current && !current->isDeleted()) {
                        copyFeedAddress(localFeedURL(*current), app);
                    }
                },
                Qt::SingleShotConnection);
            m_localAddress->refresh();
            return;
        }
        address = localFeedURL(*feed);
    }
    copyFeedAddress(*address, app);
}

void AppController::copyFeedAddress(const QUrl& address, PreferredPodcastApp app)
{
    const std::optional<QUrl> link = subscribeURL(app, address);
    m_services.clipboard.setText((link ? *link : address).toString(QUrl::FullyEncoded));
}

QUrl AppController::localBaseURL()
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_localAddress->host());
    url.setPort(server().port());
    return url;
}

QUrl AppController::localFeedURL(const PodcastFeed& feed)
{
    return appendingPath(localBaseURL(), feed.feedFileName());
}

std::optional<QUrl> AppController::onlineFeedURL(const PodcastFeed& feed) const
{
    return OnlineHostingClient::publicURL(feed.feedFileName());
}

void AppController::refreshLocalAddress()
{
    m_localAddress->refresh();
}

} // namespace Wavelore
