#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QString>

namespace Wavelore::HLS {

// The joined transport streams copied into one MPEG-4 file without re-encoding: the video track
// of the video stream and the audio track of the audio stream (which may be the same file),
// each moved to start at 0. Throws corruptFile when a track is missing, writeFailed when the
// file cannot be written (nothing is left at outputPath then). Blocking: run it on the pool.
void exportJoinedStreams(const QString& videoPath, const QString& audioPath, const QString& outputPath,
                         const Platform::CancellationToken& token = {});

// Whether a joined transport stream carries sound and no pictures (a radio show's stream).
// Throws when it cannot be opened as media. Blocking.
bool holdsSoundAlone(const QString& streamPath);

// The sound of a joined transport stream copied without re-encoding into an MPEG-4 sound file,
// moved to start at 0. Throws writeFailed when the file cannot be written. Blocking.
void exportJoinedSound(const QString& soundPath, const QString& outputPath,
                       const Platform::CancellationToken& token = {});

} // namespace Wavelore::HLS
