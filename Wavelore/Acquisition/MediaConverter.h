#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace Wavelore {

// Turns media into the two formats feeds carry: audio into MP3 (LAME, constant 192 kbit/s)
// and video into MPEG-4. Holds no state; the heavy work runs on the thread pool and is
// awaited, so the window never freezes. Output is made under a hidden staged name and takes
// its own name only when whole, so neither a failed nor an interrupted conversion leaves a
// partial file under the destination's name. A cancelled token stops a conversion where it is:
// it throws the cancellation error and leaves nothing it wrote.
class MediaConverter {
public:
    // Writes an MP3 of the source's audio. When maxDuration is above 1, only the first
    // maxDuration seconds (or the whole file when shorter) are encoded.
    QCoro::Task<> convertToMP3(QString source, QString destination, double maxDuration = 0,
                               Platform::CancellationToken token = {});

    // Writes the source as MPEG-4: when the codecs of its main picture and sound suit MPEG-4
    // players, every track MPEG-4 can hold is copied (each audio, video and subtitle track, the
    // chapters and the file's metadata); otherwise the main picture and sound are re-encoded as
    // H.264 and AAC. Gives a description of each track the copy left out ("subtitle track 3
    // (dvd_subtitle)"); when re-encoding, of every track besides the main picture and sound.
    QCoro::Task<QStringList> convertVideoToMP4(QString source, QString destination,
                                               Platform::CancellationToken token = {});

    using ConversionStep = std::function<QCoro::Task<>(QString source, QString destination)>;

    // Converts a stored file into a sibling with the target extension and deletes the source
    // after success; a file that already has the extension is given back unchanged. A failure
    // is logged and gives nothing back; the source then stays in place. A cancelled step's
    // cancellation is passed on, as nothing that failed; so is a failed write (a full disk, a
    // folder that takes no files), after its log line, for the caller to tell where and why.
    QCoro::Task<std::optional<QString>> convertIfNeeded(QString source, QString targetExtension, ConversionStep step);

    // The two steps the library passes to convertIfNeeded.
    QCoro::Task<> convertFileToMP3(QString source, QString destination, Platform::CancellationToken token = {});
    QCoro::Task<> convertFileToMP4(QString source, QString destination, Platform::CancellationToken token = {});
};

} // namespace Wavelore
