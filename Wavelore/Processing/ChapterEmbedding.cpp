#include "Wavelore/Processing/ChapterEmbedding.h"

#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStore.h"
#include "CuemarkKit/ID3Service.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Media/MediaProbe.h"
#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SnipwiseStore.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace Wavelore::ChapterEmbedding {

namespace {

constexpr qint64 kID3HeaderSize = 10;

QList<Cuemark::CuemarkChapter> chaptersOfTag(const QByteArray& tag)
{
    QList<Cuemark::CuemarkChapter> chapters;
    for (const Cuemark::ID3Service::ParsedChapter& parsed : Cuemark::ID3Service::parseTag(tag).chapters) {
        Cuemark::CuemarkChapter chapter;
        chapter.title = parsed.title;
        chapter.startMs = parsed.startMs;
        chapter.endMs = parsed.endMs;
        chapters.append(chapter);
    }
    Cuemark::sortByStart(chapters);
    return chapters;
}

} // namespace

bool isChapterFile(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("mp3"), Qt::CaseInsensitive) == 0;
}

QString foldedTitle(const QString& title)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}\\x{0B}\\x{0C}\\x{85}]+"));
    QString folded = title;
    folded.replace(lineBreaks, QStringLiteral(" "));
    return folded.trimmed();
}

QByteArray readTagBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Platform::waveloreError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    const qint64 length = Cuemark::ID3Service::tagLength(file.peek(kID3HeaderSize), file.size());
    const QByteArray tag = file.read(length);
    if (tag.size() != length) {
        throw Platform::waveloreError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    return tag;
}

WriteOutcome writeChapterTextNow(const QString& audioPath, const std::optional<QString>& imagePath,
                                 const QString& chapterText, const std::optional<Cuemark::FileStamp>& expected,
                                 bool replaceFileChapters, const ChapterPictures& pictures)
{
    if (!isChapterFile(audioPath)) {
        return {};
    }
    if (expected && Cuemark::FileStamp::of(audioPath) != expected) {
        throw Platform::waveloreError(QStringLiteral("“%1” was changed by another program while its chapters were "
                                                     "being prepared.")
                                          .arg(QFileInfo(audioPath).fileName()));
    }
    // The audio's own length, as the chapter editor measures it, not the container's estimate.
    const double duration = Platform::Media::playbackDurationSeconds(audioPath);
    Cuemark::ChapterStore store = Cuemark::ChapterLoader::load(readTagBytes(audioPath), duration);
    // Chapters a file brings along win over description and generated chapters, unless the
    // caller knows them to be no chapters of the file's own.
    if (store.chapters.isEmpty() || replaceFileChapters) {
        const QList<Cuemark::CuemarkChapter> parsed = Cuemark::parseChapterText(chapterText);
        if (!parsed.isEmpty()) {
            store.replaceChapters(parsed);
        }
    }
    QHash<QString, qsizetype> chaptersOfTitle;
    for (Cuemark::CuemarkChapter& chapter : store.chapters) {
        qsizetype occurrence = chaptersOfTitle[chapter.title]++;
        for (const auto& [title, picture] : pictures) {
            if (title != chapter.title || occurrence-- > 0) {
                continue;
            }
            if (!chapter.imageId && picture) {
                chapter.imageId = store.addImage(*picture);
            }
            break;
        }
    }
    if (imagePath) {
        QFile image(*imagePath);
        if (image.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = image.readAll();
            store.defaultImage.reset();
            if (const std::optional<QUuid> id = store.addImage(bytes)) {
                for (const Cuemark::ChapterImage& held : std::as_const(store.images)) {
                    if (held.id == *id) {
                        store.defaultImage = held;
                        break;
                    }
                }
            }
        }
    }
    store.exportToFile(audioPath);
    return {true, !store.chapters.isEmpty()};
}

