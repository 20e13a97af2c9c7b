/*
 * Turns a media file into timed transcript segments. A run decodes the audio and feeds it to a
 * speech session in the background; the utterances cross to the main thread through a queue, where
 * applyResults cleans them up, appends them and signals. Each run has its own queue and
 * cancellation token, and a run that finds another queue in m_results when it ends leaves the
 * properties to the newer run.
 */
#include "TallyloomKit/Transcriber.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Media/AudioDecoder.h"
#include "Platform/Speech/SpeechEngine.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

namespace Tallyloom {

using Platform::Speech::RecognitionSession;
using Platform::Speech::SpeechEngine;
using Platform::Speech::Utterance;

// Results travel from the recognition thread to the main thread through this queue. The
// thread posts a wake-up when the queue turns non-empty; the main thread also empties it
// once more after recognition has ended, so no result is ever left behind.
struct Transcriber::ResultQueue {
    // Guards wake as well as pending, so detach cannot clear wake while push is calling it.
    std::mutex mutex;
    std::vector<Utterance> pending;
    std::function<void()> wake; // set and cleared on the main thread

    void push(std::vector<Utterance> items)
    {
        if (items.empty()) {
            return;
        }
        std::lock_guard lock(mutex);
        const bool wasEmpty = pending.empty();
        for (Utterance& item : items) {
            pending.push_back(std::move(item));
        }
        // Pushes of 2 and 3 utterances before the main thread gets to run post one wake-up, and
        // takeAll then returns all 5. The mutex is held during this call, so wake may only post:
        // calling applyResults directly would lock the same mutex again in takeAll.
        if (wasEmpty && wake) {
            wake();
        }
    }

    std::vector<Utterance> takeAll()
    {
        std::lock_guard lock(mutex);
        return std::exchange(pending, {});
    }

