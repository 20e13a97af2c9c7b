/*
 * Subscribes the library's feeds to podcast RSS addresses, searches the podcast directory as the
 * query changes, and loads a subscription's items into a browser. Input is either an address or a
 * picked search result; both lead to a fetch of the document and then to subscribeToRSSChannel,
 * which updates the feed and its subscription, saves, and may synchronise before one item is
 * queued. Failures travel back as values, so the caller decides where to show them. The controller
 * and model objects may be gone after a co_await, so coroutines keep a QPointer and ids and look
 * objects up again. A token and a generation counter let later searches and browser loads displace
 * earlier ones.
 */
#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Ports/Clipboard.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Subscriptions/RSSService.h"
#include "Wavelore/Subscriptions/RSSSubscriptionLookup.h"
#include "Wavelore/Support/OverlongLink.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QPointer>

#include <chrono>

namespace Wavelore {

namespace {

const QString kFeedNotFound = QStringLiteral("Feed not found");

// The first feed among the destinations whose id is the picked one.
std::optional<QUuid> pickedTarget(const std::optional<QUuid>& targetFeedID, const std::vector<PodcastFeed*>& feeds)
{
    if (!targetFeedID) {
        return std::nullopt;
    }
    for (const PodcastFeed* feed : feeds) {
        if (feed && feed->id() == *targetFeedID) {
            return feed->id();
        }
    }
    // A picked id that matches none of the destinations counts as no pick: the subscription then
    // goes to a feed found or created by the channel's title instead of failing with
    // kFeedNotFound.
    return std::nullopt;
}

// Copies the channel's values into the feed's empty fields (the publisher's show type always
// wins); true when anything changed. The title is never touched.
bool fillFeedMetadata(PodcastFeed& feed, const RSSChannel& channel)
{
    bool changed = false;
    if (feed.feedDescription().isEmpty() && !channel.description.isEmpty()) {
        feed.setFeedDescription(channel.description);
        changed = true;
    }
    // The language has no empty check, unlike the author and category: a recognised code replaces
    // the feed's language, while a code that maps to other leaves it alone.
    if (const std::optional<QString> code = trimmedNonEmpty(channel.language)) {
        const FeedLanguage language = feedLanguageFromLanguageCode(code);
        if (language != FeedLanguage::other && language != feed.language()) {
            feed.setLanguage(language);
            changed = true;
        }
    }
    // Comparing first keeps a repeated subscription with the same show type from counting as a
    // change, which would move the feed's update date.
    if (const std::optional<QString> type = trimmedNonEmpty(channel.itunesType); type && *type != feed.itunesType()) {
        feed.setItunesType(*type);
        changed = true;
    }
    if (feed.author().isEmpty()) {
        if (const std::optional<QString> author = trimmedNonEmpty(channel.author)) {
            feed.setAuthor(*author);
            changed = true;
        }
    }
    if (feed.itunesCategory().isEmpty()) {
        if (const std::optional<QString> category = trimmedNonEmpty(channel.itunesCategory)) {
            feed.setItunesCategory(*category);
            changed = true;
        }
    }
    return changed;
}

// The feed's RSS subscription that is this one: same directory podcast, else same address.
ChannelSubscription* sameRSSSubscription(const PodcastFeed& feed, const QString& feedURL,
                                         const std::optional<ITunesPodcast>& podcast)
{
    const QString normalized = normalizedFeedURL(feedURL);
    for (ChannelSubscription* subscription : feed.subscriptions()) {
        if (subscription->sourceKindRaw() != QLatin1StringView("rss")) {
            continue;
        }
        // Both tests run on one subscription before the next is looked at, so the first in the
        // feed's list that passes either is returned. An address match early in the list comes
        // before a directory match further down.
        if (podcast && subscription->itunesCollectionID() == podcast->collectionId) {
            return subscription;
        }
        if (normalizedFeedURL(subscription->channelURL()) == normalized) {
            return subscription;
        }
    }
    return nullptr;
}

} // namespace

// Subscribing -------------------------------------------------------------------------------

namespace {

// The failure's text; a document that arrived whole is not the connection's fault.
AppController::SubscribeFailure subscribeFailure(const std::exception& error)
{
    // These three codes mean that a server did answer. For other errors the flag stays false, and
    // the failure texts then point to the internet connection.
    const bool arrived = hasSubscriptionErrorCode(error, SubscriptionErrorCode::xmlSyntax) ||
                         hasSubscriptionErrorCode(error, SubscriptionErrorCode::corruptFeed) ||
                         hasSubscriptionErrorCode(error, SubscriptionErrorCode::httpStatus);
    return {Platform::errorText(error), arrived};
}

} // namespace

// Address and message go in through one arg call, which replaces the markers in a single pass.
// With two chained calls, an address containing %2F would have its %2 taken for the message's
// place.
QString AppController::subscribeFailureText(const QUrl& url, const SubscribeFailure& failure)
{
    if (failure.documentArrived) {
        return QStringLiteral("Couldn't subscribe to %1: %2\n\nThe address answered, but not with a podcast feed "
                              "that can be read. Check that it is the podcast's feed address, then try again.")
            .arg(url.toDisplayString(), failure.message);
    }
    return QStringLiteral("Couldn't subscribe to %1: %2\n\nCheck the address and your internet connection, then "
                          "try again.")
        .arg(url.toDisplayString(), failure.message);
}

// Names the feed address as well as the title, because the user picked a row and may never have
// seen the address that failed.
QString AppController::searchResultFailureText(const RSSSearchResult& result, const SubscribeFailure& failure)
{
    if (failure.documentArrived) {
        return QStringLiteral(
                   "Couldn't subscribe to “%1”: %2\n\nThe podcast directory gave %3 as its feed, and it "
                   "answered with nothing that can be read as a podcast feed. Choose another search result, or "
                   "try again later.")
            .arg(result.displayTitle(), failure.message, result.feedURL().toDisplayString());
    }
    return QStringLiteral("Couldn't subscribe to “%1”: %2\n\nThe podcast directory gave %3 as its feed. Check "
                          "your internet connection and try again, or choose another search result.")
        .arg(result.displayTitle(), failure.message, result.feedURL().toDisplayString());
}

QCoro::Task<std::optional<AppController::SubscribeFailure>>
AppController::subscribeToFeedURL(QUrl url, std::optional<QUuid> targetFeedID)
{
    // With no directory entry, an existing subscription can be recognised by its address alone,
    // and no collection id is written to it.
    co_return co_await subscribeAndQueueFirstItem(url, std::nullopt, targetFeedID, QStringLiteral("RSS feed subscribe"));
}

QCoro::Task<std::optional<AppController::SubscribeFailure>>
AppController::subscribeToDirectoryPodcast(ITunesPodcast podcast, std::optional<QUuid> targetFeedID)
{
    // Copied out first because podcast is moved into the same call, and C++ does not fix the order
    // in which a call's arguments are evaluated.
    const QUrl url = podcast.feedURL;
    co_return co_await subscribeAndQueueFirstItem(url, std::move(podcast), targetFeedID,
                                                  QStringLiteral("RSS subscribe"));
}

// Fetches the document, has subscribeToRSSChannel store and synchronise it, then queues one item.
// An empty result means only that there is nothing to report: cancellation, a controller that is
// gone and a subscription removed meanwhile all end that way, as success does.
QCoro::Task<std::optional<AppController::SubscribeFailure>>
AppController::subscribeAndQueueFirstItem(QUrl url, std::optional<ITunesPodcast> podcast,
                                          std::optional<QUuid> targetFeedID, QString operation)
{
    QPointer<AppController> self(this);
    std::optional<RSSChannel> fetched;
    try {
        fetched = co_await rssService().fetchFeed(url);
    } catch (const std::exception& error) {
        // Cancellation is neither logged nor reported, as it is no fault of the address.
        if (self && !Platform::isCancellation(error)) {
            Platform::logFailure(operation, url.toString(), Platform::errorText(error));
            co_return subscribeFailure(error);
        }
        co_return std::nullopt;
    }
    try {
        const RSSChannel& channel = *fetched;
        if (!self) {
            co_return std::nullopt;
        }
        const std::optional<QUuid> feedID = co_await subscribeToRSSChannel(channel, url, podcast, targetFeedID, true);
        if (!self) {
            co_return std::nullopt;
        }
        // The feed is looked up again by id, since it may have been deleted while the subscription
        // was synchronised. An empty id and a missing feed are both reported as not found.
        const PodcastFeed* feed = feedID ? context().object<PodcastFeed>(*feedID) : nullptr;
        if (!feed) {
            Platform::logFailure(operation, url.toString(), kFeedNotFound);
            co_return SubscribeFailure{kFeedNotFound};
        }
        // The subscription may have been deleted during its first synchronisation: the user
        // no longer follows the feed, so nothing of it is downloaded.
        if (!sameRSSSubscription(*feed, url.toString(QUrl::FullyEncoded), podcast)) {
            co_return std::nullopt;
        }
        // The first item as the publisher lists it, not the newest by date.
        if (!channel.items.isEmpty()) {
            // Queued only after the checks above, with no wait in between, so the feed is still
            // the one just looked up.
            enqueueRSSItem(channel.items.first(), url, *feed, channel.items.first().title(), false);
        }
    } catch (const std::exception& error) {
        if (self && !Platform::isCancellation(error)) {
            Platform::logFailure(operation, url.toString(), Platform::errorText(error));
            co_return subscribeFailure(error);
        }
    }
    co_return std::nullopt;
}

// Subscribes for the sake of one episode. Synchronisation is left off, so the subscription is not
// switched on here and its baseline stays as it was; only the item that matches the search hit is
// queued.
QCoro::Task<std::optional<AppController::SubscribeFailure>>
AppController::subscribeToDirectoryEpisode(ITunesEpisodeHit hit, std::optional<QUuid> targetFeedID)
{
    QPointer<AppController> self(this);
    const QString operation = QStringLiteral("RSS episode subscribe");
    const QUrl url = hit.feedURL;
    try {
        const RSSChannel channel = co_await rssService().fetchFeed(url);
        if (!self) {
            co_return std::nullopt;
        }
        // A chosen feed that no longer exists is a failure, not a reason to create another one.
        // The feed is settled here and passed on by id, so subscribeToRSSChannel does not search
        // by title again.
        PodcastFeed* feed = targetFeedID ? context().object<PodcastFeed>(*targetFeedID) : findOrCreateFeed(channel.title);
        if (!feed) {
            Platform::logFailure(operation, url.toString(), kFeedNotFound);
            co_return SubscribeFailure{kFeedNotFound};
        }
        std::optional<ITunesPodcast> podcast;
        // A directory entry is built only when the hit carries a collection id. Without one, the
        // subscription is matched by address and the artwork comes from the channel itself.
        if (hit.collectionId) {
            podcast = ITunesPodcast{};
            podcast->collectionId = *hit.collectionId;
            podcast->collectionName = hit.collectionName.value_or(channel.title);
            podcast->artistName = hit.artistName;
            podcast->feedURL = hit.feedURL;
            podcast->artworkURL = hit.artworkURL;
            podcast->thumbnailURL = hit.thumbnailURL;
        }
        const std::optional<QUuid> feedID = co_await subscribeToRSSChannel(channel, url, podcast, feed->id(), false);
        if (!self) {
            co_return std::nullopt;
        }
        feed = feedID ? context().object<PodcastFeed>(*feedID) : nullptr;
        if (!feed) {
            Platform::logFailure(operation, url.toString(), kFeedNotFound);
            co_return SubscribeFailure{kFeedNotFound};
        }
        // When no item of the document matches the hit, the subscription remains, nothing is
        // queued and no failure is returned.
        if (const std::optional<RSSItem> item = matchEpisodeHit(channel, hit)) {
            enqueueRSSItem(*item, url, *feed, item->title(), false);
        }
    } catch (const std::exception& error) {
        if (self && !Platform::isCancellation(error)) {
            Platform::logFailure(operation, url.toString(), Platform::errorText(error));
            co_return subscribeFailure(error);
        }
    }
    co_return std::nullopt;
}

// Brings feed and subscription up to date with a fetched channel and returns the feed's id, or
// nothing if the feed or the controller is gone. The parameters are taken by value so that the
// coroutine owns them across its waits. The feed pointer must be renewed from feedID after each
// wait that precedes its use.
QCoro::Task<std::optional<QUuid>> AppController::subscribeToRSSChannel(RSSChannel channel, QUrl feedURL,
                                                                       std::optional<ITunesPodcast> podcast,
                                                                       std::optional<QUuid> targetFeedID,
                                                                       bool enableAndSync)
{
    QPointer<AppController> self(this);
    PodcastFeed* feed = targetFeedID ? context().object<PodcastFeed>(*targetFeedID) : findOrCreateFeed(channel.title);
    if (!feed) {
        co_return std::nullopt;
    }
    const QUuid feedID = feed->id();
    bool changed = fillFeedMetadata(*feed, channel);

    if (!feed->artworkFileName()) {
        // The directory's picture is preferred to the channel's own; the channel's serves when
        // there is no directory entry or the entry has no picture.
        const std::optional<QUrl> artworkURL = podcast && podcast->artworkURL ? podcast->artworkURL : channel.artworkURL;
        if (artworkURL) {
            // Only a body that decodes as a picture is stored: an error page never becomes artwork.
            const std::optional<QByteArray> picture = co_await rssService().fetchImageData(*artworkURL);
            if (!self) {
                co_return std::nullopt;
            }
            feed = context().object<PodcastFeed>(feedID);
            if (!feed) {
                co_return std::nullopt;
            }
            // Checked a second time because the feed may have been given artwork while the picture
            // was being downloaded.
            if (picture && !feed->artworkFileName()) {
                std::optional<StoredFile> stored;
                try {
                    stored = co_await storage().saveImage(*picture, QStringLiteral("artwork.jpg"), *feed);
                } catch (const Platform::Error&) {
                    // Not stored: the feed goes on without artwork but records where it lives.
                }
                if (!self) {
                    co_return std::nullopt;
                }
                feed = context().object<PodcastFeed>(feedID);
                if (!feed) {
                    co_return std::nullopt;
                }
                if (stored) {
                    feed->setArtworkFileName(stored->fileName);
                }
            }
            // Reached even when no picture came back or it could not be stored, so the feed still
            // records the address and counts as changed.
            feed->setSourceArtworkURL(artworkURL->toString(QUrl::FullyEncoded));
            changed = true;
        }
    }

    const QString urlText = feedURL.toString(QUrl::FullyEncoded);
    ChannelSubscription* subscription = sameRSSSubscription(*feed, urlText, podcast);
    if (!subscription) {
        subscription = createRSSSubscription(urlText, channel, *feed);
    }
    subscription->setSourceKindRaw(QStringLiteral("rss"));
    // A subscription recognised by its directory id may hold an older address; it takes over the
    // one that was just fetched.
    subscription->setChannelURL(urlText);
    // A channel without a title leaves an existing subscription its earlier name.
    if (!channel.title.isEmpty()) {
        subscription->setChannelName(channel.title);
    }
    if (podcast) {
        subscription->setItunesCollectionID(podcast->collectionId);
        // The collection id stands in as identifier only where there is none yet; an identifier
        // already set is kept.
        if (!subscription->channelIdentifier()) {
            subscription->setChannelIdentifier(QString::number(podcast->collectionId));
        }
    }
    applyRSSChannelFields(*subscription, channel);
    if (enableAndSync) {
        // Subscribing again switches a disabled subscription back on and drops its recorded
        // baseline and last synchronisation, so the synchronisation below finds neither, as must
        // hold before it starts.
        subscription->setIsEnabled(true);
        subscription->setBaselineSourceIDsRaw(std::nullopt);
        subscription->setLastSyncedAt(std::nullopt);
    }
    if (changed) {
        feed->setUpdatedAt(m_services.clock.now());
    }
    setSelectedFeedID(feedID);
    // Saved before the synchronisation, so that if it throws, the subscription itself has already
    // been handed to the store. The error then reaches the calling subscribe method, which reports
    // it.
    saveContext();
    if (changed) {
        feedDidChange(feed);
    }
    if (enableAndSync) {
        // Neither feed nor subscription is touched after this wait; the caller gets the id and
        // looks the feed up for itself.
        co_await syncRSSSubscription(subscription->id());
        if (!self) {
            co_return std::nullopt;
        }
        // The new episodes' notes are ready for the next search before anyone types it.
        Platform::startDetached(
            [self]() -> QCoro::Task<> {
                if (self) {
                    co_await self->prepareSearchTexts();
                }
            },
            QStringLiteral("search texts"), channel.title);
    }
    co_return feedID;
}

// Makes the subscription and hands its ownership to the model context; the returned pointer does
// not own it. Nothing is saved here, which is left to subscribeToRSSChannel once the remaining
// fields are set.
ChannelSubscription* AppController::createRSSSubscription(const QString& feedURL, const RSSChannel& channel,
                                                          PodcastFeed& feed)
{
    auto subscription = std::make_unique<ChannelSubscription>();
    subscription->setCreatedAt(m_services.clock.now());
    subscription->setSourceKindRaw(QStringLiteral("rss"));
    subscription->setChannelURL(feedURL);
    subscription->setChannelName(channel.title);
    subscription->setPreferredFormatRaw(rawValue(importFormat()));
    ChannelSubscription* inserted = context().insert(std::move(subscription));
    inserted->setFeed(&feed);
    return inserted;
}

// The import bar's podcast search ---------------------------------------------------------------

void AppController::setRssSearchQuery(const QString& query)
{
    assign(m_rssSearchQuery, query, &AppController::rssSearchQueryChanged);
}

void AppController::setRssSearchSuggestions(const QList<RSSSearchResult>& suggestions)
{
    assign(m_rssSearchSuggestions, suggestions, &AppController::rssSearchSuggestionsChanged);
}

// Moves each character up by 0xE0000, which turns ASCII into Unicode's invisible tag characters:
// r, U+0072, becomes U+E0072. The text is walked by code point, not by UTF-16 unit, so a surrogate
// pair is shifted as one character.
QString AppController::invisibleTagCharacters(const QString& text)
{
    QString marker;
    for (const char32_t scalar : text.toUcs4()) {
        const char32_t shifted = scalar + 0xE0000;
        // Unicode ends at 0x10FFFF, so 0x2FFFF is the last value that can be shifted; higher ones
        // are left out of the marker.
        if (shifted > 0x10FFFF || (shifted >= 0xD800 && shifted <= 0xDFFF)) {
            continue;
        }
        marker.append(QString::fromUcs4(&shifted, 1));
    }
    return marker;
}

// The marker stands for a suggestion inside the query text. refreshRSSSuggestions builds it anew
// for each suggestion and compares, so both sides must use this one method.
QString AppController::suggestionMarker(const RSSSearchResult& suggestion)
{
    return invisibleTagCharacters(QStringLiteral("rss:") + suggestion.id());
}

// Decides whether input is a feed address or words to search for. An empty result makes
// refreshRSSSuggestions search the directory and submitRSSInput fall back on the first suggestion.
std::optional<QUrl> AppController::feedURLFromInput(const QString& text)
{
    const QUrl url(linkText(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    // Being a valid URL is not enough: words such as news:today parse as one, with news for a
    // scheme.
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")) {
        return std::nullopt;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    // A host without a dot, such as localhost, is refused; a dotted IPv4 address passes.
    if (host.isEmpty() || !host.contains(QLatin1Char('.'))) {
        return std::nullopt;
    }
    return url;
}

// Starts the subscription and returns without waiting for it. The suggestion is captured by copy,
// because the caller's object is gone by the time the answer arrives.
void AppController::subscribeToSearchResult(const RSSSearchResult& suggestion, std::optional<QUuid> targetFeedID)
{
    QPointer<AppController> self(this);
    Platform::startDetached(
        [self, suggestion, targetFeedID]() -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            std::optional<SubscribeFailure> failure;
            // A podcast row subscribes and synchronises; an episode row subscribes without
            // synchronising and queues that episode.
            if (const ITunesPodcast* podcast = suggestion.asPodcast()) {
                failure = co_await self->subscribeToDirectoryPodcast(*podcast, targetFeedID);
            } else if (const ITunesEpisodeHit* hit = suggestion.asEpisode()) {
                failure = co_await self->subscribeToDirectoryEpisode(*hit, targetFeedID);
            }
            // The person chose the row in the main window's import bar: they hear there.
            if (self && failure) {
                self->setImportError(searchResultFailureText(suggestion, *failure));
            }
        },
        suggestion.asPodcast() ? QStringLiteral("RSS subscribe") : QStringLiteral("RSS episode subscribe"),
        suggestion.feedURL().toString());
}

QCoro::Task<> AppController::refreshRSSSuggestions(std::vector<PodcastFeed*> feeds)
{
    // Each change of the text supersedes the search of the text before.
    m_rssSuggestionsToken.cancel();
    const Platform::CancellationToken token;
    // Member and local variable share one cancellation state: the next call cancels through the
    // member, and this search notices through its local copy.
    m_rssSuggestionsToken = token;

    for (const RSSSearchResult& suggestion : m_rssSearchSuggestions) {
        if (m_rssSearchQuery == suggestionMarker(suggestion)) {
            // Copied before the list is cleared, since suggestion refers to an element of that
            // list.
            const RSSSearchResult picked = suggestion;
            const std::optional<QUuid> target = pickedTarget(m_targetFeedID, feeds);
            setRssSearchSuggestions({});
            setRssSearchQuery(QString());
            subscribeToSearchResult(picked, target);
            co_return;
        }
    }
    const QString query = m_rssSearchQuery.trimmed();
    // An address is not searched for; it waits for submitRSSInput, and suggestions for earlier
    // text are removed.
    if (query.isEmpty() || feedURLFromInput(query)) {
        setRssSearchSuggestions({});
        co_return;
    }
    QPointer<AppController> self(this);
    try {
        // Waits for a pause in typing. With keys 100 ms apart, each new one cancels the wait
        // before it, and a single search goes out 250 ms after the last.
        co_await m_services.clock.sleep(std::chrono::milliseconds(250), token);
        if (!self || token.isCancelled()) {
            co_return;
        }
        QList<RSSSearchResult> results = co_await rssService().searchDirectory(query, 10, 6, token);
        // Checked again after the search, because an answer to older text must not replace the
        // suggestions for newer text.
        if (!self || token.isCancelled()) {
            co_return;
        }
        setRssSearchSuggestions(results);
    } catch (const std::exception& error) {
        // A superseded search leaves the list alone, as it now belongs to the later one. Any other
        // failure just empties the list, without a message.
        if (!self || token.isCancelled() || Platform::isCancellation(error)) {
            co_return;
        }
        setRssSearchSuggestions({});
    }
}

// Tries the input in a fixed order: an overlong link is refused with a message, an address is
// subscribed to, and otherwise the first suggestion is taken. With no suggestions, nothing happens
// and the text stays in the bar.
void AppController::submitRSSInput(const std::vector<PodcastFeed*>& feeds)
{
    const QString text = m_rssSearchQuery.trimmed();
    if (const std::optional<QString> overlong = overlongLinkText(text)) {
        setRssSearchSuggestions({});
        setRssSearchQuery(QString());
        setImportError(*overlong + QStringLiteral(" Check what was copied, then paste the link again."));
        return;
    }
    // The destination is settled now, so a different pick made while the feed is being fetched
    // does not redirect this subscription.
    const std::optional<QUuid> target = pickedTarget(m_targetFeedID, feeds);
    if (const std::optional<QUrl> url = feedURLFromInput(text)) {
        setRssSearchSuggestions({});
        setRssSearchQuery(QString());
        QPointer<AppController> self(this);
        Platform::startDetached(
            [self, url = *url, target]() -> QCoro::Task<> {
                if (!self) {
                    co_return;
                }
                const std::optional<SubscribeFailure> failure = co_await self->subscribeToFeedURL(url, target);
                if (self && failure) {
                    self->setImportError(subscribeFailureText(url, *failure));
                }
            },
            QStringLiteral("RSS feed subscribe"), url->toString());
        return;
    }
    if (!m_rssSearchSuggestions.isEmpty()) {
        const RSSSearchResult first = m_rssSearchSuggestions.first();
        setRssSearchSuggestions({});
        setRssSearchQuery(QString());
        subscribeToSearchResult(first, target);
    }
}

void AppController::pasteRSSInput(const std::vector<PodcastFeed*>& feeds)
{
    const std::optional<QString> text = trimmedNonEmpty(m_services.clipboard.text());
    if (!text) {
        // A clipboard with no text, or only blanks, leaves the query as it was.
        return;
    }
    setRssSearchQuery(*text);
    submitRSSInput(feeds);
}

// The RSS browser -------------------------------------------------------------------------------

void AppController::setRssBrowserState(std::optional<RSSChannel> channel, bool loading, std::optional<QString> error)
{
    // Compared before the moves below, which would leave the arguments without the values to
    // compare.
    const bool same = m_rssBrowserChannel == channel && m_rssBrowserIsLoading == loading && m_rssBrowserError == error;
    m_rssBrowserChannel = std::move(channel);
    m_rssBrowserIsLoading = loading;
    m_rssBrowserError = std::move(error);
    if (!same) {
        Q_EMIT rssBrowserChanged();
    }
}

// Empties the browser, shows it as loading, then fills it with the channel or the error text. A
// missing subscription or an unusable address returns before the generation is raised, so the
// current contents and any load under way carry on.
QCoro::Task<> AppController::loadRSSBrowser(QUuid subscriptionID)
{
    const ChannelSubscription* subscription = context().object<ChannelSubscription>(subscriptionID);
    if (!subscription) {
        co_return;
    }
    const QUrl url(subscription->channelURL(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        co_return;
    }
    // A load started later, for this subscription or another, wins over this one whenever it
    // answers: a slow answer never fills a browser that has moved on.
    const quint64 generation = ++m_rssBrowserGeneration;
    m_rssBrowserSubscriptionID = subscriptionID;
    m_rssBrowserQueued.clear();
    m_rssBrowserChannel.reset();
    m_rssBrowserError.reset();
    m_rssBrowserIsLoading = true;
    // Emitted without a comparison, unlike in setRssBrowserState, because the subscription and the
    // queued marks have changed too and that method does not look at them.
    Q_EMIT rssBrowserChanged();

    QPointer<AppController> self(this);
    std::optional<RSSChannel> channel;
    std::optional<QString> error;
    try {
        channel = co_await rssService().fetchFeed(url);
    } catch (const std::exception& failure) {
        error = Platform::errorText(failure);
    }
    // The controller is tested first; reading the generation of one that is gone would touch freed
    // memory.
    if (!self || generation != m_rssBrowserGeneration) {
        co_return;
    }
    setRssBrowserState(std::move(channel), false, std::move(error));
}

void AppController::queueRSSBrowserItem(const RSSItem& item, const ChannelSubscription& subscription)
{
    // The rows on screen belong to the subscription the browser was loaded for; an item of one
    // feed is never queued into another's.
    if (m_rssBrowserSubscriptionID != subscription.id() || !subscription.feed()) {
        return;
    }
    const QUrl url(subscription.channelURL(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return;
    }
    // Marked and announced before the item is handed on, so the row can show it as queued at once.
    // The marks last until the next load clears them.
    m_rssBrowserQueued.insert(item.guid());
    Q_EMIT rssBrowserChanged();
    enqueueRSSItem(item, url, *subscription.feed(), item.title(), false);
}

// Looks for a picture in order: the fetched channel's, the address kept with the subscription,
// then the feed's own artwork. A kept address that is malformed or relative is passed over.
std::optional<QUrl> AppController::rssBrowserFallbackArtworkURL(const RSSChannel& channel,
                                                                const ChannelSubscription& subscription) const
{
    if (channel.artworkURL) {
        return channel.artworkURL;
    }
    if (subscription.rssArtworkURL()) {
        const QUrl url(*subscription.rssArtworkURL(), QUrl::StrictMode);
        if (url.isValid() && !url.isRelative()) {
            return url;
        }
    }
    if (subscription.feed()) {
        return feedArtworkURL(*subscription.feed());
    }
    return std::nullopt;
}

// Compares the item's guid with the source identifiers of the episodes in the subscription's own
// feed. The same item imported into another feed does not count, and a subscription without a feed
// has nothing imported.
bool AppController::isRSSItemImported(const RSSItem& item, const ChannelSubscription& subscription) const
{
    if (!subscription.feed()) {
        return false;
    }
    for (const Episode* episode : subscription.feed()->episodes()) {
        if (episode->sourceIdentifier() == item.guid()) {
            return true;
        }
    }
    return false;
}

} // namespace Wavelore
