#include "Wavelore/Controller/AppController.h"

#include "Wavelore/Processing/EpisodeProcessing.h"

namespace Wavelore {

void AppController::setProcessing(EpisodeProcessing* processing)
{
    m_services.processing = processing;
    // The pipeline keeps the release schedule, unless the program arranged it otherwise.
    if (processing && !m_services.scheduleRSSRelease) {
        m_services.scheduleRSSRelease = [processing] { processing->scheduleRSSRelease(); };
    }
}

QCoro::Task<> AppController::refreshSponsorSegments()
{
    if (m_services.processing) {
        co_await m_services.processing->refreshSponsorSegments();
    }
}

} // namespace Wavelore
