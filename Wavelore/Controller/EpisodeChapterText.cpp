/*
 * Turns chapters from an MP3's tag or from generated segments into lines of text, and shifts such
 * text to fit media with parts cut out. Reading the tag blocks, so a coroutine wrapper moves it to
 * the thread pool. Segments are first joined into text and then take the same path through the
 * cuts as any other text. A tag that cannot be read ends in empty text, while a missing path or an
 * empty cut list hands the text back as it came.
 */
#include "Wavelore/Controller/EpisodeChapterText.h"

#include "CuemarkKit/CuemarkChapter.h"
#include "CuemarkKit/ID3Service.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/MediaExporter.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "Wavelore/Storage/StorageLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace Wavelore::EpisodeChapterText {

namespace {
// An ID3v2 header: "ID3", version, flags and a four-byte size.
constexpr qint64 kTagHeaderLength = 10;
} // namespace

QString readTagChapterText(const QString& path)
{
    if (QFileInfo(path).suffix().toLower() != QStringLiteral("mp3")) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray header = file.read(kTagHeaderLength);
    // The ten header bytes and the file size give the tag's length; zero or less ends here. The
    // seek goes back to the start because the header is read again as part of the tag.
    const qint64 length = Cuemark::ID3Service::tagLength(header, file.size());
    if (length <= 0 || !file.seek(0)) {
        return {};
    }
    const QByteArray tag = file.read(length);
    // A short read would hand the parser a truncated tag, so it yields no chapters at all.
    if (tag.size() != length) {
        return {};
    }
    QList<Cuemark::CuemarkChapter> chapters;
    for (const Cuemark::ID3Service::ParsedChapter& parsed : Cuemark::ID3Service::parseTag(tag).chapters) {
        Cuemark::CuemarkChapter chapter;
        chapter.title = parsed.title;
        chapter.startMs = parsed.startMs;
        chapter.endMs = parsed.endMs;
        chapters.append(chapter);
    }
    Cuemark::sortByStart(chapters);
    return Cuemark::chapterText(chapters);
}

QCoro::Task<QString> readChapterText(QString path)
{
    co_return co_await Platform::runInBackground([path] { return readTagChapterText(path); });
}

// The parameters are taken by value because the coroutine still uses them after its co_await, when
// a caller's temporaries may be gone.
QCoro::Task<QString> chapterTextWithoutSponsors(QString text, std::optional<QString> mediaPath)
{
    if (!mediaPath) {
        co_return text;
    }
    const Snipwise::TimeRanges cuts = Snipwise::SnipwiseStore::loadCutRanges(mediaPath);
    if (cuts.isEmpty()) {
        co_return text;
    }
    std::optional<double> duration;
    try {
        const double seconds = co_await Snipwise::MediaExporter::assetDuration(*mediaPath);
        // A NaN or infinite length is treated like a failed lookup: the duration stays unknown.
        if (std::isfinite(seconds)) {
            duration = seconds;
        }
    } catch (const Platform::Error&) {
        // Without a length the last chapter keeps whatever follows the cuts.
    }
    // Parsing and formatting happen only when there are cuts, so uncut text is never reformatted.
    const QList<Snipwise::SnipwiseChapter> chapters = Snipwise::ChapterParser::parseChapterList(text);
    co_return Snipwise::ChapterParser::formatChapterText(
        Snipwise::ChapterParser::chaptersAfterCuts(chapters, cuts, duration));
}

QCoro::Task<QString> chapterTextFromSegments(Tallyloom::TallyloomSegments chapters, std::optional<QString> mediaPath)
{
    QStringList lines;
    lines.reserve(chapters.size());
    for (const Tallyloom::TallyloomSegment& chapter : std::as_const(chapters)) {
        lines.append(chapter.formattedTime() + QLatin1Char(' ') + chapter.text);
    }
    co_return co_await chapterTextWithoutSponsors(lines.join(QLatin1Char('\n')), std::move(mediaPath));
}

QString keptOriginalPath(const QString& mediaPath)
{
    const QFileInfo info(mediaPath);
    const QString name = info.fileName();
    const QString extension = StorageLayout::pathExtension(name);
    const QString base = StorageLayout::deletingPathExtension(name);
    // A name without an extension, such as "talk", becomes "talk.original" with no trailing dot.
    const QString kept =
        extension.isEmpty() ? base + QStringLiteral(".original") : base + QStringLiteral(".original.") + extension;
    return info.path() + QLatin1Char('/') + kept;
}

} // namespace Wavelore::EpisodeChapterText
