#pragma once

#include "Platform/Widgets/DesktopConventions.h"

#include <QKeySequence>
#include <QList>

// The keys of the chapter editor, in one place for its actions and for the list that shows
// them to the user. Commands the desktop has standard keys for take the desktop's keys.
namespace Cuemark::EditorShortcuts {

inline QKeySequence playPause()
{
    return QKeySequence(Qt::Key_Space);
}
inline QKeySequence addChapter()
{
    return QKeySequence(Qt::CTRL | Qt::Key_K);
}
// Ctrl+Shift+S is Save As on this desktop, so a copy is made with D.
inline QKeySequence duplicate()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D);
}
inline QList<QKeySequence> saveAs()
{
    return Platform::standardKeys(QKeySequence::SaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
}
inline QList<QKeySequence> open()
{
    return Platform::standardKeys(QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O));
}
inline QList<QKeySequence> save()
{
    return Platform::standardKeys(QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S));
}
inline QList<QKeySequence> closeWindow()
{
    return Platform::standardKeys(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W));
}

} // namespace Cuemark::EditorShortcuts
