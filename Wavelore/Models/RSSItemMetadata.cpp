/*
 * Keeps the link between an episode and its feed metadata consistent from the metadata's side,
 * fetches HTML notes from the store on first read, and builds the display texts for season,
 * episode number and type.
 */
#include "Wavelore/Models/RSSItemMetadata.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"

#include <QTextBoundaryFinder>

namespace Wavelore {

RSSItemMetadata::RSSItemMetadata() : PersistentModel(Kind::rssItemMetadata) {}

RSSItemMetadata::~RSSItemMetadata()
{
    // The episode holds a plain pointer back, which would dangle if it weren't cleared here.
    if (m_episode) {
        m_episode->m_rssMetadata = nullptr;
    }
}

void RSSItemMetadata::setEpisode(Episode* episode)
{
    // Linking and unlinking go through the episode's setter, so both pointers are changed in one
    // place.
    if (episode) {
        episode->setRssMetadata(this);
    } else if (m_episode) {
        m_episode->setRssMetadata(nullptr);
    } else {
        didChange();
    }
}

void RSSItemMetadata::loadHtmlDescription() const
{
    const ModelContext* context = modelContext();
    // Without a context or a stored result the loaded flag stays false, so the next read tries
    // again.
    std::optional<QString> stored = context ? context->storedHtmlDescription(*this) : std::nullopt;
    // Unread HTML reads as none meanwhile and stays in the store as it is: a save keeps it.
    if (stored) {
        m_htmlDescription = std::move(*stored);
        m_htmlDescriptionLoaded = true;
    }
}

std::optional<QString> RSSItemMetadata::seasonEpisodeText() const
{
    const auto& season = m_itunesSeasonNumber;
    const auto& episode = m_itunesEpisodeNumber;
    if (season && episode) {
        return QStringLiteral("Season %1 \u00B7 Episode %2").arg(*season).arg(*episode);
    }
    if (season) {
        return QStringLiteral("Season %1").arg(*season);
    }
    if (episode) {
        return QStringLiteral("Episode %1").arg(*episode);
    }
    return std::nullopt;
}

std::optional<QString> RSSItemMetadata::episodeTypeText() const
{
    if (!m_itunesEpisodeType) {
        return std::nullopt;
    }
    const QString lowered = m_itunesEpisodeType->toLower();
    if (lowered.isEmpty() || lowered == QStringLiteral("full")) {
        return std::nullopt;
    }
    // Cutting at a grapheme boundary keeps a letter together with its combining marks. "TRAILER"
    // becomes "trailer", then "Trailer". The minimum of 1 covers a finder that reports no boundary
    // (-1).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lowered);
    const qsizetype firstEnd = std::max<qsizetype>(finder.toNextBoundary(), 1);
    return lowered.left(firstEnd).toUpper() + lowered.mid(firstEnd);
}

} // namespace Wavelore
