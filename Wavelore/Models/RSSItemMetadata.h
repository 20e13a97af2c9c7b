#pragma once

#include "Wavelore/Models/PersistentModel.h"

#include <QString>

#include <optional>

namespace Wavelore {

class Episode;

// The podcast-specific fields of an episode that came from a publisher's RSS feed, written
// back into the generated feed. It lives and dies with its episode.
class RSSItemMetadata : public PersistentModel {
public:
    RSSItemMetadata();
    ~RSSItemMetadata() override;

    WAVELORE_STORED_PROPERTY(QString, guid, setGuid);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, itunesTitle, setItunesTitle);
    WAVELORE_STORED_PROPERTY(std::optional<qint64>, itunesEpisodeNumber, setItunesEpisodeNumber);
    WAVELORE_STORED_PROPERTY(std::optional<qint64>, itunesSeasonNumber, setItunesSeasonNumber);
    // As the feed spells it; "full" in any letter case marks a regular episode.
    WAVELORE_STORED_PROPERTY(std::optional<QString>, itunesEpisodeType, setItunesEpisodeType);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, itunesSubtitle, setItunesSubtitle);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, author, setAuthor);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, link, setLink);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, htmlDescription, setHtmlDescription);
    WAVELORE_STORED_PROPERTY(std::optional<QString>, episodeImageURL, setEpisodeImageURL);

public:
    // The owning episode; the same link as Episode::setRssMetadata seen from this side.
    Episode* episode() const { return m_episode; }
    void setEpisode(Episode* episode);

    // "Season s · Episode e", "Season s", "Episode e" or none.
    std::optional<QString> seasonEpisodeText() const;
    // The episode type with its first letter upper-cased; none for none, empty or "full".
    std::optional<QString> episodeTypeText() const;

private:
    explicit RSSItemMetadata(FromStore) : PersistentModel(Kind::rssItemMetadata, FromStore{}) {}
    RSSItemMetadata(const RSSItemMetadata&) = default;

    friend class DetachedFeed;
    friend class Episode;
    friend class ModelContext;
    friend struct LibrarySchema;

    Episode* m_episode = nullptr;
};

} // namespace Wavelore
