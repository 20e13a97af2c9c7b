/*
 * Keeps an editor window's state outside the document and does its three larger jobs: opening a
 * media file, finding the chapter at the playhead and reading chapters from the clipboard. Opening
 * starts the player at once, then reads and measures the file in a coroutine whose result counts
 * just while no later open has begun. Chapters are handed back to the caller and not stored here.
 * Failures of reading or parsing end up in the error state, which views follow through
 * errorChanged.
 */
#include "CuemarkKit/Views/ChapterModel.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/CuemarkError.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Ports/Clipboard.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

namespace Cuemark {

namespace {

// Runs on a background thread, so it touches no model state and reports failure by throwing; open
// catches that after the await.
QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw cuemarkError(FileUnreadable, QStringLiteral("The file “%1” couldn’t be opened: %2")
                                               .arg(QFileInfo(path).fileName(), file.errorString()));
    }
    QByteArray bytes = file.readAll();
    // readAll has no failure result of its own. Without this check a read that broke off would
    // pass for a shorter file.
    if (file.error() != QFileDevice::NoError) {
        throw cuemarkError(FileUnreadable, QStringLiteral("The file “%1” couldn’t be read: %2")
                                               .arg(QFileInfo(path).fileName(), file.errorString()));
    }
    return bytes;
}

} // namespace

ChapterModel::ChapterModel(Platform::Clipboard& clipboard, std::unique_ptr<Brindle::PlatformPlayer> platform,
                           QObject* parent)
    : QObject(parent), m_clipboard(clipboard),
      m_player(platform ? std::make_unique<Brindle::MediaPlayer>(std::move(platform))
                        : std::make_unique<Brindle::MediaPlayer>())
{
}

ChapterModel::~ChapterModel() = default;

void ChapterModel::setError(std::optional<Platform::Error> error)
{
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void ChapterModel::setInspectorVisible(bool visible)
{
    if (visible != m_inspectorVisible) {
        m_inspectorVisible = visible;
        Q_EMIT inspectorVisibleChanged(visible);
    }
}

void ChapterModel::setSourceURL(const std::optional<QUrl>& url)
{
    if (url != m_sourceURL) {
        m_sourceURL = url;
        Q_EMIT sourceURLChanged();
    }
}

void ChapterModel::setFilename(const QString& filename)
{
    if (filename != m_filename) {
        m_filename = filename;
        Q_EMIT filenameChanged();
    }
}

void ChapterModel::setYoutubeSource(const std::optional<QString>& text)
{
    if (text != m_youtubeSource) {
        m_youtubeSource = text;
        Q_EMIT youtubeSourceChanged();
    }
}

QCoro::Task<std::optional<ChapterStore>> ChapterModel::open(std::optional<QUrl> url, double startTime)
{
    if (!url || url == m_sourceURL) {
        co_return std::nullopt;
    }
    setError(std::nullopt);
    // Set before the first suspension, so a second open of the same URL returns at once while this
    // one is still reading.
    setSourceURL(url);
    setFilename(QFileInfo(url->path()).fileName());
    setYoutubeSource(std::nullopt);
    m_player->load(*url, std::nullopt, true, startTime);

    // If open A gets generation 1 and open B then gets 2, A finds 2 instead of 1 when it resumes
    // and gives nothing. After an await the model may also be gone, hence the QPointer.
    const quint64 generation = ++m_openGeneration;
    const QPointer<ChapterModel> self(this);
    std::optional<ChapterStore> store;
    std::optional<Platform::Error> failure;
    try {
        // Reading the whole file and measuring it stay off the main thread.
        QByteArray bytes = co_await Platform::runInBackground([path = url->toLocalFile()] { return readWholeFile(path); });
        if (self && self->m_openGeneration == generation) {
            store = co_await ChapterLoader::load(std::move(bytes), url->toLocalFile());
        }
    } catch (const Platform::Error& error) {
        failure = error;
    }
    // Checked before the failure, so an overtaken open can't put its error over the newer file.
    if (!self || self->m_openGeneration != generation) {
        co_return std::nullopt;
    }
    if (failure) {
        self->setError(failure);
        co_return std::nullopt;
    }
    co_return store;
}

std::optional<QUuid> ChapterModel::currentChapterId(const QList<CuemarkChapter>& chapters) const
{
    // Written as a negation so that a NaN duration also counts as nothing loaded.
    if (!(m_player->duration() > 0)) {
        return std::nullopt;
    }
    // Cut to whole milliseconds like startMs: at 12.3459 s this is 12345, and a chapter starting
    // at 12346 hasn't begun.
    const double now = std::trunc(m_player->currentTime() * 1000);
    // Walking backwards finds the latest started chapter, provided the list is sorted by start.
    // With starts 0, 5000 and 9000 and now at 6000, it passes 9000 and returns 5000. Before the
    // first start there is none.
    for (auto chapter = chapters.crbegin(); chapter != chapters.crend(); ++chapter) {
        if (double(chapter->startMs) <= now) {
            return chapter->id;
        }
    }
    return std::nullopt;
}

bool ChapterModel::isCurrentChapter(const QUuid& chapterId, const QList<CuemarkChapter>& chapters) const
{
    return currentChapterId(chapters) == chapterId;
}

std::optional<QList<CuemarkChapter>> ChapterModel::pasteChapters()
{
    const std::optional<QString> text = m_clipboard.text();
    if (!text) {
        return std::nullopt;
    }
    QList<CuemarkChapter> chapters = parseChapterText(*text);
    if (chapters.isEmpty()) {
        setError(cuemarkError(NoChapterText, QStringLiteral("No valid YouTube chapters found in clipboard.")));
        return std::nullopt;
    }
    // Reached after a successful parse, so text without chapters leaves the earlier source in
    // place.
    setYoutubeSource(*text);
    return chapters;
}

} // namespace Cuemark
