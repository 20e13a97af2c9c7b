#include "Wavelore/Publishing/KeptCDATA.h"

#include "Platform/Log.h"

#include <QDir>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace Wavelore {

namespace {

// Regions start on a block of the file system, so giving one back frees whole blocks.
constexpr qint64 kBlock = 4096;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// A file that only this program's descriptor reaches: made without a name where the system
// allows it, else named and unlinked at once.
class KeptCDATA::File {
public:
    static std::shared_ptr<File> make(const QString& folder, QString& error)
    {
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("the folder could not be made");
            return nullptr;
        }
        const QByteArray path = QFile::encodeName(folder);
        int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            QByteArray name = path + "/kept-notes-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0) {
                ::unlink(name.constData());
            }
        }
        if (fd < 0) {
            error = systemError(errno);
            return nullptr;
        }
        return std::make_shared<File>(fd);
    }

    explicit File(int fd) : m_fd(fd) {}
    ~File() { ::close(m_fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Where `length` more bytes go; with the owner's lock held.
    qint64 take(qint64 length)
    {
        const qint64 at = m_end;
        m_end += roomFor(length);
        return at;
    }

    // The whole blocks a region of `length` bytes takes.
    static qint64 roomFor(qint64 length) { return (length + kBlock - 1) / kBlock * kBlock; }

    bool writeAll(qint64 offset, QByteArrayView bytes) const
    {
        while (!bytes.isEmpty()) {
            const ssize_t wrote = ::pwrite(m_fd, bytes.data(), size_t(bytes.size()), offset);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            offset += wrote;
            bytes = bytes.sliced(wrote);
        }
        return true;
    }

    bool readAll(qint64 offset, char* into, qint64 length) const
    {
        while (length > 0) {
            const ssize_t read = ::pread(m_fd, into, size_t(length), offset);
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read <= 0) {
                return false;
            }
            offset += read;
            into += read;
            length -= read;
        }
        return true;
    }

    // Gives a region's room back to the file system. Where the file system cannot, the file is
    // spent: its owner lets everything in it go, so the file goes with the last reader of it.
    void release(qint64 offset, qint64 length)
    {
        // Up to the block's end: a partial block would only be zeroed, and stay taken.
        if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, roomFor(length)) != 0) {
            m_spent = true;
        }
    }

    bool spent() const { return m_spent; }
    // How far the file reaches, holes included; with the owner's lock held.
    qint64 end() const { return m_end; }

private:
    const int m_fd;
    qint64 m_end = 0;
    std::atomic<bool> m_spent = false;
};

// The bytes of one kept CDATA in a file, given back when no entry and no reader holds them.
struct KeptCDATA::Region {
    std::shared_ptr<File> file;
    qint64 offset;
    qint64 length;

    Region(std::shared_ptr<File> file, qint64 offset, qint64 length)
        : file(std::move(file)), offset(offset), length(length)
    {
    }
    ~Region() { file->release(offset, length); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
};

KeptCDATA::KeptCDATA(qint64 mostBytes, std::function<QString()> folder)
    : m_mostBytes(mostBytes), m_folder(std::move(folder))
{
}

KeptCDATA::~KeptCDATA() = default;

bool KeptCDATA::write(const Key& key, RSSText::Writer& writer)
{
    std::shared_ptr<const Region> region;
    {
        const QMutexLocker lock(&m_mutex);
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
            if (entry->key == key) {
                m_entries.splice(m_entries.begin(), m_entries, entry);
                region = entry->region;
                break;
            }
        }
    }
    if (!region) {
        return false;
    }
    // Held while read: an entry let go meanwhile keeps its bytes until the read is over.
    if (writer.utf8(qsizetype(region->length),
                    [&region](char* into) { return region->file->readAll(region->offset, into, region->length); })) {
        return true;
    }
    // Bytes that cannot be read back are let go, so the notes cleaned afresh are kept anew.
    const QMutexLocker lock(&m_mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (entry->region == region) {
            m_bytes -= region->length;
            m_entries.erase(entry);
            break;
        }
    }
    return false;
}

void KeptCDATA::keep(const Key& key, QByteArrayView cdata)
{
    if (cdata.size() > m_mostBytes) {
        return;
    }
    std::shared_ptr<Region> region;
    {
        const QMutexLocker lock(&m_mutex);
        for (const Entry& entry : m_entries) {
            if (entry.key == key) {
                return; // kept by another write meanwhile
            }
        }
        const std::shared_ptr<File> file = currentFile();
        if (!file) {
            return;
        }
        region = std::make_shared<Region>(file, file->take(cdata.size()), cdata.size());
    }
    if (!region->file->writeAll(region->offset, cdata)) {
        return;
    }
    const QMutexLocker lock(&m_mutex);
    m_bytes += region->length;
    m_entries.push_front({key, std::move(region)});
    while (m_bytes > m_mostBytes) {
        dropOldest();
    }
    if (m_file && m_file->spent()) {
        while (!m_entries.empty()) {
            dropOldest();
        }
        m_file.reset();
    }
}

qint64 KeptCDATA::keptBytes() const
{
    const QMutexLocker lock(&m_mutex);
    return m_bytes;
}

std::shared_ptr<KeptCDATA::File> KeptCDATA::currentFile()
{
    // Room given back is a hole, and the file's size never shrinks: once it reaches far past
    // what is kept, notes go into a new file, and the old one closes with the last note in it
    // let go. Otherwise a long session could reach a file-size limit, which ends the program.
    constexpr qint64 kFileReachesKept = 16;
    if (m_file && m_file->end() > kFileReachesKept * m_mostBytes) {
        m_file.reset();
    }
    if (!m_file) {
        const QString folder = m_folder();
        QString error;
        m_file = File::make(folder, error);
        if (!m_file && !m_failureLogged) {
            m_failureLogged = true;
            Platform::logFailure(QStringLiteral("keeping cleaned notes"), folder, error);
        }
    }
    return m_file;
}

void KeptCDATA::dropOldest()
{
    m_bytes -= m_entries.back().region->length;
    m_entries.pop_back();
}

} // namespace Wavelore
