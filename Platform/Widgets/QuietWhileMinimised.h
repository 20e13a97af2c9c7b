#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace Platform {

// Whether a person can see the widget: shown, in a window that is not minimised. What only
// animates or keeps a shown time up to date runs only while this holds.
bool isOnScreen(const QWidget& widget);

// A minimised window keeps no caret blinking. Desktops that leave a minimised window active (and
// Qt, which only takes the window manager's word for it) would keep its focused field's caret
// timer running: its field is told it lost the focus, as when another window is made active, and
// gets it back when the window is shown again. Installed once on the application, it serves every
// window of the program.
class QuietWhileMinimised : public QObject {
    Q_OBJECT
public:
    explicit QuietWhileMinimised(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The fields told so, with the window they are in.
    QList<QPair<QPointer<QWidget>, QPointer<QWidget>>> m_resting;
};

} // namespace Platform
