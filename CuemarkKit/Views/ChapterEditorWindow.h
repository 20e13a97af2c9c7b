#pragma once

#include "CuemarkKit/ChapterListHost.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/FileStamp.h"

#include <QMainWindow>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QAction;
class QLabel;
class QToolBar;

namespace Brindle {
class PlatformPlayer;
}

namespace Platform {
class Clipboard;
class FileDialogs;
} // namespace Platform

namespace Cuemark {

class ChapterEditorPrompts;
class ChapterStoreBinding;
class MainChapterEditorView;

// What the application passes when it opens an MP3 file as a chapter document.
struct ChapterEditorRequest {
    QString path;
    // Where the player starts, in seconds: the saved playback position of the library
    // episode the file belongs to, else 0.
    double startTime = 0;
    // Where the application keeps the file's chapters, for a file of its library; the window
    // shows those and saves the file through it. None: the file is read and written on its own.
    std::optional<ChapterListHost> host;
    // The name the window shows while the document stays at `path` (a library episode's file is
    // named after the episode); the file's name when empty or once saved under another name.
    QString title;
};

// The document window of one MP3 file: it reads the file into a store (off the main thread),
// shows the chapter editor over it, and saves, saves under another name, duplicates and asks
// before closing with unsaved edits. A save never silently puts the audio it read back over
// a file that another program changed meanwhile.
class ChapterEditorWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Ports {
        Platform::Clipboard& clipboard;
        Platform::FileDialogs& fileDialogs;
        // Message boxes when none are given.
        ChapterEditorPrompts* prompts = nullptr;
    };

    ChapterEditorWindow(ChapterEditorRequest request, Ports ports,
                        std::unique_ptr<Brindle::PlatformPlayer> platform = nullptr, QWidget* parent = nullptr);
    ~ChapterEditorWindow() override;

    const QString& filePath() const { return m_filePath; }
    ChapterStoreBinding* binding() const { return m_binding; }
    MainChapterEditorView* editor() const { return m_editor; }
    bool isLoaded() const { return m_loaded; }
    // Shown while the document holds unsaved edits that were placed again on a file the
    // application changed under it; says so.
    QLabel* changedNote() const { return m_changedNote; }
    // Whether the window is busy following a change of the application's chapters or file.
    bool isFollowing() const { return m_following || m_followPending; }

    QAction* openAction() const { return m_open; }
    QAction* saveAction() const { return m_save; }
    QAction* saveAsAction() const { return m_saveAs; }
    QAction* duplicateAction() const { return m_duplicate; }
    QAction* closeAction() const { return m_close; }

    // Saves to the document's file; true when the file now holds the document.
    QCoro::Task<bool> save();
    // Saves to a file chosen in a save panel, which becomes the document's file.
    QCoro::Task<bool> saveAs();
    // Saves a copy under a name chosen in a save panel and asks for it to be opened; this
    // window stays on its own file.
    QCoro::Task<bool> duplicate();

Q_SIGNALS:
    // The document was read, its media opened and measured; the window takes input.
    void loaded();
    // The file at path now holds the document's chapters.
    void saved(const QString& path);
    // The user asked to open another file (Open…) or a copy was made (Duplicate); the
    // application opens it in a window of its own.
    void openRequested(const QString& path, double startTime);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<> load();
    // The application changed the file's chapters or the file: the document follows, now or
    // once the load or save under way has ended.
    void hostChanged();
    QCoro::Task<> follow();
    void followIfPending();
    // The application's chapters with their own pictures made ready for the document, on the
    // thread pool: decoding, scaling, encoding and hashing a publisher's picture of thousands of
    // pixels takes a tenth of a second, which the window must not wait.
    struct HostedChapters {
        QList<HostedChapter> chapters;
        // One for each chapter: its own picture, none without one or where it is no picture.
        QList<std::optional<ChapterImage>> pictures;
    };
    static QCoro::Task<HostedChapters> preparedInBackground(QList<HostedChapter> hosted);
    // The document's chapters for the application's ones: by id, what the document has of a
    // chapter stays (its picture), its time and title are the application's.
    static QList<CuemarkChapter> chaptersFor(const HostedChapters& hosted, const QList<CuemarkChapter>& mine,
                                             ChapterStore& store);
    // The file's tag read in place of the application's chapters: its chapters' pictures are the
    // copies the tag was written with, and only the application's own and the default one are the
    // document's.
    static void takeHostedChapters(ChapterStore& read, const HostedChapters& hosted);
    void buildMenusAndToolbar();
    void updateTitle();
    void chooseFileToOpen();
    struct Written {
        std::optional<FileStamp> stamp;
        // The store as it was written; edits made during the write are not in the file.
        ChapterStore store;
    };
    // Writes the document to path; `expected` is the version of the file the document knows,
    // and a change since is asked about. Failures are shown; nothing then.
    QCoro::Task<std::optional<Written>> writeTo(QString path, std::optional<FileStamp> expected);
    // The written file is now the document's.
    void adopt(const QString& path, const Written& written);
    // Saves to a file chosen in a save panel; it becomes the document's file, or a copy.
    QCoro::Task<bool> saveToChosenFile(QString title, QString suggestedName, bool becomesDocument);
    std::optional<QString> askForPath(const QString& title, const QString& suggestedName);
    ChapterEditorPrompts& prompts() const;

    QString m_filePath;
    QString m_title;
    double m_startTime;
    std::optional<ChapterListHost> m_host;
    // The file the host keeps chapters of; saves to any other file are the document's own.
    QString m_hostedPath;
    Ports m_ports;
    std::unique_ptr<ChapterEditorPrompts> m_ownPrompts;
    ChapterStoreBinding* m_binding;
    MainChapterEditorView* m_editor;
    std::optional<FileStamp> m_stamp;
    bool m_loaded = false;
    bool m_saving = false;
    bool m_closeConfirmed = false;
    bool m_following = false;
    bool m_followPending = false;
    // Counts the changes of the document, so a follow that raced an edit starts again.
    quint64 m_edits = 0;
    QLabel* m_changedNote;
    QAction* m_open;
    QAction* m_save;
    QAction* m_saveAs;
    QAction* m_duplicate;
    QAction* m_close;
    QToolBar* m_toolbar;
};

} // namespace Cuemark