    // Once this returns, no push can reach the transcriber any more. The recognition thread may go
    // on filling the queue, which it keeps alive through its own shared pointer.
    void detach()
    {
        std::lock_guard lock(mutex);
        wake = nullptr;
    }
};

namespace {

using Decoder = std::shared_ptr<Platform::Media::AudioDecoder>;
using Session = std::shared_ptr<RecognitionSession>;

// The helpers below are plain functions, so no lambda is created inside a coroutine body.

QCoro::Task<Decoder> openAudio(const QString& mediaPath)
{
    return Platform::runInBackground([mediaPath] {
        using namespace Platform::Media;
        return std::make_shared<AudioDecoder>(mediaPath,
                                              AudioFormat{SpeechEngine::kSampleRate, 1, SampleType::Int16});
    });
}

QCoro::Task<Session> startSession(SpeechEngine* engine, const QString& locale)
{
    return Platform::runInBackground([engine, locale]() -> Session { return engine->startSession(locale); });
}

QCoro::Task<> recognize(Decoder decoder, Session session, std::shared_ptr<Transcriber::ResultQueue> results,
                        Platform::CancellationToken token)
{
    return Platform::runInBackground([decoder, session, results, token] {
        decoder->decodeAll(
            [&](const uint8_t* data, int frames, double) {
                // The cast and the use of frames as a sample count hold because openAudio asks for
                // one channel of 16-bit samples.
                results->push(session->feed(reinterpret_cast<const int16_t*>(data), std::size_t(frames)));
            },
            &token);
        token.throwIfCancelled();
        results->push(session->finish());
    });
}

std::shared_ptr<Transcriber::ResultQueue> makeResultQueue(Transcriber* transcriber, void (Transcriber::*apply)())
{
    auto queue = std::make_shared<Transcriber::ResultQueue>();
    queue->wake = [transcriber, apply] {
        QMetaObject::invokeMethod(transcriber, [transcriber, apply] { (transcriber->*apply)(); }, Qt::QueuedConnection);
    };
    return queue;
}

} // namespace

Transcriber::Transcriber(SpeechEngine* engine, QObject* parent)
    : QObject(parent), m_engine(engine ? engine : &SpeechEngine::shared())
{
}

Transcriber::~Transcriber()
{
    m_token.cancel();
    if (m_results) {
        m_results->detach();
    }
}

void Transcriber::cancel()
{
    m_token.cancel();
}

QCoro::Task<> Transcriber::transcribe(QString mediaPath, QString localeIdentifier)
{
    QPointer<Transcriber> self(this);
    clearSegments();
    setProgress(0);
    setErrorMessage(std::nullopt);
    setFileName(QFileInfo(mediaPath).fileName());
    setIsTranscribing(true);

    if (m_results) {
        m_results->detach();
    }
    m_token = Platform::CancellationToken();
    m_duration = 0;
    m_results = makeResultQueue(this, &Transcriber::applyResults);
    // The coroutine can outlive this object, so what it needs after a suspension is copied into
    // locals. Members may be touched again only after self has been checked.
    const auto results = m_results;
    const Platform::CancellationToken token = m_token;
    SpeechEngine* engine = m_engine;

    std::optional<QString> failure;
    try {
        Decoder decoder = co_await openAudio(mediaPath);
        if (!self) {
            co_return;
        }
        m_duration = decoder->source().durationSeconds;
        token.throwIfCancelled();
        Session session = co_await startSession(engine, localeIdentifier);
        token.throwIfCancelled();
        co_await recognize(decoder, session, results, token);
    } catch (const std::exception& error) {
        failure = Platform::errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (results != m_results) {
        // Another run started on this instance meanwhile; it owns the properties now.
        co_return;
    }
    // Runs after a failure too, so lines heard before it are kept. It must come before the
    // progress is set to 1, because each result applied sets it to 0.99 at most; a wake-up still
    // queued finds nothing left to apply.
    applyResults();
    results->detach();
    if (failure) {
        setErrorMessage(failure);
    } else {
        setProgress(1);
    }
    setIsTranscribing(false);
}

void Transcriber::applyResults()
{
    if (!m_results) {
        return;
    }
    for (const Utterance& result : m_results->takeAll()) {
        const QString text = result.text.trimmed();
        if (text.isEmpty()) {
            continue;
        }
        // A line lies within the media it was heard in, whatever the recogniser's clock says.
        const double start = m_duration > 0 ? std::clamp(result.start, 0.0, m_duration) : std::max(result.start, 0.0);
        TallyloomSegment segment(start, text);
        // Where its words end tells the silence after a line from the line.
        if (std::isfinite(result.end)) {
            // With 100 s of media, a line from 98 to 101 ends at 100; a line starting at 12 whose
            // end reads 11.5 ends at 12, so it never ends before it starts.
            const double end = std::max(start, result.end);
            segment.end = m_duration > 0 ? std::min(end, std::max(start, m_duration)) : end;
        }
        m_segments.append(segment);
        Q_EMIT segmentAppended(segment);
        Q_EMIT segmentsChanged();
        if (m_duration > 0) {
            const double fraction = result.end / m_duration;
            // An end of 30 in 120 s gives 0.25, and 119.9 gives 0.99, as 1 is kept for a finished
            // run. A NaN would pass through std::min, so it is replaced first.
            setProgress(std::isnan(fraction) ? 0.99 : std::min(fraction, 0.99));
        }
    }
}

void Transcriber::setIsTranscribing(bool value)
{
    if (m_isTranscribing != value) {
        m_isTranscribing = value;
        Q_EMIT isTranscribingChanged(value);
    }
}

void Transcriber::setErrorMessage(std::optional<QString> value)
{
    if (m_errorMessage != value) {
        m_errorMessage = std::move(value);
        Q_EMIT errorMessageChanged();
    }
}

void Transcriber::setProgress(double value)
{
    // Results that stay at the 0.99 cap signal once. A NaN would differ from itself and signal
    // every time, so callers must not pass one.
    if (m_progress != value) {
        m_progress = value;
        Q_EMIT progressChanged(value);
    }
}

void Transcriber::setFileName(std::optional<QString> value)
{
    if (m_fileName != value) {
        m_fileName = std::move(value);
        Q_EMIT fileNameChanged();
    }
}

void Transcriber::setSegments(TallyloomSegments segments)
{
    // Segments compare by id, start and text; a list that differs only in its end times leaves
    // m_segments as it is.
    if (m_segments != segments) {
        m_segments = std::move(segments);
        Q_EMIT segmentsChanged();
    }
}

void Transcriber::clearSegments()
{
    if (!m_segments.isEmpty()) {
        m_segments.clear();
        Q_EMIT segmentsChanged();
    }
}

} // namespace Tallyloom
