#pragma once

#include "Platform/Ports/Clipboard.h"
#include "Platform/Ports/FileDialogs.h"
#include "Platform/Ports/FileManager.h"
#include "Platform/Ports/Notifier.h"
#include "Platform/Ports/UrlOpener.h"
#include "Platform/Ports/WindowRegistry.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

namespace TestSupport {

// A clipboard that lives in memory.
class FakeClipboard final : public Platform::Clipboard {
public:
    std::optional<QString> text() const override { return m_text; }
    void setText(const QString& text) override { m_text = text; ++writes; }
    void clear() { m_text.reset(); }
    int writes = 0;

private:
    std::optional<QString> m_text;
};

// Open and save panels answered from queued replies; a panel with no reply queued counts as
// cancelled. Every request is recorded. `whileOpen`, when set, runs while a panel is up, as the
// rest of the program goes on behind a modal panel.
class FakeFileDialogs final : public Platform::FileDialogs {
public:
    std::optional<QString> openFile(const Platform::FileDialogRequest& request) override
    {
        requests.append(request);
        if (whileOpen) {
            whileOpen();
        }
        const QStringList files = next();
        return files.isEmpty() ? std::nullopt : std::optional<QString>(files.first());
    }
    QStringList openFiles(const Platform::FileDialogRequest& request) override
    {
        requests.append(request);
        if (whileOpen) {
            whileOpen();
        }
        return next();
    }
    std::optional<QString> saveFile(const Platform::FileDialogRequest& request) override { return openFile(request); }
    std::optional<QString> chooseFolder(const Platform::FileDialogRequest& request) override { return openFile(request); }

    // The next panel answers with these paths (an empty list: the user cancels).
    void queueReply(const QStringList& paths) { m_replies.push_back(paths); }
    QList<Platform::FileDialogRequest> requests;
    std::function<void()> whileOpen;

private:
    QStringList next()
    {
        if (m_replies.empty()) {
            return {};
        }
        QStringList reply = m_replies.front();
        m_replies.pop_front();
        return reply;
    }
    std::deque<QStringList> m_replies;
};

// Records what would have been shown in the file manager.
class FakeFileManager final : public Platform::FileManager {
public:
    void reveal(const QStringList& filePaths) override { revealed.append(filePaths); }
    QList<QStringList> revealed;
};

// Records the links handed to the desktop.
class FakeUrlOpener final : public Platform::UrlOpener {
public:
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

// Records the windows asked for; the identifiers in `open` stand for the windows on screen.
class FakeWindowRegistry final : public Platform::WindowRegistry {
public:
    struct Request {
        QString id;
        QVariant value;
    };
    void openWindow(const QString& id, const QVariant& value = {}) override
    {
        opened.append({id, value});
        if (!open.contains(id)) {
            open.append(id);
        }
    }
    bool closeWindow(const QString& id) override
    {
        closed.append(id);
        return open.removeOne(id);
    }
    QList<Request> opened;
    QStringList closed;
    QStringList open;
};

// Records the notifications posted; click() stands for the user clicking one.
class FakeNotifier final : public Platform::Notifier {
public:
    void post(const Platform::NotificationRequest& request) override { posted.append(request); }
    void click(const QString& key) const { activated(key); }
    QList<Platform::NotificationRequest> posted;
};

} // namespace TestSupport
