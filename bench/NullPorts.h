/*
 * Implements the platform's port interfaces with stateless stubs that return at once with a fixed
 * answer, so code built on them runs without touching a real clipboard, dialog, file manager,
 * browser, notification or window.
 */
#pragma once

// Ports that do nothing, for benchmarks that build a controller or a window.
#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileDialogs.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/Notifier.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Ports/WindowRegistry.h"

namespace BenchSupport {

struct NullClipboard final : Platform::Clipboard {
    std::optional<QString> text() const override { return std::nullopt; }
    void setText(const QString&) override {}
};
// nullopt stands for a dialog that gave no path. The return type of openFiles has no optional, so
// an empty list carries that answer there.
struct NullDialogs final : Platform::FileDialogs {
    std::optional<QString> openFile(const Platform::FileDialogRequest&) override { return std::nullopt; }
    QStringList openFiles(const Platform::FileDialogRequest&) override { return {}; }
    std::optional<QString> saveFile(const Platform::FileDialogRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFolder(const Platform::FileDialogRequest&) override { return std::nullopt; }
};
struct NullFileManager final : Platform::FileManager {
    void reveal(const QStringList&) override {}
};
struct NullUrlOpener final : Platform::UrlOpener {
    // Reports success though nothing opens, so the caller gets true whatever the URL.
    bool open(const QUrl&) override { return true; }
};
struct NullNotifier final : Platform::Notifier {
    void post(const Platform::NotificationRequest&) override {}
};
struct NullWindows final : Platform::WindowRegistry {
    void openWindow(const QString&, const QVariant&) override {}
    bool closeWindow(const QString&) override { return false; }
};

} // namespace BenchSupport
