#pragma once

#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/FileStamp.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace Cuemark {

// A chapter as the application keeps it for a file it opens in the chapter editor: its id stays
// the same from one save to the next; the picture is the chapter's own (none: the default one).
struct HostedChapter {
    QUuid id;
    qint64 startMs = 0;
    QString title;
    std::optional<QByteArray> picture;

    friend bool operator==(const HostedChapter&, const HostedChapter&) = default;
};

// What an application that keeps a file's chapters besides its tag gives the chapter editor of
// that file. The editor shows the application's chapters, and a save of the file hands the
// document to the application, which keeps the chapters first and then writes the file's tag.
struct ChapterListHost {
    // The chapters the file carries, as the application keeps them; none: the file's tag is shown.
    std::function<QCoro::Task<std::optional<QList<HostedChapter>>>()> load;
    // Takes a save of the document for the file. `expected` is the version of the file the editor
    // knows: when the file is no longer that version the "Cuemark" error FileChangedOnDisk is
    // thrown, so the editor can ask first; other failures throw too. Gives the version written.
    std::function<QCoro::Task<std::optional<FileStamp>>(ChapterStore store, std::optional<FileStamp> expected)> save;
    // The document's chapters with the person's unsaved edits, placed again on what the
    // application keeps after it changed the chapters or the file under the editor: the edits
    // stay on their audio, everything else is as the application has it now. What the document
    // shows from then on; none: it stays as it is.
    std::function<QCoro::Task<std::optional<QList<HostedChapter>>>(ChapterStore store)> replaceEdits;
    // Calls `changed` each time the application changed the file's chapters or the file itself,
    // for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> watch;
};

} // namespace Cuemark
