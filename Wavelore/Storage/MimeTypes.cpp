/*
 * Finds a file's MIME type from the text after its name's last dot, without opening the file. The
 * fixed table is asked first and wins over the system's database, which is asked only for
 * extensions the table lacks. A name without a usable extension gets the unknown type before
 * either is consulted.
 */
#include "Wavelore/Storage/MimeTypes.h"

#include <QHash>
#include <QMimeDatabase>

namespace Wavelore {

namespace {
const QString kUnknownType = QStringLiteral("application/octet-stream");

// The types podcast applications and the feed writer rely on, fixed here so that they do not
// depend on what the system's database happens to prefer (it calls M4A "audio/mp4", for one).
const QHash<QString, QString>& libraryTypes()
{
    // Built once, on the first call. Keys must be lower case, because the caller lowers the
    // extension before looking it up.
    static const QHash<QString, QString> types{
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/x-m4a")},
        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},
        {QStringLiteral("opus"), QStringLiteral("audio/opus")},
        {QStringLiteral("flac"), QStringLiteral("audio/flac")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("webm"), QStringLiteral("video/webm")},
        {QStringLiteral("mkv"), QStringLiteral("video/x-matroska")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("xml"), QStringLiteral("application/xml")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
    };
    return types;
}
} // namespace

QString mimeTypeForFileName(const QString& fileName)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name. Cutting the folders
    // off first keeps a dot in a folder's name, as in "/a.b/file", from being taken for an
    // extension.
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString name = fileName.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden file, not an extension.
    if (dot <= 0 || dot == name.size() - 1) {
        return kUnknownType;
    }
    const QString extension = name.mid(dot + 1).toLower();
    if (const auto known = libraryTypes().constFind(extension); known != libraryTypes().constEnd()) {
        return known.value();
    }
    const QList<QMimeType> candidates = QMimeDatabase().mimeTypesForFileName(QStringLiteral("file.") + extension);
    return candidates.isEmpty() ? kUnknownType : candidates.first().name();
}

} // namespace Wavelore
