#pragma once

#include <vector>

namespace Wavelore {

class AppController;
class Episode;

// Two episode operations the editors need whose home is another topic of the controller
// (retention and the delayed release). Until those topics provide them, these free functions do
// the same work over the controller's public operations; the editors call nothing else of them.

// Sets the episode's automatic deletion. Under the age rule an enabled episode gets an expiry
// `autoDeleteRetentionDays` days from now when `reset` is asked or it has none yet; otherwise
// (disabled, or the count rule) its expiry is cleared. Touches `updatedAt` and saves; the feed
// document is not rewritten, since retention does not appear in it.
void setAutoDelete(AppController& controller, Episode& episode, bool enabled, bool reset);

// Hides (true) or shows (false) the episodes whose visibility differs; nothing at all when none
// differs. Clears their release time, touches them and their feeds, saves once, rewrites each
// affected feed once and reschedules the delayed release.
void setHiddenFromRSS(AppController& controller, const std::vector<Episode*>& episodes, bool hidden);

} // namespace Wavelore
