#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include "Platform/Async/CancellationToken.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace Platform::Speech {
class SpeechEngine;
}

namespace Tallyloom {

// Turns the speech of one audio or video file into timed transcript lines on the device, and
// publishes its progress while it works. Decoding and recognition run on the thread pool; the
// properties change on the main thread only, and a change to an equal value is not signalled.
// One run at a time per instance: callers start a new instance or wait. The transcriber does
// not save anything; callers keep its segments through TallyloomProcessingStore.
class Transcriber : public QObject {
    Q_OBJECT
public:
    // engine: the recogniser to use; nullptr means SpeechEngine::shared().
    explicit Transcriber(Platform::Speech::SpeechEngine* engine = nullptr, QObject* parent = nullptr);
    ~Transcriber() override;

    bool isTranscribing() const { return m_isTranscribing; }
    // The error of the last run; none after a successful run.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // 0 at the start of a run, at most 0.99 while results arrive, 1 after a successful run.
    double progress() const { return m_progress; }
    // The transcript of the current or last run, in the order the recogniser delivered it.
    const TallyloomSegments& segments() const { return m_segments; }
    // The file name of the current or last run.
    const std::optional<QString>& fileName() const { return m_fileName; }

    // Transcribes the file's audio with the model of the locale (an identifier such as "en-US").
    // Never throws: the outcome is read from the properties.
    QCoro::Task<> transcribe(QString mediaPath, QString localeIdentifier);

    // Stops the current run; it ends with an error message saying it was cancelled.
    void cancel();
    // Whether the current or last run was stopped by cancel() rather than ending by itself.
    bool wasCancelled() const { return m_token.isCancelled(); }

    // Shows a stored or edited transcript without running: the window model fills an idle
    // transcriber from a record, and the transcript lists write the user's edits through it.
    void setSegments(TallyloomSegments segments);
    void setFileName(std::optional<QString> value);

    struct ResultQueue;

Q_SIGNALS:
    void isTranscribingChanged(bool isTranscribing);
    void errorMessageChanged();
    void progressChanged(double progress);
    // segmentAppended is sent for each new line, segmentsChanged for every change of the list.
    void segmentAppended(const Tallyloom::TallyloomSegment& segment);
    void segmentsChanged();
    void fileNameChanged();

private:
    void setIsTranscribing(bool value);
    void setErrorMessage(std::optional<QString> value);
    void setProgress(double value);
    void clearSegments();
    // Applies the results the recogniser has delivered so far.
    void applyResults();

    Platform::Speech::SpeechEngine* m_engine;
    bool m_isTranscribing = false;
    std::optional<QString> m_errorMessage;
    double m_progress = 0;
    TallyloomSegments m_segments;
    std::optional<QString> m_fileName;

    // Of the current run.
    double m_duration = 0;
    Platform::CancellationToken m_token;
    std::shared_ptr<ResultQueue> m_results;
};

} // namespace Tallyloom
