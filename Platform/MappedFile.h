#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace Platform {

// True when path names the file open at descriptor (same device and inode), whatever the
// spelling of the path or the links that lead to it.
bool isSameFile(int descriptor, const QString& path);

// A whole file mapped read-only into memory for the life of the object, so parsers can read
// it in place without copying it. An empty file gives an empty span.
class MappedFile {
public:
    // Throws Platform::Error naming the file when it cannot be opened or mapped.
    explicit MappedFile(const QString& path);
    ~MappedFile();

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

    // True when path names this very file (same device and inode), whatever the spelling of
    // the path or the links that lead to it.
    bool isSameFile(const QString& path) const;

private:
    void release() noexcept;

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_descriptor = -1;
};

} // namespace Platform
