#pragma once

#include <QString>

#include <optional>

namespace Platform {

// The desktop's clipboard, behind an interface so that tests never touch the real one.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's plain text; none when it holds no text.
    virtual std::optional<QString> text() const = 0;
    // Replaces whatever the clipboard holds with plain text.
    virtual void setText(const QString& text) = 0;
};

// The application's clipboard (QGuiApplication's).
class SystemClipboard final : public Clipboard {
public:
    std::optional<QString> text() const override;
    void setText(const QString& text) override;
};

} // namespace Platform
