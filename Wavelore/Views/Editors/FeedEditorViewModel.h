#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Views/Editors/DescriptionOnThePool.h"
#include "Wavelore/Views/Editors/EditorViewModel.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

class QTextDocument;

namespace Wavelore {

class AppController;
class ModelContext;
class PodcastFeed;

// The editing state of the feed editor, which creates a new feed or edits one: plain copies of
// the title, description and podcast metadata, the hosting switch, and an artwork file picked
// but not stored yet. Nothing is written until commit(); Cancel drops the model.
//
// An existing feed is held by id and looked up when the model acts; once deleted it reads as
// none and the commit writes nothing. Main thread only.
class FeedEditorViewModel : public EditorViewModel {
    Q_OBJECT
public:
    // With no feed the model creates one, starting hosted when `defaultOnline` is set; an
    // existing feed keeps its own hosting state.
    FeedEditorViewModel(ModelContext& context, const PodcastFeed* feed, bool defaultOnline, QObject* parent = nullptr);

    bool isNewFeed() const { return !m_feedID.has_value(); }
    const std::optional<QUuid>& feedID() const { return m_feedID; }
    // The edited feed; none for a new feed or once the edited one was deleted.
    PodcastFeed* feed() const;

    ~FeedEditorViewModel() override;

    // Edited values. Each setter stores an equal value without emitting changed().
    const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    // The description commit() stores: the feed's as stored, until the edited one is written
    // (writeDescription) or set.
    const QString& feedDescription() const { return m_feedDescription; }
    void setFeedDescription(const QString& description);

    // The description as the sheet's editor edits it, whatever its length: read on the thread pool
    // into short blocks (readDescription of its plain text, a paragraph a line), and written back
    // there. Until it is read, the document is empty and isDescriptionLoaded() false.
    QTextDocument& descriptionDocument() const { return *m_description; }
    // Puts the document the editor now shows in place of the description's (a long paste made
    // it, or its undo or redo brought it back), and gives back the one it replaces.
    std::shared_ptr<QTextDocument> exchangeDescription(std::shared_ptr<QTextDocument> shown)
    {
        return exchangedDocument(m_description, std::move(shown), this, m_descriptionEdited);
    }
    bool isDescriptionLoaded() const { return m_descriptionLoaded; }
    // Starts reading the description (once; later calls do nothing); descriptionLoaded once the
    // read document replaced the empty one. The reading stops once the model is gone.
    void loadDescription();
    // Whether the loaded document's characters changed at all since it was read.
    bool descriptionEdited() const { return m_descriptionEdited; }
    // Writes the edited document's text on the thread pool into feedDescription()
    // (descriptionWritten), so that saving never holds the window. The document is handed over:
    // the editor must have let go of it, and descriptionDocument() is empty from then on.
    void writeDescription();
    const QString& author() const { return m_author; }
    void setAuthor(const QString& author);
    const QString& category() const { return m_category; }
    void setCategory(const QString& category);
    const QString& type() const { return m_type; }
    void setType(const QString& type);
    FeedLanguage language() const { return m_language; }
    void setLanguage(FeedLanguage language);
    bool isOnline() const { return m_isOnline; }
    void setOnline(bool online);
    const std::optional<QString>& pendingArtworkPath() const { return m_pendingArtworkPath; }
    // A small copy of the picked picture; null when none was picked, it cannot be read or it is
    // still being read.
    const QImage& pendingArtworkPreview() const { return m_pendingArtworkPreview; }

    // What the sheet shows ----------------------------------------------------------------------
    QString windowTitle() const;
    QString confirmTitle() const;
    bool canConfirm() const;
    // The categories the picker offers, in order, and the stored types with their labels.
    static const QStringList& categories();
    static QList<std::pair<QString, QString>> types();
    // The picker rows of the edited values; -1 for a stored value the picker does not offer,
    // which is written back unchanged unless the user picks another.
    int categoryRow() const { return int(categories().indexOf(m_category)); }
    int typeRow() const;

    // Asks for a picture and keeps it as the pending artwork; a cancelled panel keeps an
    // earlier pick.
    void chooseArtwork(AppController& controller);
    // Keeps the file as the pending artwork at once; its preview is read on the thread pool (a
    // picture people choose may be a large drawing, read whole) and changed() follows when it
    // reads as a picture.
    void setPendingArtwork(const QString& path);

    // The picture in a file, decoded at about `pixels` on its shorter side (cheap for JPEG) and
    // upright as its orientation tag says; a null image when it cannot be read.
    static QImage readPicture(const QString& path, int pixels);

    // Creates the feed or writes the edits back, stores the picked artwork, and switches
    // hosting last. False, with nothing written, when the edited feed is gone or the title is
    // blank.
    bool commit(AppController& controller);

Q_SIGNALS:
    // The read description replaced the empty document.
    void descriptionLoaded();
    // The edited description is in feedDescription(); commit() takes it.
    void descriptionWritten();
    // Writing it failed, for the reason given (a sentence): the document is back in
    // descriptionDocument() as it was handed over.
    void descriptionNotWritten(const QString& reason);

private:
    ModelContext& m_context;
    std::optional<QUuid> m_feedID;
    QString m_title;
    QString m_feedDescription;
    QString m_author;
    QString m_category;
    QString m_type;
    FeedLanguage m_language = FeedLanguage::english;
    bool m_isOnline = false;
    std::optional<QString> m_pendingArtworkPath;
    QImage m_pendingArtworkPreview;
    // Counts the picks, so that only the last one's preview is shown.
    quint64 m_previewRequest = 0;
    std::shared_ptr<QTextDocument> m_description;
    Platform::CancellationToken m_descriptionToken; // cancelled when the model goes
    bool m_descriptionRead = false; // loadDescription() was called
    bool m_descriptionLoaded = false;
    bool m_descriptionEdited = false;
    bool m_descriptionHandedOver = false; // to writeDescription()
};

} // namespace Wavelore
