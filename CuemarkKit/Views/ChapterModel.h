#pragma once

#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/CuemarkChapter.h"

#include "BrindleKit/MediaPlayer.h"
#include "Platform/Error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace Platform {
class Clipboard;
}

namespace Cuemark {

// The state of one chapter editor window that is not part of the document: the file it has
// open, the last error, whether the inspector shows, the last chapter text pasted, and the
// window's player. It never holds the chapters; those live in the document's store.
class ChapterModel : public QObject {
    Q_OBJECT
public:
    // The player plays through the given platform player, or through Qt Multimedia.
    ChapterModel(Platform::Clipboard& clipboard, std::unique_ptr<Brindle::PlatformPlayer> platform = nullptr,
                 QObject* parent = nullptr);
    ~ChapterModel() override;

    const std::optional<QUrl>& sourceURL() const { return m_sourceURL; }
    const QString& filename() const { return m_filename; }
    const std::optional<Platform::Error>& error() const { return m_error; }
    // Notifies on every assignment: the same error twice is shown twice.
    void setError(std::optional<Platform::Error> error);
    bool inspectorVisible() const { return m_inspectorVisible; }
    void setInspectorVisible(bool visible);
    const std::optional<QString>& youtubeSource() const { return m_youtubeSource; }
    Brindle::MediaPlayer* player() const { return m_player.get(); }

    // Loads the file into the player at the start time and gives its chapters, read with the
    // measured duration. Nothing when there is no URL, when the URL is already open, when a
    // later open took over meanwhile, or after a failure (then in `error`).
    QCoro::Task<std::optional<ChapterStore>> open(std::optional<QUrl> url, double startTime);
    // The open file was rewritten: the next open of its URL reads and loads it again.
    void forgetOpenFile() { setSourceURL(std::nullopt); }

    // Whether the chapter is the last of the list that has started at the playhead; false
    // while nothing is loaded.
    bool isCurrentChapter(const QUuid& chapterId, const QList<CuemarkChapter>& chapters) const;
    // The id of that chapter, if any.
    std::optional<QUuid> currentChapterId(const QList<CuemarkChapter>& chapters) const;

    // The chapters of the clipboard's text. Nothing when it holds no text; nothing and an
    // error when the text has no chapter line.
    std::optional<QList<CuemarkChapter>> pasteChapters();

Q_SIGNALS:
    void sourceURLChanged();
    void filenameChanged();
    void errorChanged();
    void inspectorVisibleChanged(bool visible);
    void youtubeSourceChanged();

private:
    void setSourceURL(const std::optional<QUrl>& url);
    void setFilename(const QString& filename);
    void setYoutubeSource(const std::optional<QString>& text);

    Platform::Clipboard& m_clipboard;
    std::unique_ptr<Brindle::MediaPlayer> m_player;
    std::optional<QUrl> m_sourceURL;
    QString m_filename;
    std::optional<Platform::Error> m_error;
    bool m_inspectorVisible = true;
    std::optional<QString> m_youtubeSource;
    // Each open counts; an open that a later one overtook gives nothing.
    quint64 m_openGeneration = 0;
};

} // namespace Cuemark
