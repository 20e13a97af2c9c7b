#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QString>

namespace Platform::Media {

// Re-encodes a file into MPEG-4: its best video stream as H.264 (libx264, yuv420p, high
// quality) and its best audio stream as AAC. Used when a stream copy is not possible. The
// video's rotation is kept. On failure or cancellation the partial output is removed and
// Platform::Error is thrown.
void transcodeToMp4(const QString& sourcePath, const QString& outputPath, const CancellationToken* token = nullptr);

} // namespace Platform::Media
