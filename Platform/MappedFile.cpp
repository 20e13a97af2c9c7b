/*
 * Maps a regular file read-only and owns both the mapping and its descriptor, which stays open so
 * that the file can later be compared with a path by device and inode. Failures while opening are
 * thrown with the path and the system's reason. Moving hands both resources over and leaves the
 * source empty, and one release routine serves the destructor, move assignment and failed
 * construction.
 */
#include "Platform/MappedFile.h"

#include "Platform/Error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
Error readError(const QString& path, int error)
{
    return waveloreError(
        QStringLiteral("Could not read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}
} // namespace

MappedFile::MappedFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    m_descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) {
        throw readError(path, errno);
    }
    struct stat info {};
    if (::fstat(m_descriptor, &info) != 0) {
        // errno is saved first because the close inside release() may change it. release() is
        // called by hand since the destructor does not run when a constructor throws.
        const int error = errno;
        release();
        throw readError(path, error);
    }
    // Opening a directory for reading succeeds, so the type is checked here. No system call
    // failed, hence the fixed EINVAL.
    if (!S_ISREG(info.st_mode)) {
        release();
        throw readError(path, EINVAL);
    }
    m_size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero. The data pointer stays null, while the descriptor stays open
    // for isSameFile().
    if (m_size == 0) {
        return;
    }
    // Callers read nearly all of the file: fill the page tables in one go rather than fault by fault.
    void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, m_descriptor, 0);
    if (mapped == MAP_FAILED) {
        const int error = errno;
        m_size = 0;
        release();
        throw readError(path, error);
    }
    m_data = static_cast<const std::uint8_t*>(mapped);
}

MappedFile::~MappedFile()
{
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        // The old mapping and descriptor must go before their members are overwritten, or they
        // would leak.
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

bool isSameFile(int descriptor, const QString& path)
{
    struct stat mine {};
    struct stat theirs {};
    if (descriptor < 0 || ::fstat(descriptor, &mine) != 0) {
        return false;
    }
    if (::stat(QFile::encodeName(path).constData(), &theirs) != 0) {
        return false;
    }
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool MappedFile::isSameFile(const QString& path) const
{
    // The qualification is needed: inside the class, the plain name finds this member and hides
    // the free function.
    return Platform::isSameFile(m_descriptor, path);
}

void MappedFile::release() noexcept
{
    if (m_data) {
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
        m_data = nullptr;
    }
    // Resetting every member makes a second call harmless.
    m_size = 0;
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

} // namespace Platform
