#pragma once

#include <QString>

#include <optional>

class QFileDevice;

namespace Cuemark {

// What tells one version of a file from another without reading it: its size, its
// modification time and the inode it lives in (an atomic rewrite gets a new inode even when
// size and time come out equal).
struct FileStamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    // The stamp of the file at path; nothing when it does not exist or cannot be examined.
    static std::optional<FileStamp> of(const QString& path);
    // The stamp of an open file, so that what was read and what was stamped are one file.
    static std::optional<FileStamp> of(const QFileDevice& file);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

} // namespace Cuemark
