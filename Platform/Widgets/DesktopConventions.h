#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace Platform {

// A text as it reads in a menu, an action or a button: every "&" stays a character ("Radio &
// Friends", "Downloads & Processing") instead of marking the next letter as a mnemonic.
QString literalMenuText(const QString& text);

// The desktop's keys for a standard command. Some key schemes (a bare X11 session) leave a
// command without keys that every Linux desktop gives it; `linuxKeys` stands in then.
QList<QKeySequence> standardKeys(QKeySequence::StandardKey key, const QKeySequence& linuxKeys = {});

// The keys that close a window: the desktop's Close (Ctrl+W) and Esc.
QList<QKeySequence> closeWindowKeys();
// Lets closeWindowKeys() close the window. A key that one of the window's own actions already
// takes stays that action's (an editor's Close may ask about unsaved changes first), and while a
// pop-up is open in the window (a list, a menu, suggestions) the keys close that pop-up first.
void closeOnStandardKeys(QWidget& window);

// The desktop's keys that quit the program (Ctrl+Q).
QList<QKeySequence> quitKeys();
// Lets quitKeys() call `quit` from the window, unless one of the window's own actions or
// shortcuts already takes them.
void quitOnStandardKeys(QWidget& window, std::function<void()> quit);

} // namespace Platform
