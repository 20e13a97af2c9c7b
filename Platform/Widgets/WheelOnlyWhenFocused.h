#pragma once

#include <QObject>

namespace Platform {

// Drop-downs and spin boxes take the mouse wheel only once the person has put the
// focus in them (a click or Tab): a wheel turned to scroll a form passes over them to the form,
// instead of changing, and saving, whichever control happens to be under the pointer.
// Installed once on the application, it serves every window of the program.
class WheelOnlyWhenFocused : public QObject {
    Q_OBJECT
public:
    explicit WheelOnlyWhenFocused(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace Platform
