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

    // When commit() syncs the new data to disk before it takes the target's name.
    enum class Sync {
        // Only when a file already stands at the target: a crash cannot swap a complete file
        // for an incomplete one.
        whenReplacing,
        // Always: the new file is whole on disk before anything can rename it further.
        always,
    };

    // Flushes, closes and moves the new file into place, synced as asked. Throws
    // Platform::Error on failure; the target is then unchanged.
    void commit(Sync sync = Sync::whenReplacing);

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

// Copies the file to the destination through a StagedFileWriter that syncs before its rename:
// the destination keeps its old content (or stays absent) until the whole copy is on disk,
// then holds all of it. Blocking. Throws Platform::Error naming the file that failed; the
// destination is then as it was.
void copyFileDurably(const QString& source, const QString& destination);

} // namespace Platform
