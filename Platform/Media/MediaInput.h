#pragma once

#include "Platform/Media/FFmpeg.h"

#include <QString>

namespace Platform::Media {

// One opened media file: container probed, streams known, nothing decoded yet.
class MediaInput {
public:
    // Throws Platform::Error (domain "Wavelore") naming the file when it cannot be opened or probed.
    static MediaInput open(const QString& path);

    AVFormatContext* context() const { return m_context.get(); }
    const QString& path() const { return m_path; }

    // The best stream of a kind, or -1. Attached pictures (cover art) never count as video.
    int bestStream(AVMediaType type) const;
    bool hasStream(AVMediaType type) const { return bestStream(type) >= 0; }
    // The container's duration, else the longest stream's; 0 when unknown.
    double durationSeconds() const;

private:
    MediaInput(InputContextPtr context, QString path);

    InputContextPtr m_context;
    QString m_path;
};

} // namespace Platform::Media
