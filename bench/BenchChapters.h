#pragma once

#include "CuemarkKit/CuemarkChapter.h"

#include <QList>
#include <QString>

namespace BenchSupport {

// `count` chapters a minute apart, titled "Chapter <i> (take <variant>)": another variant gives
// titles of the same length that differ, so a rewritten tag keeps its size.
inline QList<Cuemark::CuemarkChapter> chapters(int count, int variant)
{
    QList<Cuemark::CuemarkChapter> list;
    for (int i = 0; i < count; ++i) {
        Cuemark::CuemarkChapter chapter;
        chapter.title = QStringLiteral("Chapter %1 (take %2)").arg(i).arg(variant);
        chapter.startMs = qint64(i) * 60'000;
        list.append(chapter);
    }
    return list;
}

} // namespace BenchSupport
