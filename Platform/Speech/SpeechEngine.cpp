/*
 * Gives callers the process-wide engine: an installed replacement, which is not owned and must
 * outlive its use, or else a default built on first need.
 */
#include "Platform/Speech/SpeechEngine.h"

#include "Platform/Speech/PocketSphinxEngine.h"

#include <atomic>

namespace Platform::Speech {

namespace {
std::atomic<SpeechEngine*> installedEngine{nullptr};
} // namespace

SpeechEngine& SpeechEngine::shared()
{
    if (SpeechEngine* engine = installedEngine.load()) {
        return *engine;
    }
    static PocketSphinxEngine defaultEngine;
    return defaultEngine;
}

void SpeechEngine::setShared(SpeechEngine* engine)
{
    installedEngine.store(engine);
}

} // namespace Platform::Speech
