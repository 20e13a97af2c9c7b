#include "Wavelore/Controller/AppController.h"

#include "Wavelore/Controller/EpisodeProcessing.h"

namespace Wavelore {

void AppController::setProcessing(EpisodeProcessing* processing)
{
    m_services.processing = processing;
}

QCoro::Task<> AppController::refreshSponsorSegments()
{
    if (m_services.processing) {
        co_await m_services.processing->refreshSponsorSegments();
    }
}

} // namespace Wavelore
