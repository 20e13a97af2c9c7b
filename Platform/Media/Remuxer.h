#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QString>

#include <optional>
#include <vector>

namespace Platform::Media {

// One source of a remux: its best audio and/or video stream is copied.
struct RemuxInput {
    QString path;
    bool audio = true;
    bool video = true;
    // Copies every stream the output container can hold instead (every audio, video and
    // subtitle track), with the source's chapters and metadata.
    bool everyStream = false;
};

struct RemuxOptions {
    // Container name as FFmpeg knows it ("mp4", "ipod", "mp3"); empty guesses from the output's extension.
    QString formatName;
    // Packets that start at or after this many seconds (from each stream's start) are left out.
    std::optional<double> maxDurationSeconds;
    // MP4: move the index to the front so players can start before the whole file has arrived.
    bool fastStart = true;
    // Moves each input's timeline so that its earliest timestamp becomes 0 (transport streams
    // start at an arbitrary clock value); streams of one input keep their offsets to each other.
    bool startAtZero = false;
    const CancellationToken* token = nullptr;
    // Filled with a description of each stream of an everyStream input that the container
    // cannot hold and that was left out ("subtitle track 3 (dvd_subtitle)").
    std::vector<QString>* leftOut = nullptr;
};

// Copies streams without re-encoding into a new file. Stream side data (such as a video's
// rotation) is kept. On failure or cancellation the partial output is removed and
// Platform::Error is thrown. At least one stream must be selected.
void remux(const std::vector<RemuxInput>& inputs, const QString& outputPath, const RemuxOptions& options = {});

} // namespace Platform::Media
