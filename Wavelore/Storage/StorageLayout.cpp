/*
 * Builds and checks the names and paths of the library's tree as plain text; only makeFolder,
 * madeFolder and WorkFolder touch the disk. Every feed and episode path goes through feedFolder
 * and so through its slug check. The functions that name hidden work files and folders have
 * matching recognisers here, and a maker and its pattern must change together, or leftovers would
 * no longer be recognised. New UUIDs keep the names of separate pieces of work apart.
 */
#include "Wavelore/Storage/StorageLayout.h"

#include "Wavelore/Support/UUID+Wavelore.h"

#include "Platform/Error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

namespace Wavelore::StorageLayout {

bool isValidSlug(const QString& slug)
{
    // The loop below judges characters one by one, so the placing of hyphens is settled here:
    // "my-show2" passes, while "-a", "a-" and "a--b" fail.
    if (slug.isEmpty() || slug.startsWith(QLatin1Char('-')) || slug.endsWith(QLatin1Char('-')) ||
        slug.contains(QStringLiteral("--"))) {
        return false;
    }
    for (const QChar c : slug) {
        const char16_t u = c.unicode();
        // With neither "/" nor "." let through, a valid slug cannot lead out of the Feeds folder.
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')) {
            return false;
        }
    }
    return true;
}

bool isSingleComponent(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString pathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name ending in a dot gives an empty extension, the same as a name without one.
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

QString deletingPathExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString child(const QString& folder, const QString& name)
{
    if (!isSingleComponent(name)) {
        throw Platform::waveloreError(QStringLiteral("\"%1\" cannot be used as a file name").arg(name));
    }
    return folder + QLatin1Char('/') + name;
}

QString feedFolder(const QString& root, const QString& slug)
{
    if (!isValidSlug(slug)) {
        throw Platform::waveloreError(
            QStringLiteral("The feed's folder name \"%1\" is not valid, so nothing can be stored for it").arg(slug));
    }
    return root + QStringLiteral("/Feeds/") + slug;
}

QString episodeFolder(const QString& root, const QString& slug, const QUuid& episodeID)
{
    // uuidText's form is part of the path on disk, so changing it would lose track of existing
    // episode folders.
    return feedFolder(root, slug) + QLatin1Char('/') + uuidText(episodeID);
}

QString storageFolder(const QString& root, const QString& slug, const std::optional<QUuid>& episodeID)
{
    return episodeID ? episodeFolder(root, slug, *episodeID) : feedFolder(root, slug);
}

void makeFolder(const QString& path)
{
    const std::filesystem::path folder(QFile::encodeName(path).toStdString());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Success alone does not settle that a folder stands at the path, so that is checked too and
    // reported as an error of its own.
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw Platform::waveloreError(QStringLiteral("Could not create the folder %1: %2")
                                          .arg(path, QString::fromStdString(error.message())));
    }
}

QString madeFolder(const QString& path)
{
    makeFolder(path);
    return path;
}

namespace {
const QString kStagedPrefix = QStringLiteral(".staged-");
} // namespace

QString stagedSibling(const QString& finalPath)
{
    const qsizetype slash = finalPath.lastIndexOf(QLatin1Char('/'));
    // The slash stays with the folder part, and a bare name gives an empty folder. "/f/ep.mp3"
    // becomes "/f/.staged-1A2B3C4D-ep.mp3", in the same folder as the final file, so a rename
    // never crosses file systems.
    const QString folder = finalPath.left(slash + 1);
    const QString name = finalPath.mid(slash + 1);
    return folder + kStagedPrefix + uuidText(QUuid::createUuid()).left(8) + QLatin1Char('-') + name;
}

QString extractedSoundStagingName()
{
    return QStringLiteral(".extracting-") + uuidText(QUuid::createUuid()) + QStringLiteral(".mp3");
}

bool isWorkInProgressName(const QString& name)
{
    // Only the names the program's own writers give, which no person's file has: a person's
    // "notes.part" or "Backup.tar.part" is theirs.
    static const QRegularExpression kStaged(QStringLiteral("^\\.staged-[0-9A-F]{8}-."));
    // A staged writer's partial: "." + the file's name + "." + 12 hex digits + ".part".
    static const QRegularExpression kWriterPartial(QStringLiteral("^\\..+\\.[0-9a-f]{12}\\.part$"));
    // Follows extractedSoundStagingName: a full upper-case UUID and nothing after ".mp3".
    static const QRegularExpression kExtractedSound(
        QStringLiteral("^\\.extracting-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.mp3$"));
    // The staged pattern has no end anchor, as any file name may follow its prefix, but it asks
    // for at least one character there.
    return kStaged.match(name).hasMatch() || kWriterPartial.match(name).hasMatch() ||
           kExtractedSound.match(name).hasMatch();
}

namespace {
QString workFolderBeside(const QString& besidePath, const QString& suffix)
{
    // Only the folder part of the path is used: "/f/ep.mp3" with ".hls" gives "/f/.<UUID>.hls".
    const qsizetype slash = besidePath.lastIndexOf(QLatin1Char('/'));
    return besidePath.left(slash + 1) + QLatin1Char('.') + uuidText(QUuid::createUuid()) + suffix;
}
} // namespace

QString streamWorkFolder(const QString& besidePath)
{
    return workFolderBeside(besidePath, QStringLiteral(".hls"));
}

QString downloadWorkFolder(const QString& episodeFolder)
{
    // The added slash makes the episode's folder itself the folder part; without it the work
    // folder would land beside the episode's folder, not in it.
    return workFolderBeside(episodeFolder + QLatin1Char('/'), QStringLiteral(".download"));
}

bool isWorkFolderName(const QString& name)
{
    // The two suffixes are those streamWorkFolder and downloadWorkFolder pass; a new kind of work
    // folder needs its suffix added here.
    static const QRegularExpression kWorkFolder(
        QStringLiteral("^\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(hls|download)$"));
    return kWorkFolder.match(name).hasMatch();
}

bool isUnfinishedEpisodeMark(const QString& name)
{
    return name == kUnfinishedEpisodeMark;
}

WorkFolder::WorkFolder(QString path) : m_path(std::move(path))
{
    // mkpath also succeeds for a folder that already exists, and the destructor then removes that
    // one with its contents, so pass a path of its own. If this throws, the destructor does not
    // run.
    if (!QDir().mkpath(m_path)) {
        throw Platform::waveloreError(QStringLiteral("Could not create the folder %1.").arg(m_path));
    }
}

WorkFolder::~WorkFolder()
{
    // The result is ignored, since a destructor has no way to report it.
    QDir(m_path).removeRecursively();
}

bool isEarlierDownloadPartialName(const QString& name)
{
    // The media file's name + ".part". That name is a title, which may begin with a dot (".NET
    // Rocks"), and the extension the enclosure's address or type gave, one to four characters
    // of any kind.
    static const QRegularExpression kDownloadPartial(QStringLiteral("^.+\\.[^.]{1,4}\\.part$"),
                                                     QRegularExpression::DotMatchesEverythingOption);
    // "Show.mp3.part" matches and so does "Backup.tar.part", while "notes.part" lacks the second
    // dot; callers must therefore also know whose folder the name is in.
    return kDownloadPartial.match(name).hasMatch();
}

} // namespace Wavelore::StorageLayout
