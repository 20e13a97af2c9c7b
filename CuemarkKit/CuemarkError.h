#pragma once

#include "Platform/Error.h"

#include <QString>

namespace Cuemark {

inline const QString kCuemarkDomain = QStringLiteral("Cuemark");

// Codes of the errors the chapter-editing module throws; all carry the domain "Cuemark".
enum ErrorCode : int {
    NoChapterText = 0,         // pasted text without a single chapter line
    ChapterTimeOutOfRange = 1, // a time an ID3v2.3 chapter frame cannot hold
    InvalidDuration = 2,       // a media duration that is not a finite number
    TagTooLarge = 3,           // frames that do not fit the tag's size field
    ImageUnreadable = 4,       // picture bytes that do not decode
    FileUnreadable = 5,        // a file that cannot be opened or read
    FileChangedOnDisk = 6,     // a save over a file that another program changed meanwhile
    NotMPEGAudio = 7,          // a file whose content is no MPEG audio (an MP4, a WAV…)
    FileWriteFailed = 512,     // nothing to save, or the save failed
    FormattingFailed = 2048,   // text that is not a time
};

Platform::Error cuemarkError(ErrorCode code, const QString& message);

// Thrown for text that is not a time.
Platform::Error formattingError();
// Thrown when a store without file bytes is asked for them.
Platform::Error fileWriteError();

} // namespace Cuemark
