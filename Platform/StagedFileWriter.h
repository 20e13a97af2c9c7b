#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace Platform {

// Writes a new file through a large buffer into a hidden temporary sibling of its target and
// renames it over the target on commit(), so the target holds either its old content or the
// whole new file, never a partial one. Without commit() the sibling is removed again.
class StagedFileWriter {
public:
    // Big enough that copying media costs few system calls.
    static constexpr qint64 kBufferSize = qint64(4) << 20;

    // Throws Platform::Error naming the target when the sibling cannot be created.
    explicit StagedFileWriter(const QString& targetPath);
    ~StagedFileWriter();

    StagedFileWriter(const StagedFileWriter&) = delete;
    StagedFileWriter& operator=(const StagedFileWriter&) = delete;

    // Pieces at least as large as the buffer go out in one write of their own.
    // Throws Platform::Error when writing fails.
    void append(const void* data, qint64 size);
    void append(const QByteArray& data) { append(data.constData(), data.size()); }
    // Appends `size` bytes of the file open at `descriptor`, from `offset`: copied by the kernel
    // from file to file where it can, so the data never passes through this process.
    // Throws Platform::Error when reading or writing fails or the source ends early.
    void appendFrom(int descriptor, qint64 offset, qint64 size);

    // Flushes, closes and moves the new file into place. When a file already stood at the
    // target, the new data is synced to disk first, so a crash cannot swap a complete file for
    // an incomplete one. Throws Platform::Error on failure; the target is then unchanged.
    void commit();

    const QString& stagingPath() const { return m_stagingPath; }

private:
    void flushBuffer();
    void writeAll(const char* data, qint64 size);
    [[noreturn]] void fail(int error);
    void discard() noexcept;

    QString m_targetPath;
    QString m_stagingPath;
    int m_descriptor = -1;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_buffered = 0;
};

} // namespace Platform
