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
    WAVELORE_STORED_PROPERTY(std::optional<QString>, episodeImageURL, setEpisodeImageURL);

public:
    // The item's notes as the publisher wrote them, when they held markup. A long one stays in
    // the store until it is first read, as an episode's long notes do (Episode::episodeDescription),
    // and a save keeps the stored HTML of an item whose HTML was never read.
    const std::optional<QString>& htmlDescription() const
    {
        if (!m_htmlDescriptionLoaded) {
            loadHtmlDescription();
        }
        return m_htmlDescription;
    }
    void setHtmlDescription(std::optional<QString> value)
    {
        m_htmlDescription = std::move(value);
        m_htmlDescriptionLoaded = true;
        didChange();
    }
    // False while the HTML is still only in the store; an item whose HTML is there has some.
    bool isHtmlDescriptionLoaded() const { return m_htmlDescriptionLoaded; }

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

    void loadHtmlDescription() const;

    mutable std::optional<QString> m_htmlDescription;
    mutable bool m_htmlDescriptionLoaded = true;
    Episode* m_episode = nullptr;
};

} // namespace Wavelore
