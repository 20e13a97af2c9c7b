#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <vector>

namespace Wavelore {

class PodcastFeed;

// Byte counts as file managers show them: the locale's digits with decimal units ("1.5 MB"),
// and zero as a word.
QString formattedByteCount(qint64 bytes);

// The feeds that hold media, largest first; feeds of equal size keep their order.
std::vector<PodcastFeed*> storedFeeds(const std::vector<PodcastFeed*>& feeds);

// What the library's media takes, split by kind.
struct StorageSummary {
    qint64 audioBytes = 0;
    qint64 audioOriginalBytes = 0;
    qint64 videoBytes = 0;
    qint64 videoOriginalBytes = 0;
    qint64 diskBytes = 0;

    // Small remainders (sidecar records, pictures, rounding between walk and store) are not
    // worth a category of their own.
    static constexpr qint64 kOtherThreshold = 50'000'000;

    // Everything on disk that is not episode media; negative before the first walk.
    qint64 otherBytes() const
    {
        return diskBytes - audioBytes - audioOriginalBytes - videoBytes - videoOriginalBytes;
    }
    bool showsOther() const { return otherBytes() > kOtherThreshold; }
};

struct StorageCategory {
    QString label;
    QColor color;
    qint64 bytes = 0;
};

// The bar's coloured pieces in category order, only those above zero.
QList<StorageCategory> storageSegments(const StorageSummary& summary);
// The legend's lines: Audio and Video always, originals when there are some, Other when shown.
QList<StorageCategory> storageLegend(const StorageSummary& summary);
// The width of each piece when `width` is shared among them with 3 between neighbours.
QList<double> storageSegmentWidths(const QList<StorageCategory>& segments, double width);

} // namespace Wavelore
