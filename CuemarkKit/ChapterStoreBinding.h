#pragma once

#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/UnsavedEdits.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Cuemark {

// The store of one open chapter document, shared by the editor window's views: they read it
// here and change it only through edit(), so every change is seen by all of them and counts
// as an edit of the document. It knows whether the chapters and pictures differ from what
// the file holds, and marks the file as having unsaved edits while they do.
class ChapterStoreBinding : public QObject {
    Q_OBJECT
public:
    explicit ChapterStoreBinding(QObject* parent = nullptr);
    ~ChapterStoreBinding() override;

    const ChapterStore& store() const { return m_store; }

    // Changes the store; observers hear of it once.
    void edit(const std::function<void(ChapterStore&)>& change);
    // Takes a store that is what the file holds (a freshly read document).
    void load(ChapterStore store);
    // The measured media duration; not an edit of the chapters.
    void setDuration(double seconds);
    // The file now holds this store (the store as it was when a save began; edits made while
    // it was written stay edits).
    void markSaved(const ChapterStore& saved);

    // The file changed under unsaved edits: it now holds `inFile`, and the document shows
    // `withEdits` (the edits placed on the changed file), still unsaved.
    void replaceUnder(ChapterStore inFile, ChapterStore withEdits);
    // Whether unsaved edits mark the file, so that other writers leave it alone (they would be
    // undone by the next save of the audio read). An application that saves the file's chapters
    // itself, onto the file as it is then, needs no such mark. On by default.
    void setMarksFile(bool marks);

    // Whether the chapters or pictures differ from what the file holds.
    bool isEdited() const { return m_edited; }

    // The file the document belongs to; empty for none.
    const QString& filePath() const { return m_filePath; }
    void setFilePath(const QString& path);

Q_SIGNALS:
    void changed();
    void editedChanged(bool edited);

private:
    void refreshEdited();

    ChapterStore m_store;
    // What the file holds, to tell an edit that was undone by hand from one that was not.
    ChapterStore m_saved;
    bool m_edited = false;
    bool m_marksFile = true;
    QString m_filePath;
    std::unique_ptr<UnsavedEdits::Mark> m_mark;
};

} // namespace Cuemark
