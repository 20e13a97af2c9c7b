#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QSplitter;

namespace Brindle {
class MediaPlayerView;
class PlatformPlayer;
struct PlayerMarker;
} // namespace Brindle

namespace Platform {
class Clipboard;
class FileDialogs;
} // namespace Platform

namespace Cuemark {

class ChapterEditorPrompts;
class ChapterListView;
class ChapterModel;
class ChapterStoreBinding;
class CuemarkInspectorView;

// The content of a chapter document window: the player with the chapters as markers over
// the chapter list, the inspector at the trailing edge, the chapter commands, and the alert
// for load and paste errors. It edits the document only through the store binding.
class MainChapterEditorView : public QWidget {
    Q_OBJECT
public:
    struct Ports {
        Platform::Clipboard& clipboard;
        Platform::FileDialogs& fileDialogs;
        ChapterEditorPrompts& prompts;
    };

    // startTime: where the player starts, in seconds (0: the beginning).
    MainChapterEditorView(ChapterStoreBinding* binding, double startTime, Ports ports,
                          std::unique_ptr<Brindle::PlatformPlayer> platform = nullptr, QWidget* parent = nullptr);
    ~MainChapterEditorView() override;

    // The document's file; setting another one opens it (the player reloads there and the
    // pasted text is forgotten). Empty for a document without a file.
    const QString& filePath() const { return m_filePath; }
    void setFilePath(const QString& path);
    // The document's file was rewritten under it: the player opens it again where it was, and
    // the document takes its new length.
    void reopenFile();

    ChapterModel* model() const { return m_model; }
    ChapterListView* chapterList() const { return m_list; }
    CuemarkInspectorView* inspector() const { return m_inspector; }
    Brindle::MediaPlayerView* playerView() const { return m_playerView; }
    QList<Brindle::PlayerMarker> markers() const;
    // A line under the chapters for what the window has to tell about the document, hidden while
    // it has nothing to say. It takes its room from the chapter list, inside the content's least
    // size, so the window never grows when it shows.
    QLabel* noteLine() const { return m_note; }

    QAction* addChapterAction() const { return m_addChapter; }
    QAction* pasteChaptersAction() const { return m_paste; }
    QAction* copyChaptersAction() const { return m_copy; }
    QAction* resetChaptersAction() const { return m_reset; }
    // The "Chapters" menu: paste, copy and reset.
    QMenu* chaptersMenu() const { return m_chaptersMenu; }
    QAction* chaptersMenuAction() const;

Q_SIGNALS:
    // The file was opened into the player and its measurements taken (or the open failed).
    void fileOpened();

private:
    void addChapter();
    void pasteChapters();
    void copyChapters();
    void resetChapters();
    void storeChanged();
    void updateCommands();
    void showErrorIfAny();
    void openFile();

    ChapterStoreBinding* m_binding;
    double m_startTime;
    Ports m_ports;
    QString m_filePath;
    ChapterModel* m_model;
    Brindle::MediaPlayerView* m_playerView;
    ChapterListView* m_list;
    QLabel* m_note;
    CuemarkInspectorView* m_inspector;
    QSplitter* m_columns;
    QAction* m_addChapter;
    QAction* m_paste;
    QAction* m_copy;
    QAction* m_reset;
    QMenu* m_chaptersMenu;
    bool m_showingError = false;
};

} // namespace Cuemark
