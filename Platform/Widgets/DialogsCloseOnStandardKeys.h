#pragma once

#include <QObject>

namespace Platform {

// Sheets and messages (every dialog shown as a window of its own: editors, browsers, questions,
// notices) close with the keys that close the program's windows, Esc and the desktop's Close
// (Ctrl+W), whoever made them and however they were opened. Closing one is its cancel.
// Installed once on the application, it serves every window of the program.
class DialogsCloseOnStandardKeys : public QObject {
    Q_OBJECT
public:
    explicit DialogsCloseOnStandardKeys(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace Platform
