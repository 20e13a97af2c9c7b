#pragma once

#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

namespace RoadFixture {

// Starts editing the title of the chapter editor's row in its field, as a double click does; the
// field, once it has the keys (none when it never came).
inline QLineEdit* editChapterTitle(Cuemark::ChapterEditorWindow& editor, int row, const std::function<void()>& settle)
{
    QTreeView& rows = *editor.editor()->chapterList()->rows();
    const QModelIndex title = rows.model()->index(row, Cuemark::ChapterListModel::TitleColumn);
    rows.setCurrentIndex(title);
    rows.edit(title);
    settle();
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

} // namespace RoadFixture
