#pragma once

#include <QObject>

#include <functional>

namespace Platform {

// Sheets and messages (every dialog shown as a window of its own: editors, browsers, questions,
// notices) close with the keys that close the program's windows, Esc and the desktop's Close
// (Ctrl+W), whoever made them and however they were opened. Closing one is its cancel.
// Installed once on the application, it serves every window of the program. A sheet (a dialog
// modal to its window, not a message) also quits with the desktop's Quit keys once `setQuit` has
// said how.
class DialogsCloseOnStandardKeys : public QObject {
    Q_OBJECT
public:
    explicit DialogsCloseOnStandardKeys(QObject* parent = nullptr);

    // What the Quit keys do in a sheet shown from now on (ask, then quit).
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_quit;
};

} // namespace Platform
