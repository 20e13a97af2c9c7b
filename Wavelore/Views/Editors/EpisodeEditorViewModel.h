#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Models/LibraryEnums.h"
#include "Wavelore/Views/Editors/DescriptionOnThePool.h"
#include "Wavelore/Views/Editors/EditorViewModel.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTextDocument;

namespace Wavelore {

class AppController;
class Episode;
struct DescriptionSource;
class ModelContext;
class Preferences;
struct StoredDescription;

// The editing state of the episode editor: plain copies of the episode's editable fields and of
// its podcast item's fields, taken when the sheet opens. Nothing reaches the episode until
// commit(), which writes everything back in one pass. Cancel drops the model.
//
// The model holds the episode's id and looks it up when it acts: an episode deleted while the
// sheet is up reads as none, and the commit then writes nothing. Main thread only.
class EpisodeEditorViewModel : public EditorViewModel {
    Q_OBJECT
public:
    EpisodeEditorViewModel(ModelContext& context, const Episode& episode, QObject* parent = nullptr);
    ~EpisodeEditorViewModel() override;

    QUuid episodeID() const { return m_episodeID; }
    // The edited episode; none once it was deleted.
    Episode* episode() const;

    // Edited values. Each setter stores an equal value without emitting changed().
    const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    const QDateTime& publishedAt() const { return m_publishedAt; }
    void setPublishedAt(const QDateTime& date);
    bool isIncludedInRSS() const { return m_isIncludedInRSS; }
    void setIncludedInRSS(bool included);
    bool autoDeleteEnabled() const { return m_autoDeleteEnabled; }
    void setAutoDeleteEnabled(bool enabled);
    FeedLanguage language() const { return m_language; }
    void setLanguage(FeedLanguage language);
    const QString& youtubeURL() const { return m_youtubeURL; }
    void setYoutubeURL(const QString& text);
    const QString& rssTitle() const { return m_rssTitle; }
    void setRssTitle(const QString& text);
    const QString& rssAuthor() const { return m_rssAuthor; }
    void setRssAuthor(const QString& text);
    const QString& rssLink() const { return m_rssLink; }
    void setRssLink(const QString& text);
    const QString& rssSubtitle() const { return m_rssSubtitle; }
    void setRssSubtitle(const QString& text);
    const QString& rssSeason() const { return m_rssSeason; }
    void setRssSeason(const QString& text);
    const QString& rssEpisode() const { return m_rssEpisode; }
    void setRssEpisode(const QString& text);
    // The description as styled text, edited in place by the sheet's text editor. It is a
    // document that loads no resource, since the HTML comes from a publisher's feed.
    //
    // Whatever its length, the description is read on the thread pool (readDescription: no block
    // of its document is long, whatever the length of its paragraphs, so a paragraph of a few
    // thousand characters of a script laid out slowly is as quick to edit as one of megabytes);
    // until it is, episodeDescription() is empty, isDescriptionLoaded() false and nothing of the
    // description is saved. Its document is laid out a block at a time as it is shown
    // (QPlainTextDocumentLayout), never whole.
    QTextDocument& episodeDescription() const { return *m_description; }
    // Puts the document the editor now shows in place of the loaded description's (a long paste
    // made it, or its undo or redo brought it back), and gives back the one it replaces: from then
    // on that is the description, to save.
    std::shared_ptr<QTextDocument> exchangeDescription(std::shared_ptr<QTextDocument> shown)
    {
        return exchangedDocument(m_description, std::move(shown), this, m_descriptionEdited);
    }
    // Whether the description was edited at all since the sheet opened. Writing the whole text
    // out to compare it would hold the window as long as reading it.
    bool descriptionChanged() const;
    // How much of a description is shown, read-only, while the rest of it is made; a description
    // no longer than this is read whole at once.
    static constexpr qsizetype kDescriptionStartLength = 64 * 1024;
    // Whether its start is shown first: the description is longer than kDescriptionStartLength,
    // so reading it takes long enough for the sheet to say that it loads.
    bool showsStartFirst() const { return m_showsStartFirst; }
    bool isDescriptionLoaded() const { return m_descriptionLoaded; }
    // Starts reading the description (once; later calls do nothing). The sheet calls it once it
    // has been drawn: making megabytes of styled text takes the memory system's locks so often
    // that a window drawn meanwhile waits on them. A long one's start is made first and replaces
    // the empty document (descriptionStartShown), then the whole replaces the start
    // (descriptionLoaded). The reading stops within a step (kDescriptionReadingStep characters)
    // once the model is gone.
    void loadDescription();
    // The token the reading and writing of the long description look at; for tests.
    Platform::CancellationToken descriptionToken() const { return m_descriptionToken; }
    // Writes the stored forms of the loaded description on the thread pool, for commit()
    // (descriptionWritten), so that saving never holds the window. The document is handed over:
    // the editor must have let go of it, and episodeDescription() is empty from then on.
    void writeDescription();
    // What writeDescription() writes the stored forms with: writeDescription of DescriptionText
    // unless a test makes it fail.
    using DescriptionWriter = Wavelore::DescriptionWriter;
    void setDescriptionWriter(DescriptionWriter writer) { m_descriptionWriter = std::move(writer); }

Q_SIGNALS:
    // The start of the description replaced the empty document; it is not to be edited.
    void descriptionStartShown();
    // The whole description's document replaced the empty one (or its start).
    void descriptionLoaded();
    // The stored forms of the description are written; commit() takes them.
    void descriptionWritten();
    // Writing the stored forms failed, for the reason given (a sentence): nothing is stored, and
    // the document is back in episodeDescription() as it was handed over.
    void descriptionNotWritten(const QString& reason);

public:

