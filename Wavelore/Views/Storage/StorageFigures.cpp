/*
 * Works out what the storage view displays, without touching any widget: which feeds to list,
 * which categories go into the bar and the legend, how sizes read and how wide each piece is. The
 * bar and the legend share the category builders, so label and colour agree between them, but they
 * treat zero differently.
 */
#include "Wavelore/Views/Storage/StorageFigures.h"

#include "Wavelore/Models/PodcastFeed.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Wavelore {

namespace {
// The bar's painting advances by a gap of its own, which must have this same value.
constexpr double kSegmentGap = 3;

qint64 mediaBytes(const PodcastFeed& feed)
{
    return feed.totalAudioBytes() + feed.totalVideoBytes();
}

QColor translucent(QColor color)
{
    color.setAlphaF(0.5);
    return color;
}

StorageCategory audio(qint64 bytes)
{
    return {QCoreApplication::translate("Storage", "Audio"), QColor(0x1e, 0x78, 0xf0), bytes};
}
StorageCategory audioOriginals(qint64 bytes)
{
    // Takes the hue from audio() at half opacity, so a change of the audio colour carries over to
    // its originals.
    return {QCoreApplication::translate("Storage", "Audio Originals"), translucent(audio(0).color), bytes};
}
StorageCategory video(qint64 bytes)
{
    return {QCoreApplication::translate("Storage", "Video"), QColor(0x2e, 0xb8, 0x4b), bytes};
}
StorageCategory videoOriginals(qint64 bytes)
{
    return {QCoreApplication::translate("Storage", "Video Originals"), translucent(video(0).color), bytes};
}
StorageCategory other(qint64 bytes)
{
    return {QCoreApplication::translate("Storage", "Other"), QColor(0x8e, 0x8e, 0x93), bytes};
}
} // namespace

QString formattedByteCount(qint64 bytes)
{
    if (bytes == 0) {
        return QCoreApplication::translate("Storage", "Zero bytes");
    }
    // SI units count in thousands: 1,500,000 bytes read as 1.5 MB in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

std::vector<PodcastFeed*> storedFeeds(const std::vector<PodcastFeed*>& feeds)
{
    std::vector<std::pair<qint64, PodcastFeed*>> sized;
    sized.reserve(feeds.size());
    for (PodcastFeed* feed : feeds) {
        if (const qint64 bytes = mediaBytes(*feed); bytes >= 1) {
            sized.emplace_back(bytes, feed);
        }
    }
    // Largest first; being stable, the sort leaves feeds of equal size in the order they came in.
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<PodcastFeed*> result;
    result.reserve(sized.size());
    for (const auto& [bytes, feed] : sized) {
        result.push_back(feed);
    }
    return result;
}

QList<StorageCategory> storageSegments(const StorageSummary& summary)
{
    QList<StorageCategory> segments;
    const qint64 shownOther = summary.showsOther() ? summary.otherBytes() : 0;
    for (const StorageCategory& category :
         {audio(summary.audioBytes), audioOriginals(summary.audioOriginalBytes), video(summary.videoBytes),
          videoOriginals(summary.videoOriginalBytes), other(shownOther)}) {
        // Empty categories are dropped here, as each piece also costs a gap in the bar.
        if (category.bytes > 0) {
            segments.append(category);
        }
    }
    return segments;
}

QList<StorageCategory> storageLegend(const StorageSummary& summary)
{
    // Audio and video are listed even at zero, unlike in the bar: with no audio and 500 bytes of
    // video the bar has one piece and the legend two lines.
    QList<StorageCategory> items{audio(summary.audioBytes)};
    if (summary.audioOriginalBytes >= 1) {
        items.append(audioOriginals(summary.audioOriginalBytes));
    }
    items.append(video(summary.videoBytes));
    if (summary.videoOriginalBytes >= 1) {
        items.append(videoOriginals(summary.videoOriginalBytes));
    }
    if (summary.showsOther()) {
        items.append(other(summary.otherBytes()));
    }
    return items;
}

QList<double> storageSegmentWidths(const QList<StorageCategory>& segments, double width)
{
    QList<double> widths;
    if (segments.isEmpty()) {
        return widths;
    }
    // Shares are taken in floating point so totals beyond 2^53 bytes lose precision, never sign.
    double total = 0;
    for (const StorageCategory& segment : segments) {
        total += double(segment.bytes);
    }
    // The gaps come off first: 300 wide with three segments leaves 294, so 50, 30 and 20 bytes get
    // 147, 88.2 and 58.8.
    const double space = width - kSegmentGap * double(segments.size() - 1);
    // At least 1, so segments that are all zero divide cleanly and get zero widths.
    const double divisor = std::max(total, 1.0);
    for (const StorageCategory& segment : segments) {
        const double share = double(segment.bytes) * space / divisor;
        // A bar narrower than its gaps makes the space negative; such shares become 0 and not a
        // negative width.
        widths.append(std::isfinite(share) && share > 0 ? share : 0);
    }
    return widths;
}

} // namespace Wavelore
