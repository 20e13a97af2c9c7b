/*
 * Fills the transcriber of its own view model with segments that have passed through
 * segmentsAfterCuts, and shows them in a searchable list. While a running transcriber exists, its
 * segmentsChanged signal brings the lines. Without one, they come from the processing store, read
 * at construction and again whenever a save is announced for the same file. Changes to the model's
 * transcriber, like the run's own signals, lead to refresh, which sets the progress bar and the
 * empty view.
 */
#include "TallyloomKit/Views/PlaybackTranscriptView.h"

#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Platform/Widgets/ContentUnavailableView.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/SearchableSegmentList.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace Tallyloom {

PlaybackTranscriptView::PlaybackTranscriptView(std::optional<QString> mediaPath, Brindle::MediaPlayer* player,
                                               QPointer<Transcriber> runningTranscriber, QList<CutRange> cuts,
                                               std::optional<double> uncutEnd, Platform::Clipboard& clipboard,
                                               QWidget* parent)
    : QWidget(parent), m_mediaPath(std::move(mediaPath)), m_running(runningTranscriber), m_cuts(std::move(cuts)),
      m_uncutEnd(uncutEnd)
{
    GenerateChapterViewModel::Setup setup;
    setup.transcriptOnly = true;
    setup.sharedPlayer = player;
    m_model = GenerateChapterViewModel::create(std::move(setup), clipboard);

    // The model gets its lines before the widgets exist. Its transcriber is connected to refresh
    // only further down, so refresh cannot run while m_progress and m_noTranscript are still
    // unset.
    if (m_running) {
        m_model->transcriber()->setSegments(segmentsAfterCuts(m_running->segments(), m_cuts, m_uncutEnd));
    } else {
        followStoredRecord();
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);
    auto* progressRow = new QVBoxLayout;
    progressRow->setContentsMargins(12, 6, 12, 0);
    progressRow->addWidget(m_progress);
    layout->addLayout(progressRow);

    auto* stack = new QGridLayout;
    m_list = new SearchableSegmentList(m_model.get(), this);
    stack->addWidget(m_list, 0, 0);
    m_noTranscript = new Platform::ContentUnavailableView(this);
    m_noTranscript->setTitle(tr("No Transcript"));
    m_noTranscript->setSymbol(QStringLiteral("text.page"));
    m_noTranscript->setDescription(tr("A transcript will appear after Tallyloom transcribes this episode."));
    // The empty view shares grid cell (0, 0) with the list and lies on top of it, so mouse events
    // have to pass through to the search bar and rows below.
    m_noTranscript->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(m_noTranscript, 0, 0);
    layout->addLayout(stack, 1);

    if (m_running) {
        connect(m_running, &Transcriber::segmentsChanged, this, &PlaybackTranscriptView::followRunningTranscriber);
        connect(m_running, &Transcriber::isTranscribingChanged, this, &PlaybackTranscriptView::refresh);
        connect(m_running, &Transcriber::progressChanged, this, &PlaybackTranscriptView::refresh);
        // The application drops its transcriber when the run ends; the last lines stay.
        connect(m_running, &QObject::destroyed, this, &PlaybackTranscriptView::refresh);
    }
    connect(m_model->transcriber(), &Transcriber::segmentsChanged, this, &PlaybackTranscriptView::refresh);
    // Another window (the transcript window's save) or step may store new lines while the tab is
    // shown: it shows them at once.
    connect(&TallyloomProcessingStore::saveNotifier(), &TallyloomProcessingStore::SaveNotifier::saved, this,
            [this](const QString& savedPath) {
                // A run that is being followed takes precedence over the record. Absolute paths
                // are compared, so a relative and an absolute spelling of one file match; symbolic
                // links are not resolved.
                if (!m_running && m_mediaPath
                    && QFileInfo(savedPath).absoluteFilePath() == QFileInfo(*m_mediaPath).absoluteFilePath()) {
                    followStoredRecord();
                }
            });
    refresh();
}

PlaybackTranscriptView::~PlaybackTranscriptView() = default;

void PlaybackTranscriptView::setNoTranscriptText(const QString& title, const QString& description)
{
    m_noTranscript->setTitle(title);
    m_noTranscript->setDescription(description);
}

void PlaybackTranscriptView::followRunningTranscriber()
{
    if (m_running) {
        m_model->transcriber()->setSegments(segmentsAfterCuts(m_running->segments(), m_cuts, m_uncutEnd));
    }
}

void PlaybackTranscriptView::followStoredRecord()
{
    TallyloomSegments source;
    if (m_mediaPath) {
        if (const auto record = TallyloomProcessingStore::load(*m_mediaPath)) {
            source = record->segments;
        }
    }
    TallyloomSegments shown = segmentsAfterCuts(source, m_cuts, m_uncutEnd);
    // A save that leaves the shown lines as they were stops here and causes no reload of the list.
    if (m_model->transcriber()->segments() != shown) {
        m_model->transcriber()->setSegments(std::move(shown));
    }
}

// The empty view needs both an empty list and no run: while m_running is set, lines may still
// come. A run that has stopped but still exists hides the bar without bringing up the empty view.
void PlaybackTranscriptView::refresh()
{
    const bool transcribing = m_running && m_running->isTranscribing();
    m_progress->setVisible(transcribing);
    // The bar's range is 0 to 1000, so a progress of 0.25 becomes 250.
    m_progress->setValue(m_running ? int(m_running->progress() * 1000) : 0);
    m_noTranscript->setVisible(m_model->transcriber()->segments().isEmpty() && !m_running);
}

} // namespace Tallyloom
