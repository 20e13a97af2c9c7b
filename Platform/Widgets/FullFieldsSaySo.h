#pragma once

#include <QObject>

class QWidget;

namespace Platform {

// A one-line field holds at most its maximum length of text (32,767 characters unless set): Qt
// leaves out the rest of a longer paste, drop or typing without a word, and what the field keeps
// would be stored, served and named as if whole. Installed once on the application, this tells
// the person, at the field, whenever an edit of theirs leaves a field full, in every window of
// the program.
class FullFieldsSaySo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What a one-line field holds unless it is set to hold less: QLineEdit's own default.
    static constexpr int kLineHolds = 32767;

    // What the field says once full.
    static QString fullText(int maxLength);
    // Says it at the field, below it.
    static void tellFull(QWidget& field, int maxLength);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace Platform
