/*
 * Holds the feed sheet's edits as plain copies and, on commit(), writes them to a new feed or to
 * the existing one, looked up again by id. The description takes a longer path: loadDescription()
 * swaps the empty document for one read in the background, writeDescription() turns the edited
 * document back into text, and commit() stores only that text, so an edited description must be
 * written before the commit. The background work holds a guarded pointer to the model, because the
 * sheet may close before a read or a write ends.
 */
#include "Wavelore/Views/Editors/FeedEditorViewModel.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Subscriptions/DescriptionText.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Views/Editors/DescriptionOnThePool.h"

#include <QFile>
#include <QPointer>
#include <QImageReader>
#include <QPointer>
#include <QTextDocument>
#include <QThread>

namespace Wavelore {

namespace {

// This and the default type must match an entry of categories() and types() exactly, or the
// pickers of a new feed would start at row -1.
const QString kDefaultCategory = QStringLiteral("Society & Culture");
const QString kDefaultType = QStringLiteral("episodic");
// Twice the sheet's 64-point square, so the preview stays sharp on a doubled display.
constexpr int kPreviewSide = 128;

} // namespace

// Touches no member and works on QImage, so setPendingArtwork() can run it off the main thread.
QImage FeedEditorViewModel::readPicture(const QString& path, int pixels)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&file);
    // The content decides the format, so a picture with a wrong file extension still reads.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Small pictures keep their size, as do those whose size the reader cannot tell in advance. At
    // 128 pixels a 4000 by 3000 picture decodes at 170 by 128: the shorter side gets the limit and
    // the longer one exceeds it. The size is that before the orientation turn, which makes no
    // difference because the target is a square.
    if (size.isValid() && (size.width() > pixels || size.height() > pixels)) {
        reader.setScaledSize(size.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

FeedEditorViewModel::FeedEditorViewModel(ModelContext& context, const PodcastFeed* feed, bool defaultOnline,
                                         QObject* parent)
    : EditorViewModel(parent)
    , m_context(context)
    , m_description(std::make_shared<DescriptionDocument>())
{
    // m_feedID stays unset here, and that alone makes isNewFeed() true.
    if (!feed) {
        m_category = kDefaultCategory;
        m_type = kDefaultType;
        m_isOnline = defaultOnline;
        return;
    }
    m_feedID = feed->id();
    m_title = feed->title();
    m_feedDescription = feed->feedDescription();
    m_author = feed->author();
    // A feed stored without a category or type shows the default, and commit() then passes that
    // default on even when the user touched neither picker.
    m_category = trimmedNonEmpty(feed->itunesCategory()).value_or(kDefaultCategory);
    m_type = trimmedNonEmpty(feed->itunesType()).value_or(kDefaultType);
    m_language = feed->language();
    m_isOnline = feed->isOnline();
}

FeedEditorViewModel::~FeedEditorViewModel()
{
    // The sheet closed: the description still being read is no longer wanted.
    m_descriptionToken.cancel();
    releaseOnThePool(std::move(m_description));
}

PodcastFeed* FeedEditorViewModel::feed() const
{
    if (!m_feedID) {
        return nullptr;
    }
    // The context may still return a feed marked as deleted, so the mark is checked too.
    PodcastFeed* feed = m_context.object<PodcastFeed>(*m_feedID);
    return feed && !feed->isDeleted() ? feed : nullptr;
}

void FeedEditorViewModel::setTitle(const QString& title) { assign(m_title, title); }
void FeedEditorViewModel::setFeedDescription(const QString& description) { assign(m_feedDescription, description); }
void FeedEditorViewModel::setAuthor(const QString& author) { assign(m_author, author); }
void FeedEditorViewModel::setCategory(const QString& category) { assign(m_category, category); }
void FeedEditorViewModel::setType(const QString& type) { assign(m_type, type); }
void FeedEditorViewModel::setLanguage(FeedLanguage language) { assign(m_language, language); }
void FeedEditorViewModel::setOnline(bool online) { assign(m_isOnline, online); }

void FeedEditorViewModel::loadDescription()
{
    // The flag is set in the same step as it is tested, so a second call made while the first read
    // still runs starts nothing.
    if (std::exchange(m_descriptionRead, true)) {
        return;
    }
    QThread* const mainThread = thread();
    QPointer<FeedEditorViewModel> self(this);
    const Platform::CancellationToken token = m_descriptionToken;
    const DescriptionSource source{std::nullopt, m_feedDescription};
    Platform::startDetached(
        [self, source, mainThread, token]() -> QCoro::Task<> {
            std::shared_ptr<QTextDocument> read = co_await readForEditor(source, token, {}, mainThread);
            // Checked after the wait, since the model may have gone in the meantime; the document
            // then has no user and is let go.
            if (!self || token.isCancelled()) {
                releaseOnThePool(std::move(read));
                co_return;
            }
            // Edits are tracked before the document is shown to anyone, so the first keystroke
            // counts.
            markEdits(*read, self, self->m_descriptionEdited);
            // The replaced document is kept until after the signal, so a listener still showing it
            // can switch to the new one first. The loaded flag is also set by then.
            const std::shared_ptr<QTextDocument> empty = std::exchange(self->m_description, std::move(read));
            self->m_descriptionLoaded = true;
            Q_EMIT self->descriptionLoaded();
            releaseOnThePool(empty);
        },
        QStringLiteral("feed description"), m_feedID ? uuidText(*m_feedID) : QStringLiteral("a new feed"));
}

void FeedEditorViewModel::writeDescription()
{
    // Returns without any signal, so a caller waiting for descriptionWritten() must first make
    // sure the document is loaded and not handed over already. After a successful write the flag
    // stays set, and later calls do nothing.
    if (!m_descriptionLoaded || m_descriptionHandedOver) {
        return;
    }
    m_descriptionHandedOver = true;
    std::shared_ptr<QTextDocument> document = handedOver(m_description);
    QThread* const mainThread = thread();
    QPointer<FeedEditorViewModel> self(this);
    const Platform::CancellationToken token = m_descriptionToken;
    Platform::startDetached(
        [self, document = std::move(document), token, mainThread]() mutable -> QCoro::Task<> {
            // A feed's description is stored as its text alone.
            DescriptionWriting writing = co_await writtenOnThePool(
                std::move(document), token, mainThread,
                [](const QTextDocument& edited, const Platform::CancellationToken& cancel) {
                    return StoredDescription{Wavelore::writeDescription(edited, cancel).plain, std::nullopt};
                });
            if (!self) {
                releaseOnThePool(std::move(writing.unwritten));
            } else if (!writing.written) {
                // The unwritten document goes back in place, and the flag is cleared before the
                // signal, so a listener can show the text again and a later call can retry.
                releaseOnThePool(std::exchange(self->m_description, std::move(writing.unwritten)));
                self->m_descriptionHandedOver = false;
                Q_EMIT self->descriptionNotWritten(writing.failure);
            } else {
                self->m_feedDescription = std::move(writing.written->plain);
                Q_EMIT self->descriptionWritten();
            }
        },
        QStringLiteral("feed description"), m_feedID ? uuidText(*m_feedID) : QStringLiteral("a new feed"));
}

QString FeedEditorViewModel::windowTitle() const
{
    return isNewFeed() ? QStringLiteral("New Feed") : QStringLiteral("Edit Feed");
}

QString FeedEditorViewModel::confirmTitle() const
{
    return isNewFeed() ? QStringLiteral("Create") : QStringLiteral("Save");
}

bool FeedEditorViewModel::canConfirm() const
{
    return trimmedNonEmpty(m_title).has_value();
}

const QStringList& FeedEditorViewModel::categories()
{
    // Each entry is both the label and the stored value, so changing a spelling leaves feeds
    // stored with the old one at row -1.
    static const QStringList list = {
        QStringLiteral("Arts"),         QStringLiteral("Business"),
        QStringLiteral("Comedy"),       QStringLiteral("Education"),
        QStringLiteral("Fiction"),      QStringLiteral("Government"),
        QStringLiteral("Health & Fitness"), QStringLiteral("History"),
        QStringLiteral("Kids & Family"), QStringLiteral("Leisure"),
        QStringLiteral("Music"),        QStringLiteral("News"),
        QStringLiteral("Religion & Spirituality"), QStringLiteral("Science"),
        QStringLiteral("Society & Culture"), QStringLiteral("Sports"),
        QStringLiteral("Technology"),   QStringLiteral("True Crime"),
        QStringLiteral("TV & Film"),
    };
    return list;
}

QList<std::pair<QString, QString>> FeedEditorViewModel::types()
{
    // The first of each pair is the stored value and must stay untranslated; the second is the
    // label. The order gives the picker rows, so "serial" is row 1.
    return {{QStringLiteral("episodic"), tr("Episodic")}, {QStringLiteral("serial"), tr("Serial")}};
}

int FeedEditorViewModel::typeRow() const
{
    const QList<std::pair<QString, QString>> all = types();
    for (int row = 0; row < all.size(); ++row) {
        if (all[row].first == m_type) {
            return row;
        }
    }
    return -1;
}

void FeedEditorViewModel::chooseArtwork(AppController& controller)
{
    const QString subject = m_title.isEmpty() ? QStringLiteral("the feed") : m_title;
    if (const std::optional<QString> path = controller.chooseImageFile(tr("Choose artwork for ") + subject)) {
        setPendingArtwork(*path);
    }
}

void FeedEditorViewModel::setPendingArtwork(const QString& path)
{
    m_pendingArtworkPath = path;
    // The earlier preview goes at once, so it is never shown for the new file.
    m_pendingArtworkPreview = QImage();
    const quint64 request = ++m_previewRequest;
    // The sheet may close before the read ends: only a model still there takes the picture.
    QPointer<FeedEditorViewModel> self(this);
    Platform::startDetached(
        [self, path, request]() -> QCoro::Task<> {
            const QImage preview = co_await Platform::runInBackground([path] { return readPicture(path, kPreviewSide); });
            // With two quick picks, the first read carries request 1 while the counter stands at
            // 2, so its picture is dropped even if it ends last. An unreadable file keeps its path
            // pending, only without a preview.
            if (!self || request != self->m_previewRequest || preview.isNull()) {
                co_return;
            }
            self->m_pendingArtworkPreview = preview;
            Q_EMIT self->changed();
        },
        QStringLiteral("artwork preview"), path);
    Q_EMIT changed();
}

bool FeedEditorViewModel::commit(AppController& controller)
{
    if (!canConfirm()) {
        return false;
    }
    // Title and author as their one-line fields show them, however many lines were pasted in.
    const QString title = oneLineText(m_title);
    const FeedMetadata metadata{oneLineText(m_author), m_category, m_type, m_language};
    PodcastFeed* target = nullptr;
    // The created feed's id is not taken into m_feedID, so every successful call on such a model
    // creates another feed.
    if (isNewFeed()) {
        target = controller.createFeed(title, m_feedDescription, m_pendingArtworkPath, metadata);
    } else {
        target = feed();
        if (!target) {
            return false;
        }
        if (!title.isEmpty()) {
            target->setTitle(title);
        }
        target->setFeedDescription(m_feedDescription);
        controller.applyFeedMetadata(*target, metadata);
        target->setUpdatedAt(controller.services().clock.now());
        // The save comes after all field changes and before the change is announced and the
        // artwork started, so both begin from the saved feed.
        controller.saveContext();
        controller.feedDidChange(target);
        if (m_pendingArtworkPath) {
            controller.startFeedArtwork(*target, *m_pendingArtworkPath);
        }
    }
    // Last, after every other change was saved and written: going offline must be the final
    // request the hosting service sees for this feed, or a later upload would publish it again.
    controller.setFeedOnline(target, m_isOnline);
    return true;
}

} // namespace Wavelore
