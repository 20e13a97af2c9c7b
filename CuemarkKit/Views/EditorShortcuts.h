#pragma once

#include <QKeySequence>

// The keys of the chapter editor, in one place for its actions and for the list that shows
// them to the user.
namespace Cuemark::EditorShortcuts {

inline QKeySequence playPause()
{
    return QKeySequence(Qt::Key_Space);
}
inline QKeySequence addChapter()
{
    return QKeySequence(Qt::CTRL | Qt::Key_K);
}
inline QKeySequence duplicate()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
}
inline QKeySequence saveAs()
{
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_S);
}
inline QKeySequence open()
{
    return QKeySequence(Qt::CTRL | Qt::Key_O);
}
inline QKeySequence save()
{
    return QKeySequence(Qt::CTRL | Qt::Key_S);
}
inline QKeySequence closeWindow()
{
    return QKeySequence(Qt::CTRL | Qt::Key_W);
}

} // namespace Cuemark::EditorShortcuts
