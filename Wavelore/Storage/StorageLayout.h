#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The path rules of the library's folder tree, shared by the storage manager's operations.
// Plain functions of their arguments, so work on the thread pool may use them too.
namespace Wavelore::StorageLayout {

// Lower-case ASCII letters and digits joined by single "-" (what the slug rule makes).
bool isValidSlug(const QString& slug);

// A name that stays inside its folder when joined to it: not empty, not "." or "..", and
// without "/" or NUL.
bool isSingleComponent(const QString& name);

// The text after the last dot of a file name, and the name without it; a leading dot marks a
// hidden file and is no extension (".profile" has none), as in the file-name rule.
QString pathExtension(const QString& fileName);
QString deletingPathExtension(const QString& fileName);

// folder + "/" + name. Throws Platform::Error when the name is not a single component.
QString child(const QString& folder, const QString& name);

// <root>/Feeds/<slug>, and with an episode <root>/Feeds/<slug>/<EPISODE-UUID>. Throws
// Platform::Error when the slug is not valid; makes nothing.
QString feedFolder(const QString& root, const QString& slug);
QString episodeFolder(const QString& root, const QString& slug, const QUuid& episodeID);
QString storageFolder(const QString& root, const QString& slug, const std::optional<QUuid>& episodeID);

// Makes the folder with any missing parents. Throws Platform::Error naming the folder and the
// reason when it cannot be made (or something that is not a folder stands in its place).
void makeFolder(const QString& path);

// The folder, made when missing.
QString madeFolder(const QString& path);

// A hidden sibling of a file being made ("." + "staged-" + a unique prefix + the file's name),
// which takes the final name only once the file is whole. It keeps the extension, so tools
// that pick a format by name write the right one.
QString stagedSibling(const QString& finalPath);

// The hidden name a sound made from an episode's video lies under in the episode's folder until
// it becomes the episode's sound (which may wait for the episode's processing to end):
// ".extracting-" + a new upper-case UUID + ".mp3".
QString extractedSoundStagingName();

// Whether a name in a feed's or an episode's folder is one the program's writers give to work
// in progress: a staged sibling above (downloads write theirs under one too), a sound made from
// a video that was never stored (above), or the hidden ".part" file of a staged writer
// (".<name>.<12 hex>.part"). What an interrupted run leaves
// under such names is removed at the next start; any other name, "notes.part" and
// "Backup.tar.part" among them, is a person's and stays.
bool isWorkInProgressName(const QString& name);

// The folder a stream download joins its segments in, beside the file it makes (in an
// episode's folder): "." + a new upper-case UUID + ".hls". What an interrupted run leaves there
// is removed at the next start.
QString streamWorkFolder(const QString& besidePath);

// The folder the video site's downloader writes into, inside an episode's folder: "." + a new
// upper-case UUID + ".download". Only what the download hands back is moved out of it, under
// its own name; what an interrupted run leaves there (a half file, the downloader's ".part",
// ".ytdl" and fragments) is removed at the next start, whatever the episode is called.
QString downloadWorkFolder(const QString& episodeFolder);

// Whether a name in an episode's folder is that of one of these work folders.
bool isWorkFolderName(const QString& name);

// The file that marks the folder of an episode still being made (by a download, a conversion
// or an import): whatever lies in such a folder, under whatever names, is the program's work in
// progress until the episode is stored and the mark goes. A folder that no episode refers to
// and that still has it was left by a run that ended before the episode was whole, and goes at
// the next start.
inline const QString kUnfinishedEpisodeMark = QStringLiteral(".wavelore-unfinished");
bool isUnfinishedEpisodeMark(const QString& name);

// A work folder that is made at once and removed with everything in it when the scope ends,
// however it ends.
class WorkFolder {
public:
    // Throws Platform::Error when the folder cannot be made.
    explicit WorkFolder(QString path);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
};

// Whether a name is that of a download's partial file as earlier versions of the program
// named it: the media file's name + ".part" ("<name>.<extension>.part"). A person's file may
// have such a name too; earlier versions wrote these only into the folder of an episode that
// did not exist yet, so only there does the name tell the program's own partial.
bool isEarlierDownloadPartialName(const QString& name);

} // namespace Wavelore::StorageLayout