QCoro::Task<WriteOutcome> writeChapterText(QString audioPath, std::optional<QString> imagePath, QString chapterText,
                                           QString title, std::optional<Cuemark::FileStamp> expected,
                                           bool replaceFileChapters, ChapterPictures pictures)
{
    if (!isChapterFile(audioPath)) {
        co_return WriteOutcome{};
    }
    try {
        co_return co_await Platform::runInBackground(
            [audioPath, imagePath, chapterText, expected, replaceFileChapters, pictures] {
                return writeChapterTextNow(audioPath, imagePath, chapterText, expected, replaceFileChapters, pictures);
            });
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("chapter embedding"), title, Platform::errorText(error));
    }
    co_return WriteOutcome{};
}

std::optional<QString> readableChapterTextNow(const QString& path)
{
    if (!isChapterFile(path)) {
        return std::nullopt;
    }
    try {
        QList<Cuemark::CuemarkChapter> chapters = chaptersOfTag(readTagBytes(path));
        for (Cuemark::CuemarkChapter& chapter : chapters) {
            chapter.title = foldedTitle(chapter.title);
        }
        return Cuemark::chapterText(chapters);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> readableChapterText(QString path)
{
    co_return co_await Platform::runInBackground([path] { return readableChapterTextNow(path); });
}

QString readChapterTextNow(const QString& path)
{
    return readableChapterTextNow(path).value_or(QString());
}

QCoro::Task<QString> readChapterText(QString path)
{
    co_return (co_await readableChapterText(path)).value_or(QString());
}

QCoro::Task<ChapterPictures> chapterPictures(QString path)
{
    if (!isChapterFile(path)) {
        co_return ChapterPictures{};
    }
    co_return co_await Platform::runInBackground([path] {
        ChapterPictures pictures;
        try {
            const double duration = Platform::Media::playbackDurationSeconds(path);
            const Cuemark::ChapterStore store = Cuemark::ChapterLoader::load(readTagBytes(path), duration);
            for (const Cuemark::CuemarkChapter& chapter : store.chapters) {
                pictures.append({chapter.title, store.imageForChapter(chapter)});
            }
        } catch (const std::exception&) {
        }
        return pictures;
    });
}

QCoro::Task<bool> removeChapters(QString audioPath, QString title)
{
    if (!isChapterFile(audioPath)) {
        co_return false;
    }
    try {
        co_return co_await Platform::runInBackground([audioPath] {
            const double duration = Platform::Media::playbackDurationSeconds(audioPath);
            Cuemark::ChapterStore store = Cuemark::ChapterLoader::load(readTagBytes(audioPath), duration);
            store.replaceChapters({});
            return store.exportToFile(audioPath);
        });
    } catch (const std::exception& error) {
        Platform::logFailure(QStringLiteral("chapter embedding"), title, Platform::errorText(error));
    }
    co_return false;
}

QCoro::Task<QString> chapterTextWithoutSponsors(QString chapterText, std::optional<QString> mediaPath)
{
    if (!mediaPath) {
        co_return chapterText;
    }
    const Snipwise::TimeRanges cuts = Snipwise::SnipwiseStore::loadCutRanges(mediaPath);
    if (cuts.isEmpty()) {
        co_return chapterText;
    }
    std::optional<double> duration;
    try {
        const double measured = co_await Snipwise::MediaExporter::assetDuration(*mediaPath);
        if (std::isfinite(measured)) {
            duration = measured;
        }
    } catch (const std::exception&) {
    }
    const QList<Snipwise::SnipwiseChapter> chapters = Snipwise::ChapterParser::parseChapterList(chapterText);
    co_return Snipwise::ChapterParser::formatChapterText(
        Snipwise::ChapterParser::chaptersAfterCuts(chapters, cuts, duration));
}

QString chapterTextFromSegmentsNow(const Tallyloom::TallyloomSegments& chapters)
{
    QStringList lines;
    lines.reserve(chapters.size());
    for (const Tallyloom::TallyloomSegment& chapter : chapters) {
        lines.append(chapter.formattedTime() + QLatin1Char(' ') + foldedTitle(chapter.text));
    }
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> chapterTextFromSegments(Tallyloom::TallyloomSegments chapters, std::optional<QString> mediaPath)
{
    co_return co_await chapterTextWithoutSponsors(chapterTextFromSegmentsNow(chapters), std::move(mediaPath));
}

} // namespace Wavelore::ChapterEmbedding
