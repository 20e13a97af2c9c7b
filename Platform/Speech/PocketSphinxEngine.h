#pragma once

#include "Platform/Speech/SpeechEngine.h"

#include <QStringList>

#include <memory>

namespace Platform::Speech {

// Recognition with pocketsphinx over the installed models (see SpeechModels.h). Loaded models
// stay in memory for the life of the engine, so later runs in the same language start at once.
class PocketSphinxEngine : public SpeechEngine {
public:
    // roots: where models are looked for; empty means defaultModelRoots(), read at each use.
    explicit PocketSphinxEngine(QStringList modelRoots = {});
    ~PocketSphinxEngine() override;

    std::optional<QString> supportedLocale(const QString& locale) const override;
    std::unique_ptr<RecognitionSession> startSession(const QString& locale) override;
    // Loaded decoders waiting for the next run. Each memory release (Platform/Memory.h) lets
    // go of them: a loaded model takes tens of megabytes, and once a batch has ended the next
    // run may be days away.
    std::size_t idleDecoderCount() const;

    struct DecoderPool;

private:
    QStringList roots() const;

    QStringList m_roots;
    std::shared_ptr<DecoderPool> m_pool;
};

} // namespace Platform::Speech
