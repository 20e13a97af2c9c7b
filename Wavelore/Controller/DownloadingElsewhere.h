#pragma once

#include "Wavelore/Acquisition/DownloadQueue.h"

namespace Wavelore {

// An item downloads for one row at a time (the downloader takes one run per video, and a
// podcast's episode is queued once however many feeds ask for it), so a row whose item is
// downloading for another row can start nothing now. Rather than leave with nothing behind it,
// it is listed as failed and says why; its Retry starts it once that download has ended.
inline void markDownloadingElsewhere(DownloadQueue& queue, const DownloadJobPtr& job)
{
    queue.markFailed(job, job->sourceKind() == SourceKind::rss
                              ? QStringLiteral("This episode is being downloaded now. Retry once that download has ended.")
                              : QStringLiteral("This video is being downloaded now. Retry once that download has ended."));
}

} // namespace Wavelore
