#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/DescriptionOnThePool.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Wavelore/Acquisition/YouTubeService.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Processing/EpisodeProcessing.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Subscriptions/DescriptionHTML.h"
#include "Wavelore/Subscriptions/DescriptionText.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

namespace Wavelore {

namespace {

QString numberText(const std::optional<qint64>& number)
{
    return number ? QString::number(*number) : QString();
}

constexpr qsizetype kVideoIDLength = 11;

bool isVideoID(const QString& text)
{
    return text.size() == kVideoIDLength && YouTubeService::isValidVideoID(text);
}

// The link as stored: a bare video id becomes its watch link, since the stored link is what the
// feed item and the episode pane hand on as an address.
std::optional<QString> storedVideoLink(const QString& text)
{
    const std::optional<QString> link = trimmedNonEmpty(text);
    if (link && isVideoID(*link)) {
        return YouTubeService::watchURL(*link);
    }
    return link;
}

// Starts a step of the episode's processing after the save; the controller may be gone by the
// time it runs.
void startProcessing(AppController& controller, const QUuid& id, QCoro::Task<> (EpisodeProcessing::*step)(QUuid),
                     const QString& what)
{
    QPointer<AppController> weak(&controller);
    Platform::startDetached(
        [weak, id, step]() -> QCoro::Task<> {
            if (weak && weak->services().processing) {
                co_await (weak->services().processing->*step)(id);
            }
        },
        what, QStringLiteral("episode ") + uuidText(id));
}

} // namespace

EpisodeEditorViewModel::EpisodeEditorViewModel(ModelContext& context, const Episode& episode, QObject* parent)
    : EditorViewModel(parent)
    , m_context(context)
    , m_episodeID(episode.id())
    , m_isLocalFile(episode.sourceKind() == SourceKind::localFile)
    , m_hasRSSMetadata(episode.rssMetadata() != nullptr)
    , m_title(episode.title())
    , m_publishedAt(episode.publishedAt())
    , m_isIncludedInRSS(!episode.isHiddenFromRSS())
    , m_autoDeleteEnabled(episode.autoDeleteEnabled())
    , m_language(episode.effectiveLanguage())
    , m_youtubeURL(episode.youtubeURL().value_or(QString()))
{
    // Every description takes the one road, read on the pool into short blocks: how long a
    // text takes to lay out depends on its script as much as on its length, so no length is
    // short enough to be laid out whole here.
    const RSSItemMetadata* item = episode.rssMetadata();
    if (item && !item->isHtmlDescriptionLoaded()) {
        // The item's HTML left in the store is long, as notes left there are: it is read on the
        // pool, and the notes with it only if it turns out blank.
        m_storedHTML = m_context.storedHtmlDescriptionsReader({item});
        m_storedNotes = m_context.storedDescriptionsReader({&episode});
        m_showsStartFirst = true;
        m_unloadedDescription = std::make_unique<DescriptionSource>(DescriptionSource{
            std::nullopt, episode.isDescriptionLoaded() ? episode.episodeDescription() : QString()});
    } else if (std::optional<DescriptionSource> html = htmlDescriptionSource(episode);
               !html && !episode.isDescriptionLoaded()) {
        // Notes left in the store are long ones (LibraryStore::kLongestLoadedDescription bytes
        // and more), and reading them here would hold the window while up to megabytes come
        // from the file: they are read on the pool with the rest. Their length is unknown until
        // then, so their start is shown first; for one a little over the shortest left in the
        // store the start is the whole, and the whole follows at once.
        m_storedNotes = m_context.storedDescriptionsReader({&episode});
        m_showsStartFirst = true;
        m_unloadedDescription = std::make_unique<DescriptionSource>();
    } else {
        auto source = std::make_unique<DescriptionSource>(html ? std::move(*html) : descriptionSource(episode));
        m_showsStartFirst = source->length() > kDescriptionStartLength;
        m_unloadedDescription = std::move(source);
    }
    m_description = std::make_shared<DescriptionDocument>();
    if (const RSSItemMetadata* metadata = episode.rssMetadata()) {
        m_rssTitle = metadata->itunesTitle().value_or(QString());
        m_rssAuthor = metadata->author().value_or(QString());
        m_rssLink = metadata->link().value_or(QString());
        m_rssSubtitle = metadata->itunesSubtitle().value_or(QString());
        m_rssSeason = numberText(metadata->itunesSeasonNumber());
        m_rssEpisode = numberText(metadata->itunesEpisodeNumber());
    }
}

EpisodeEditorViewModel::~EpisodeEditorViewModel()
{
    // The sheet closed: the description still being made is no longer wanted.
    m_descriptionToken.cancel();
    releaseOnThePool(std::move(m_description));
}

Episode* EpisodeEditorViewModel::episode() const
{
    Episode* episode = m_context.object<Episode>(m_episodeID);
    return episode && !episode->isDeleted() ? episode : nullptr;
}

void EpisodeEditorViewModel::setTitle(const QString& title) { assign(m_title, title); }
void EpisodeEditorViewModel::setPublishedAt(const QDateTime& date) { assign(m_publishedAt, date); }
void EpisodeEditorViewModel::setIncludedInRSS(bool included) { assign(m_isIncludedInRSS, included); }
void EpisodeEditorViewModel::setAutoDeleteEnabled(bool enabled) { assign(m_autoDeleteEnabled, enabled); }
void EpisodeEditorViewModel::setLanguage(FeedLanguage language) { assign(m_language, language); }
void EpisodeEditorViewModel::setYoutubeURL(const QString& text) { assign(m_youtubeURL, text); }
void EpisodeEditorViewModel::setRssTitle(const QString& text) { assign(m_rssTitle, text); }
void EpisodeEditorViewModel::setRssAuthor(const QString& text) { assign(m_rssAuthor, text); }
void EpisodeEditorViewModel::setRssLink(const QString& text) { assign(m_rssLink, text); }
void EpisodeEditorViewModel::setRssSubtitle(const QString& text) { assign(m_rssSubtitle, text); }
void EpisodeEditorViewModel::setRssSeason(const QString& text) { assign(m_rssSeason, text); }
void EpisodeEditorViewModel::setRssEpisode(const QString& text) { assign(m_rssEpisode, text); }

bool EpisodeEditorViewModel::descriptionChanged() const
{
    return m_descriptionHandedOver || m_descriptionEdited;
}

void EpisodeEditorViewModel::loadDescription()
{
    if (const std::unique_ptr<DescriptionSource> source = std::move(m_unloadedDescription)) {
        readOnThePool(*source, std::exchange(m_storedHTML, nullptr), std::exchange(m_storedNotes, nullptr));
    }
}

void EpisodeEditorViewModel::readOnThePool(const DescriptionSource& unread, StoredNotesReader storedHTML,
                                           StoredNotesReader storedNotes)
{
    QThread* const mainThread = thread();
    QPointer<EpisodeEditorViewModel> self(this);
    const Platform::CancellationToken token = m_descriptionToken;
    const QColor linkColor = QGuiApplication::palette().color(QPalette::Link);
    const bool startFirst = m_showsStartFirst;
    Platform::startDetached(
        [self, unread, storedHTML = std::move(storedHTML), storedNotes = std::move(storedNotes), mainThread, token,
         linkColor, startFirst]() -> QCoro::Task<> {
            DescriptionSource source = unread;
            // What is still in the store is read first, off the window's thread. The episode keeps
            // the notes read (unless it got notes of its own meanwhile), so the pane and a later
            // save see the text the sheet shows without reading the store again.
            if (storedHTML || storedNotes) {
                struct Read {
                    std::optional<QString> html; // when not blank
                    ModelContext::StoredDescriptions notes;
                };
                Read read = co_await Platform::runInBackground([storedHTML, storedNotes, token] {
                    Read read;
                    if (token.isCancelled()) {
                        return read;
                    }
                    for (auto& [id, html] : storedHTML ? storedHTML() : ModelContext::StoredDescriptions{}) {
                        if (!QStringView(html).trimmed().isEmpty()) {
                            read.html = std::move(html);
                        }
                    }
                    if (!read.html && storedNotes) {
                        read.notes = storedNotes();
                    }
                    return read;
                });
                if (!self || token.isCancelled()) {
                    co_return;
                }
                if (read.html) {
                    source.html = std::move(read.html);
                }
                for (auto& [id, notes] : read.notes) {
                    source.plain = notes;
                    if (const Episode* episode = self->episode(); episode && episode->id() == id) {
                        episode->keepStoredDescription(std::move(notes));
                    }
                }
            }
            // A long one's start first, read-only, so the person reads the notes while the rest
            // is read. Closing the sheet cancels the token, which ends the reading within a step.
            if (startFirst) {
                std::shared_ptr<QTextDocument> start =
                    co_await readForEditor(source, token, {linkColor, kDescriptionStartLength}, mainThread);
                if (!self || token.isCancelled()) {
                    releaseOnThePool(std::move(start));
                    co_return;
                }
                // The document shown lives on until the editor has taken the new one.
                releaseOnThePool(std::exchange(self->m_description, std::move(start)));
                Q_EMIT self->descriptionStartShown();
            }
            std::shared_ptr<QTextDocument> whole = co_await readForEditor(source, token, {linkColor, std::nullopt}, mainThread);
            if (!self || token.isCancelled()) {
                releaseOnThePool(std::move(whole));
                co_return;
            }
            markEdits(*whole, self, self->m_descriptionEdited);
            const std::shared_ptr<QTextDocument> shown = std::exchange(self->m_description, std::move(whole));
            self->m_descriptionLoaded = true;
            Q_EMIT self->descriptionLoaded();
            releaseOnThePool(shown);
        },
        QStringLiteral("episode description"), uuidText(m_episodeID));
}

void EpisodeEditorViewModel::writeDescription()
{
    if (!m_descriptionLoaded || m_descriptionHandedOver) {
        return;
    }
    m_descriptionHandedOver = true;
    std::shared_ptr<QTextDocument> document = handedOver(m_description);
    QThread* const mainThread = thread();
    QPointer<EpisodeEditorViewModel> self(this);
    const Platform::CancellationToken token = m_descriptionToken;
    DescriptionWriter writer = m_descriptionWriter ? m_descriptionWriter : DescriptionWriter(&Wavelore::writeDescription);
    Platform::startDetached(
        [self, document = std::move(document), token, mainThread, writer = std::move(writer)]() mutable -> QCoro::Task<> {
            DescriptionWriting writing =
                co_await writtenOnThePool(std::move(document), token, mainThread, std::move(writer));
            if (!self) {
                releaseOnThePool(std::move(writing.unwritten));
                co_return;
            }
            if (!writing.written) {
                // Nothing is stored; the notes are as they were before Save, to save again or not.
                releaseOnThePool(std::exchange(self->m_description, std::move(writing.unwritten)));
                self->m_descriptionHandedOver = false;
                Q_EMIT self->descriptionNotWritten(writing.failure);
                co_return;
            }
            self->m_writtenDescription = std::make_unique<StoredDescription>(std::move(*writing.written));
            Q_EMIT self->descriptionWritten();
        },
        QStringLiteral("episode description"), uuidText(m_episodeID));
}

std::optional<QDateTime> EpisodeEditorViewModel::shownExpiry(const Preferences& preferences) const
{
    const Episode* edited = episode();
    if (!edited || !m_autoDeleteEnabled || preferences.autoDeletePolicy() != AutoDeletePolicy::age) {
        return std::nullopt;
    }
    return edited->expiresAt();
}

QString EpisodeEditorViewModel::autoDeleteFooter(const Preferences& preferences) const
{
    if (!m_autoDeleteEnabled) {
        return tr("This episode is kept until you delete it manually.");
    }
    if (preferences.autoDeletePolicy() == AutoDeletePolicy::count) {
        return tr("This episode is deleted automatically once its feed keeps %1 newer episodes.")
            .arg(preferences.autoDeleteKeepCount());
    }
    return tr("This episode is deleted automatically %1 days after it was added.")
        .arg(preferences.autoDeleteRetentionDays());
}

bool EpisodeEditorViewModel::canSave() const
{
    return trimmedNonEmpty(m_title).has_value() && !youtubeLinkProblem();
}

std::optional<qint64> EpisodeEditorViewModel::parseEpisodeNumber(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && isBlank(text[start])) {
        ++start;
    }
    while (end > start && isBlank(text[end - 1])) {
        --end;
    }
    const QStringView number = QStringView(text).mid(start, end - start);
    qsizetype digits = 0;
    if (!number.isEmpty() && (number[0] == u'+' || number[0] == u'-')) {
        digits = 1;
    }
    if (digits == number.size()) {
        return std::nullopt; // empty, or a sign alone
    }
    for (qsizetype i = digits; i < number.size(); ++i) {
        // ASCII digits only: toLongLong would also take other scripts' digits.
        if (number[i] < u'0' || number[i] > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = number.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<QString> EpisodeEditorViewModel::linkProblem(const QString& text)
{
    const std::optional<QString> link = trimmedNonEmpty(text);
    if (!link) {
        return std::nullopt;
    }
    if (isVideoID(*link)) {
        return std::nullopt;
    }
    const QUrl url(*link, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() && YouTubeService::isSiteURL(url) &&
        YouTubeService::extractVideoID(url)) {
        return std::nullopt;
    }
    return tr("Enter a link to a YouTube video or its 11-character video ID.");
}

bool EpisodeEditorViewModel::commit(AppController& controller)
{
    Episode* edited = episode();
    if (!edited || !canSave()) {
        return false;
    }
    const AppServices& services = controller.services();
    const bool hadVideoReference = edited->youtubeVideoReference().has_value();

    // The title as its one-line field shows it, however many lines were pasted into it.
    const QString title = oneLineText(m_title);
    if (title != edited->title()) {
        // The files take their names from the title through the file-name cleaning, so a title
        // such as "A/../x" names a file inside the episode's folder and nothing else.
        controller.renameEpisodeFiles(*edited, title);
        edited->setTitle(title);
    }

    PodcastFeed* feed = edited->feed();
    if (feed && feed->language() == m_language) {
        edited->setLanguage(std::nullopt);
    } else {
        edited->setLanguage(m_language);
    }

    const bool describedAnew = descriptionChanged();
    if (describedAnew) {
        if (!m_writtenDescription) {
            m_writtenDescription = std::make_unique<StoredDescription>(Wavelore::writeDescription(*m_description));
        }
        edited->setEpisodeDescription(m_writtenDescription->plain);
        if (RSSItemMetadata* metadata = edited->rssMetadata()) {
            metadata->setHtmlDescription(m_writtenDescription->html);
        }
    }

    edited->setYoutubeURL(storedVideoLink(m_youtubeURL));
    edited->setPublishedAt(m_publishedAt);

    edited->setAutoDeleteEnabled(m_autoDeleteEnabled);
    if (m_autoDeleteEnabled && services.preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
        if (!edited->expiresAt()) {
            edited->setExpiresAt(services.preferences.autoDeleteExpiry(services.clock.now()));
        }
    } else {
        edited->setExpiresAt(std::nullopt);
    }

    if (RSSItemMetadata* metadata = edited->rssMetadata()) {
        metadata->setItunesTitle(trimmedNonEmpty(oneLineText(m_rssTitle)));
        metadata->setAuthor(trimmedNonEmpty(oneLineText(m_rssAuthor)));
        metadata->setLink(trimmedNonEmpty(m_rssLink));
        metadata->setItunesSeasonNumber(parseEpisodeNumber(m_rssSeason));
        metadata->setItunesEpisodeNumber(parseEpisodeNumber(m_rssEpisode));
        metadata->setItunesSubtitle(trimmedNonEmpty(oneLineText(m_rssSubtitle)));
    }

    const bool hidden = !m_isIncludedInRSS;
    if (hidden != edited->isHiddenFromRSS()) {
        // Touches, saves and rewrites the feed itself.
        controller.setHiddenFromRSS({edited}, hidden);
    } else {
        const QDateTime now = services.clock.now();
        edited->setUpdatedAt(now);
        if (feed) {
            feed->setUpdatedAt(now);
        }
        controller.saveContext();
        if (feed) {
            controller.feedDidChange(feed);
        }
    }

    // The description's chapter lines are the episode's chapters until the person edits those.
    if (describedAnew && services.processing) {
        startProcessing(controller, m_episodeID, &EpisodeProcessing::takeDescriptionChapters,
                        QStringLiteral("description chapters"));
    }
    if (!hadVideoReference && edited->youtubeVideoReference() && services.processing) {
        startProcessing(controller, m_episodeID, &EpisodeProcessing::processEpisode,
                        QStringLiteral("episode processing"));
    }
    return true;
}

} // namespace Wavelore
