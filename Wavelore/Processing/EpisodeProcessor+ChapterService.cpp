/*
 * Requests episode chapters from the chapter service and keeps two pieces of state beside that,
 * the last known usage and a block on generation. A successful request lifts the block, a limit
 * refusal sets it, and both then reload the usage. Each reload first drops a block whose time is
 * over. The coroutines resume after the processor may be gone, so they check a QPointer before
 * touching members again.
 */
#include "Wavelore/Processing/EpisodeProcessor.h"

#include "Platform/Async/Clock.h"
#include "Platform/Log.h"
#include "TallyloomKit/ChapterGenerator.h"

#include <QPointer>

namespace Wavelore {

namespace {

bool isLimitRefusal(const ChapterServiceError& error)
{
    return error.serviceCode() == QLatin1String("chapter_monthly_quota_exhausted") ||
           error.serviceCode() == QLatin1String("chapter_burst_limit");
}

} // namespace

void EpisodeProcessor::setChapterUsage(const std::optional<ChapterUsage>& usage)
{
    // An equal value ends here, so repeated loads with the same answer emit no signal.
    if (m_chapterUsage == usage) {
        return;
    }
    m_chapterUsage = usage;
    Q_EMIT chapterUsageChanged();
}

void EpisodeProcessor::setChapterGenerationBlock(const std::optional<GenerationBlock>& block)
{
    if (m_generationBlock == block) {
        return;
    }
    m_generationBlock = block;
    Q_EMIT chapterGenerationBlockChanged();
}

ChapterService::Endpoint EpisodeProcessor::chapterServiceEndpoint() const
{
    return {m_host.network(), ChapterService::baseURL(m_host.settings()),
            m_options.chapterServiceTimeout};
}

QCoro::Task<Tallyloom::TallyloomSegments>
EpisodeProcessor::requestServiceChapters(Tallyloom::TallyloomSegments segments, QString prompt,
                                         Platform::CancellationToken token)
{
    QPointer<EpisodeProcessor> self(this);
    const QString transcript = Tallyloom::ChapterGenerator::transcriptText(segments);
    const ChapterService::Endpoint endpoint = chapterServiceEndpoint();
    const QString deviceID = ChapterService::installationID(m_host.settings());

    Tallyloom::TallyloomSegments chapters;
    std::exception_ptr failure;
    try {
        chapters = co_await ChapterService::requestChapters(endpoint, transcript, prompt, deviceID, std::move(token));
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is held and dealt
        // with after it.
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            co_await applyChapterServiceError(failure);
        }
        // The caller gets the service's original error even when the processor was destroyed
        // during the request.
        std::rethrow_exception(failure);
    }
    if (self) {
        setChapterGenerationBlock(std::nullopt);
        co_await refreshChapterUsage();
    }
    co_return chapters;
}

QCoro::Task<> EpisodeProcessor::applyChapterServiceError(std::exception_ptr error)
{
    // Only the two limit refusals change anything; every error goes on to the caller as it is.
    std::optional<GenerationBlock> block;
    try {
        std::rethrow_exception(error);
    } catch (const ChapterServiceError& serviceError) {
        if (isLimitRefusal(serviceError)) {
            // Without a time from the service the block lasts one hour: a refusal at 14:00 blocks
            // until 15:00.
            const QDateTime until = serviceError.blockedUntil()
                                        ? QDateTime::fromMSecsSinceEpoch(*serviceError.blockedUntil(), Qt::UTC)
                                        : m_host.clock().now().addSecs(3600);
            block = GenerationBlock{until, serviceError.message()};
        }
    } catch (...) {
    }
    if (block) {
        setChapterGenerationBlock(block);
        // The refresh checks the block first, so one whose end already lies in the past is lifted
        // again at once.
        co_await refreshChapterUsage();
    }
}

void EpisodeProcessor::checkChapterGenerationBlock()
{
    // The end itself no longer counts as blocked. No timer runs here: an expired block stays set
    // until this is called.
    if (m_generationBlock && m_generationBlock->until <= m_host.clock().now()) {
        setChapterGenerationBlock(std::nullopt);
    }
}

QCoro::Task<> EpisodeProcessor::refreshChapterUsage()
{
    checkChapterGenerationBlock();
    QPointer<EpisodeProcessor> self(this);
    // Numbers this load before the first suspension. If loads 7 and 8 overlap, the counter stands
    // at 8 and the answer to 7 is dropped, whichever arrives first.
    const quint64 load = ++m_usageLoads;
    std::optional<ChapterUsage> usage;
    QString failure;
    try {
        const ChapterService::Endpoint endpoint = chapterServiceEndpoint();
        usage = co_await ChapterService::fetchChapterUsage(
            endpoint, ChapterService::installationID(m_host.settings()));
    } catch (const std::exception& error) {
        failure = Platform::errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (!usage) {
        Platform::logLine(QStringLiteral("Wavelore chapter usage load failed: ") + failure);
    }
    // A load started later (the service address was changed meanwhile) has the last word: an
    // older answer, or an older failure, never replaces what it showed.
    if (load == m_usageLoads) {
        // After a failed load usage is empty, which clears the figure shown before.
        setChapterUsage(usage);
    }
}

} // namespace Wavelore
