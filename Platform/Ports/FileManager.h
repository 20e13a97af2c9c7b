#pragma once

#include <QStringList>

namespace Platform {

// Shows files in the desktop's file manager ("Show in Files").
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the folders of the files with the files selected. Returns at once; the file
    // manager is asked without waiting for its answer.
    virtual void reveal(const QStringList& filePaths) = 0;
};

// Asks org.freedesktop.FileManager1 on the session bus; without that service (or without a
// bus) the folder of the first file is opened through the desktop instead.
class DesktopFileManager final : public FileManager {
public:
    void reveal(const QStringList& filePaths) override;
};

} // namespace Platform