    // What the sheet shows --------------------------------------------------------------------
    // The episode came from a local file: only then may the user give it a video link.
    bool showsYouTubeLink() const { return m_isLocalFile; }
    // The episode came from a podcast item: its six podcast fields are shown.
    bool showsPodcastFields() const { return m_hasRSSMetadata; }
    // The stored expiry, shown with "Reset Timer" while the edited switch is on under the age rule.
    std::optional<QDateTime> shownExpiry(const Preferences& preferences) const;
    QString autoDeleteFooter(const Preferences& preferences) const;
    // Why the video link cannot be stored; none when it can (blank clears it). Only a link the
    // sheet shows is checked: the others cannot be changed here.
    std::optional<QString> youtubeLinkProblem() const
    {
        return showsYouTubeLink() ? linkProblem(m_youtubeURL) : std::nullopt;
    }
    // Save needs a title with more than white space and a video link that can be stored.
    bool canSave() const;

    // Writes the edits into the episode and its podcast item, saves, rewrites the feed and,
    // when the episode got its first video link, starts its processing again. False, with
    // nothing written, when the episode is gone or canSave() is false. A description that
    // changed is stored as writeDescription() wrote it; without that, it is written here.
    bool commit(AppController& controller);

    // A season or episode number: the text without surrounding spaces and tabs, a decimal
    // integer with an optional sign that fits 64 bits; none for anything else.
    static std::optional<qint64> parseEpisodeNumber(const QString& text);
    // None for a blank text, an http(s) link to a video on the video site or an 11-character
    // video id; otherwise the message the sheet shows under the field.
    static std::optional<QString> linkProblem(const QString& text);

private:
    // Reads the notes of an episode whose notes are still in the store (ModelContext::
    // storedDescriptionsReader), or its item's HTML still there (storedHtmlDescriptionsReader):
    // each with its owner's id. Any thread.
    using StoredNotesReader = std::function<std::vector<std::pair<QUuid, QString>>()>;
    // The notes still in the store are read only when the HTML read from it turns out blank.
    void readOnThePool(const DescriptionSource& unread, StoredNotesReader storedHTML, StoredNotesReader storedNotes);
    ModelContext& m_context;
    QUuid m_episodeID;
    bool m_isLocalFile = false;
    bool m_hasRSSMetadata = false;

    QString m_title;
    QDateTime m_publishedAt;
    bool m_isIncludedInRSS = true;
    bool m_autoDeleteEnabled = true;
    FeedLanguage m_language = FeedLanguage::english;
    QString m_youtubeURL;
    std::shared_ptr<QTextDocument> m_description;
    std::unique_ptr<DescriptionSource> m_unloadedDescription; // until loadDescription()
    StoredNotesReader m_storedNotes; // the notes, when the store still holds them; until loadDescription()
    StoredNotesReader m_storedHTML;  // the item's HTML, when the store still holds it; until loadDescription()
    std::unique_ptr<StoredDescription> m_writtenDescription; // once writeDescription() is done
    Platform::CancellationToken m_descriptionToken; // cancelled when the model goes
    DescriptionWriter m_descriptionWriter;
    bool m_showsStartFirst = false;
    bool m_descriptionLoaded = false;
    bool m_descriptionHandedOver = false; // to writeDescription()
    bool m_descriptionEdited = false; // the loaded description's characters changed
    QString m_rssTitle;
    QString m_rssAuthor;
    QString m_rssLink;
    QString m_rssSubtitle;
    QString m_rssSeason;
    QString m_rssEpisode;
};

} // namespace Wavelore
