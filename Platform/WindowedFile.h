#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

namespace Platform {

// A file read through one reused buffer, for parsers that walk a large file front to back but
// look at little of it. Unlike a mapping, it touches no new memory page per page of the file,
// and its descriptor lets the kernel copy whole ranges to another file.
class WindowedFile {
public:
    // Throws Platform::Error naming the file when it cannot be opened or is no regular file.
    explicit WindowedFile(const QString& path);
    ~WindowedFile();

    WindowedFile(const WindowedFile&) = delete;
    WindowedFile& operator=(const WindowedFile&) = delete;

    qint64 size() const { return m_size; }
    int descriptor() const { return m_descriptor; }

    // Up to `length` bytes from `offset` (fewer at the end of the file), valid until the next
    // call. Throws Platform::Error when reading fails.
    std::span<const std::uint8_t> view(qint64 offset, qint64 length);

    // True when path names this very file (same device and inode).
    bool isSameFile(const QString& path) const;

private:
    void fill(qint64 offset, qint64 length);

    QString m_path;
    int m_descriptor = -1;
    qint64 m_size = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    qint64 m_capacity = 0;
    qint64 m_start = 0;  // file offset of the buffer's first byte
    qint64 m_filled = 0; // bytes of the buffer holding file content
};

} // namespace Platform
