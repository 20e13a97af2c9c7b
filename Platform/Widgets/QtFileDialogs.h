#pragma once

#include "Platform/Ports/FileDialogs.h"

namespace Platform {

// The desktop's own open and save panels (QFileDialog).
class QtFileDialogs final : public FileDialogs {
public:
    std::optional<QString> openFile(const FileDialogRequest& request) override;
    QStringList openFiles(const FileDialogRequest& request) override;
    std::optional<QString> saveFile(const FileDialogRequest& request) override;
    std::optional<QString> chooseFolder(const FileDialogRequest& request) override;
};

} // namespace Platform
