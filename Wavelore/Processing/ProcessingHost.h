#pragma once

#include "Wavelore/Models/LibraryEnums.h"

#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace Platform {
class Clock;
class SettingsStore;
} // namespace Platform

namespace Wavelore {

class Episode;
class ModelContext;
class PodcastFeed;
class Preferences;
class StorageManager;

// What the processing steps need of the program around them: the library, its settings and
// clock, where an episode's files are, and the feed and player upkeep that follows a changed
// file. The controller provides it; tests of the steps may provide their own.
class ProcessingHost {
public:
    virtual ~ProcessingHost() = default;

    virtual ModelContext& context() const = 0;
    virtual StorageManager& storage() const = 0;
    virtual Platform::Clock& clock() const = 0;
    virtual QNetworkAccessManager& network() const = 0;
    virtual Platform::SettingsStore& settings() const = 0;
    virtual Preferences& preferences() const = 0;

    // Saves the library; a failure is logged and the caller goes on.
    virtual void saveContext() = 0;
    // The file URL of the episode's file of that kind (the other kind standing in); none when
    // the episode has no file.
    virtual std::optional<QUrl> mediaURL(const Episode& episode, MediaKind kind) const = 0;
    virtual std::optional<QUrl> episodeThumbnailURL(const Episode& episode) const = 0;
    // The feed's document is written again and its listeners told.
    virtual void feedDidChange(PodcastFeed* feed) = 0;
    // While a change of an episode's files and chapters is made in several steps, its feed's
    // document waits for the whole change: a podcast app never reads a cut file's length beside
    // the chapter times of the uncut one. Holds nest; the last release writes the document once
    // when the feed changed meanwhile.
    virtual void holdFeedWrites(const QUuid& feedID) = 0;
    virtual void releaseFeedWrites(const QUuid& feedID) = 0;
    virtual void setHiddenFromRSS(const std::vector<Episode*>& episodes, bool hidden) = 0;
    // The source the shared player has loaded, and saving its position before the file changes.
    virtual std::optional<QUrl> currentPlayerURL() const = 0;
    virtual void savePlaybackPosition() = 0;
};

} // namespace Wavelore
