#pragma once

#include <QUrl>

namespace Platform {

// Hands a link to the desktop (the browser for web pages, the mail client for mail addresses).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop has nothing that opens the link.
    virtual bool open(const QUrl& url) = 0;
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

} // namespace Platform
