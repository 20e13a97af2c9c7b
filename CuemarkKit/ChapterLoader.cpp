#include "CuemarkKit/ChapterLoader.h"

#include "CuemarkKit/ID3Service.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Media/MediaProbe.h"

#include <QHash>

namespace Cuemark::ChapterLoader {

namespace {

// Chapters often share one picture; equal bytes are normalised once per load. The tag reader
// hands equal pictures out as one shared buffer, so most lookups never compare bytes.
class ImageIntake {
public:
    explicit ImageIntake(ChapterStore& store) : m_store(store) {}

    std::optional<QUuid> add(const QByteArray& bytes)
    {
        const auto shared = m_byBuffer.constFind(bufferKey(bytes));
        if (shared != m_byBuffer.constEnd()) {
            return *shared;
        }
        std::optional<QUuid> id;
        const auto known = m_byContent.constFind(bytes);
        if (known != m_byContent.constEnd()) {
            id = *known;
        } else {
            id = m_store.addImage(bytes);
            m_byContent.insert(bytes, id);
        }
        m_byBuffer.insert(bufferKey(bytes), id);
        return id;
    }

private:
    static QPair<const char*, qsizetype> bufferKey(const QByteArray& bytes)
    {
        return {bytes.constData(), bytes.size()};
    }

    ChapterStore& m_store;
    QHash<QPair<const char*, qsizetype>, std::optional<QUuid>> m_byBuffer;
    QHash<QByteArray, std::optional<QUuid>> m_byContent;
};

} // namespace

ChapterStore load(const QByteArray& bytes, double duration)
{
    const ID3Service::ParsedTag tag = ID3Service::parseTag(bytes);
    ChapterStore store;
    store.originalData = bytes;
    store.duration = duration;
    ImageIntake intake(store);
    for (const ID3Service::ParsedChapter& parsed : tag.chapters) {
        CuemarkChapter chapter;
        chapter.title = parsed.title;
        chapter.startMs = parsed.startMs;
        chapter.endMs = parsed.endMs;
        if (parsed.imageData) {
            chapter.imageId = intake.add(*parsed.imageData);
        }
        store.chapters.append(chapter);
    }
    store.sortChapters();

    std::optional<QUuid> defaultId;
    if (tag.defaultImage) {
        defaultId = intake.add(*tag.defaultImage);
    }
    if (!defaultId) {
        defaultId = mostUsedImageId(store.chapters);
    }
    if (!defaultId) {
        return store;
    }
    for (const ChapterImage& image : std::as_const(store.images)) {
        if (image.id == *defaultId) {
            store.defaultImage = image;
            break;
        }
    }
    for (CuemarkChapter& chapter : store.chapters) {
        if (chapter.imageId == defaultId) {
            chapter.imageId.reset();
        }
    }
    return store;
}

QCoro::Task<ChapterStore> load(QByteArray bytes, QString path)
{
    // Loading decodes, scales, encodes and hashes every picture of the tag: thread-pool work,
    // like measuring the media.
    co_return co_await Platform::runInBackground([bytes = std::move(bytes), path = std::move(path)] {
        // The audio's own length (a header-less VBR file's frames, not the estimate from its
        // first bit rate): the same end of the last chapter on every writing path.
        return load(bytes, Platform::Media::playbackDurationSeconds(path));
    });
}

} // namespace Cuemark::ChapterLoader
