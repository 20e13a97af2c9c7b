#pragma once

#include <QString>

// The files that are open in a chapter editor with edits not yet saved. The processing
// pipeline asks before it cuts a file or embeds chapters into it: writing the file under an
// open editor would be undone (or lost) by the editor's next save, which writes the audio it
// read. Used on the main thread only.
namespace Cuemark::UnsavedEdits {

// Whether an editor holds unsaved edits of the file (any spelling of its path).
bool hasUnsavedEdits(const QString& path);

// An editor's mark on a file while it holds unsaved edits of it; the mark goes with the
// object. Marks are counted, so two editors of one file each hold their own.
class Mark {
public:
    explicit Mark(const QString& path);
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

    const QString& path() const { return m_path; }

private:
    QString m_path;
    // Taken when the mark is made: the file may be renamed or deleted before it goes.
    QString m_key;
};

} // namespace Cuemark::UnsavedEdits
