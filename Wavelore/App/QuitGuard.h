#pragma once

#include <functional>

namespace Wavelore {

// Decides whether a request to quit goes ahead. A quit from the keyboard or the menu asks
// first (the local server stops with the program); the tray's quit does not ask, and neither
// does the end of the session or a termination signal, which call quit directly.
//
// Quitting closes every window first; a window may refuse (an editor with unsaved edits whose
// question was cancelled), and then the program keeps running.
class QuitGuard {
public:
    struct Hooks {
        // Asks "Quit Wavelore?"; true for Quit.
        std::function<bool()> confirm;
        // Closes the program's windows; false when one of them refused.
        std::function<bool()> closeWindows;
        // Ends the event loop.
        std::function<void()> quit;
    };

    explicit QuitGuard(Hooks hooks);

    // Ctrl+Q and the Quit menu item: asks, then quits. False when the quit was cancelled.
    bool requestQuit();
    // The tray's quit: no question.
    bool quitFromTray();
    // The session ending or a termination signal: no question, no window asked.
    void quitWithoutAsking();

    bool isQuittingFromTray() const { return m_quittingFromTray; }

    // The real question, a warning box with Quit (the default) and Cancel.
    static std::function<bool()> messageBoxConfirmer();
    // The question warns that the local server stops: confirm is asked only while
    // serverIsRunning; when the server does not run (its port was taken) the quit goes ahead.
    static std::function<bool()> askedWhileServerRuns(std::function<bool()> serverIsRunning,
                                                      std::function<bool()> confirm);

private:
    bool finishQuit();

    Hooks m_hooks;
    bool m_quittingFromTray = false;
};

} // namespace Wavelore
