/*
 * Checks the rows that report an episode's processing: the names of their phases, when a row
 * enters or leaves the processor's list, and the status text it shows. An activity starts out
 * unlisted, joins the list when the processor first sets a phase on it, and is closed by
 * finishActivity. A signal spy counts the changes of the list, so a needless notification fails a
 * test just as a missing one does.
 */
#include "ProcessingFixture.h"

#include <QSignalSpy>

using Phase = Wavelore::ProcessingActivity::Phase;
using Wavelore::ProcessingActivity;

namespace {

class ProcessingActivityTest : public ProcessingFixture::ProcessingTest {};

// The raw value is the label shown to people, so Phase::done is written "Ready", and its name in
// the code is not accepted. Matching is case-sensitive: "ready" reads back as no phase. Known
// labels are also checked in the other direction.
TEST(ProcessingActivityPhase, RawValuesAreTheLabelsAndOnlyThoseReadBack)
{
    const std::vector<std::pair<QString, std::optional<Phase>>> cases = {
        {QStringLiteral("Transcribing"), Phase::transcribing},
        {QStringLiteral("Generating chapters"), Phase::generatingChapters},
        {QStringLiteral("Ready"), Phase::done},
        {QStringLiteral("Failed"), Phase::failed},
        {QStringLiteral("done"), std::nullopt},
        {QStringLiteral("ready"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [raw, phase] : cases) {
        EXPECT_EQ(ProcessingActivity::phaseFromRawValue(raw), phase) << raw.toStdString();
        if (phase) {
            EXPECT_EQ(ProcessingActivity::rawValue(*phase), raw);
        }
    }
}

// Follows several activities of one episode through the same list, so the counts add up from step
// to step. A failure has to outlast later phases and finishActivity, or a run that goes on after a
// failed step would end up shown as ready.
TEST_F(ProcessingActivityTest, AnActivityIsListedOnceByItsFirstPhaseAndAFailureIsFinal)
{
    makeProcessor();
    Wavelore::Episode* episode = addEpisode(addFeed(QStringLiteral("Morning Show")), QStringLiteral("One"));
    QSignalSpy listChanges(processor.get(), &Wavelore::EpisodeProcessor::processingActivitiesChanged);

    // A run in which no step reports anything leaves no row.
    const auto silent = processor->makeActivity(episode->id());
    processor->finishActivity(*silent);
    EXPECT_TRUE(processor->processingActivities().isEmpty());
    EXPECT_EQ(silent->phase(), Phase::transcribing);

    const auto activity = processor->makeActivity(episode->id());
    processor->setActivityPhase(activity, Phase::generatingChapters);
    // Setting the same phase again adds no second row and sends no second change of the list.
    processor->setActivityPhase(activity, Phase::generatingChapters);
    EXPECT_EQ(processor->processingActivities().size(), 1);
    EXPECT_EQ(listChanges.count(), 1);
    EXPECT_EQ(processor->activeProcessingCount(), 1);
    EXPECT_EQ(processor->processingStatusText(*activity), QStringLiteral("Morning Show · Generating chapters"));

    activity->setMessage(QStringLiteral("Something went wrong. Try again."));
    // Set on the activity itself, not through the processor. The message then takes the place of
    // the phase label in the status text, and clearing it brings the label "Failed" back.
    activity->setPhase(Phase::failed);
    for (Phase later : {Phase::done, Phase::transcribing}) {
        processor->setActivityPhase(activity, later);
    }
    processor->finishActivity(*activity);
    EXPECT_EQ(activity->phase(), Phase::failed);
    EXPECT_EQ(processor->processingStatusText(*activity),
              QStringLiteral("Morning Show · Something went wrong. Try again."));
    activity->setMessage(std::nullopt);
    EXPECT_EQ(processor->processingStatusText(*activity), QStringLiteral("Morning Show · Failed"));

    // A failed activity that was never listed is listed by a later phase, and stays failed.
    const auto failedEarly = processor->makeActivity(episode->id());
    failedEarly->setPhase(Phase::failed);
    processor->setActivityPhase(failedEarly, Phase::done);
    EXPECT_EQ(failedEarly->phase(), Phase::failed);
    EXPECT_EQ(processor->processingActivities().size(), 2);

    const auto working = processor->makeActivity(episode->id());
    processor->setActivityPhase(working, Phase::transcribing);
    // Without a transcriber for the episode there is no percentage.
    EXPECT_EQ(processor->processingStatusText(*working), QStringLiteral("Morning Show · Transcribing"));
    // Three rows are listed here, but the two failed ones count as finished, which leaves one
    // active. Clearing removes those two and keeps the row still at work.
    EXPECT_EQ(processor->activeProcessingCount(), 1);
    EXPECT_TRUE(processor->hasFinishedActivities());
    processor->clearFinishedActivities();
    ASSERT_EQ(processor->processingActivities().size(), 1);
    EXPECT_EQ(processor->processingActivities()[0], working);
    processor->finishActivity(*working);
    EXPECT_EQ(processor->processingStatusText(*working), QStringLiteral("Morning Show · Ready"));

    // Without a feed (or an episode) the row still reads.
    context().remove(episode);
    // The activity outlives the episode it refers to, so the text has to cope with an id that no
    // longer leads to an episode or a feed.
    EXPECT_EQ(processor->processingStatusText(*working), QStringLiteral("Unknown feed · Ready"));
}

} // namespace

namespace {

// A deleted episode's rows leave the list with it, finished or not, and a run that goes on
// for a moment after the deletion lists none for it; other episodes' rows stay.
TEST_F(ProcessingActivityTest, ADeletedEpisodesRowsLeaveTheListAndNoneComesBack)
{
    makeProcessor();
    Wavelore::PodcastFeed* feed = addFeed(QStringLiteral("Morning Show"));
    Wavelore::Episode* kept = addEpisode(feed, QStringLiteral("Kept"));
    Wavelore::Episode* removed = addEpisode(feed, QStringLiteral("Removed"));
    const QUuid removedID = removed->id();
    const auto keptRow = processor->makeActivity(kept->id());
    processor->setActivityPhase(keptRow, Phase::transcribing);
    const auto finished = processor->makeActivity(removedID);
    processor->setActivityPhase(finished, Phase::transcribing);
    processor->finishActivity(*finished);
    const auto running = processor->makeActivity(removedID);
    processor->setActivityPhase(running, Phase::generatingChapters);
    ASSERT_EQ(processor->processingActivities().size(), 3);
    // Created after the three rows were listed, so it counts the changes made by the deletion
    // alone. Two rows go, one finished and one running, yet a single notification is expected.
    QSignalSpy listChanges(processor.get(), &Wavelore::EpisodeProcessor::processingActivitiesChanged);

    // The work is cancelled while the episode is still in the context, and the episode is removed
    // afterwards.
    processor->cancelEpisodeWork(removedID);
    context().remove(removed);
    ASSERT_EQ(processor->processingActivities().size(), 1);
    EXPECT_EQ(processor->processingActivities()[0], keptRow);
    EXPECT_EQ(listChanges.count(), 1);

    // Acts as the tail of a run that has not noticed the deletion. Neither a new activity that
    // fails nor the finishing of the row already taken off may bring a row back, so the kept
    // episode's unfinished row stays the only one.
    const auto late = processor->makeActivity(removedID);
    processor->setActivityPhase(late, Phase::failed);
    processor->finishActivity(*running);
    EXPECT_EQ(processor->processingActivities().size(), 1) << "a run of a deleted episode lists no row";
    EXPECT_FALSE(processor->hasFinishedActivities());
}

} // namespace
