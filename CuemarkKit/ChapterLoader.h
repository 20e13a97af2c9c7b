#pragma once

#include "CuemarkKit/ChapterStore.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace Cuemark::ChapterLoader {

// A store of the chapters and pictures of MP3 bytes, holding the bytes and the duration.
// Never fails: bytes without a tag give a store without chapters and pictures.
ChapterStore load(const QByteArray& bytes, double duration);

// The same with the duration of the media file at path, all on the thread pool; fails with
// the media error when the file cannot be opened as media.
QCoro::Task<ChapterStore> load(QByteArray bytes, QString path);

} // namespace Cuemark::ChapterLoader
