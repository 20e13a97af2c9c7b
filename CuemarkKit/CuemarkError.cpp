/*
 * Both ready-made errors go through cuemarkError, which puts the shared domain on them, so a
 * handler can tell them apart by code.
 */
#include "CuemarkKit/CuemarkError.h"

namespace Cuemark {

Platform::Error cuemarkError(ErrorCode code, const QString& message)
{
    return Platform::Error(kCuemarkDomain, code, message);
}

Platform::Error formattingError()
{
    return cuemarkError(FormattingFailed, QStringLiteral("The time isn’t in the correct format."));
}

Platform::Error fileWriteError()
{
    return cuemarkError(FileWriteFailed, QStringLiteral("The file couldn’t be saved because it holds no audio."));
}

} // namespace Cuemark
