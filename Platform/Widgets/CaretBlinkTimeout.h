#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace Platform {

// Carets blink for a while after the person last typed, clicked or moved the focus, then stay
// lit until the next input, as they do on the GNOME desktop (its cursor blink timeout of 10 s):
// an idle window whose search field holds the focus then wakes nothing twice a second.
// Installed once on the application, it serves every window of the program; it restores the
// desktop's blink time when it goes.
class CaretBlinkTimeout : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDesktopTimeout{10'000};

    explicit CaretBlinkTimeout(std::chrono::milliseconds blinkFor = kDesktopTimeout, QObject* parent = nullptr);
    ~CaretBlinkTimeout() override;

    // Whether carets stay lit now.
    bool isResting() const { return m_restingFlashTime > 0; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wake();
    void rest();

    QTimer m_quiet;
    // The desktop's blink time while carets rest; 0 while they blink.
    int m_restingFlashTime = 0;
};

} // namespace Platform
