#pragma once

#include "Platform/Media/MediaInput.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Questions about a media file that are answered from its container alone; nothing is decoded.
namespace Platform::Media {

// Whether a stream is characters that FFmpeg draws as video (it opens plain text files such
// as .txt and .nfo that way); such a stream is no picture of ours.
bool isTextDrawnAsVideo(const AVStream* stream);

// Whether the file holds sound: an audio track whose sample rate is known (cover art and bytes
// that FFmpeg only takes for an MP3 track by their name are none). Throws Platform::Error when
// the file cannot be opened as media.
bool holdsSound(const QString& path);

// Whether the file holds moving pictures: a video track that is neither a cover picture (an MP4
// or M4A of sound alone shows its "covr" pictures as such tracks) nor text drawn as video. Throws
// Platform::Error when the file cannot be opened as media.
bool holdsMovingPictures(const QString& path);

// The length of the file's first audio track when it has one of positive length (summed over its
// packets when the container could only guess it from a bit rate; for an MP3 whose header states
// its encoder's delay and padding, the sound without them, as players play it), else the
// container's duration (so a video without sound is measured by its container); 0 when
// neither is known. Throws Platform::Error when the file cannot be opened as media or holds
// neither sound nor pictures.
double playbackDurationSeconds(const QString& path);

// A chapter of the file's container (an MP4 or M4A chapter list, Matroska or Ogg chapters, an
// MP3's chapter tag), as FFmpeg reads it: where it starts, in milliseconds, and its title.
struct ContainerChapter {
    qint64 startMs = 0;
    QString title;
};

// The container's chapters in the order of their starts, each once; none for a file without. Throws
// Platform::Error when the file cannot be opened as media.
std::vector<ContainerChapter> containerChapters(const QString& path);

// The pictures embedded in the file (cover art of MP3, M4A and other containers), in the
// order the file lists them; a picture entry that holds no data gives an empty array.
// Throws Platform::Error when the file cannot be opened as media.
std::vector<QByteArray> attachedPictures(const QString& path);

// The picture a player shows as the file's cover: its first front cover that holds data (ID3 and
// FLAC pictures say which picture is which; taggers write them in any order), else its first
// picture that holds data; nothing without one. Throws Platform::Error when the file cannot be
// opened as media.
std::optional<QByteArray> coverPicture(const QString& path);

} // namespace Platform::Media
