#pragma once

#include "CuemarkKit/ChapterImage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QMimeData;
class QObject;
class QWidget;

namespace Platform {
class FileDialogs;
}

// How pictures come into the chapter editor: chosen in an open panel or dropped. Files are
// read, decoded and normalised on the thread pool; the store takes the results on the main
// thread.
namespace Cuemark::FilePicker {

// A picture file larger than this is refused: no chapter picture needs it, and reading it
// whole would hold that much memory for nothing.
inline constexpr qint64 kMaximumImageFileBytes = 32LL * 1024 * 1024;

// The bytes of a local regular file of at most kMaximumImageFileBytes; nothing otherwise.
std::optional<QByteArray> readImageFile(const QString& path);

// Shows the open panel for image files and gives the usable pictures of the chosen files in
// the panel's order; cancelling, unreadable files and files that are no picture give fewer.
QCoro::Task<QList<ChapterImage>> pickImages(Platform::FileDialogs& dialogs, QWidget* parent, bool multiple);

// Whether a drag carries something a drop could turn into a picture.
bool canDropImages(const QMimeData& mime);

// Loads the pictures of a drop (an image, or local image files; other links are ignored) and
// hands each usable one to `deliver` on the main thread, in the drop's order, as long as
// `context` lives.
void loadDroppedImages(const QMimeData& mime, QObject* context, std::function<void(const ChapterImage&)> deliver);

} // namespace Cuemark::FilePicker
