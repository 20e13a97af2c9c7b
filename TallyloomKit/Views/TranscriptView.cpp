/*
 * Shows the state of a transcription as one of two stacked pages: the progress bar with the
 * segment list, or the failure with its actions. Buttons act on the model or the settings store
 * and change nothing in the view themselves; the signals that follow lead to refresh, which works
 * out the whole display anew from the model. bindTranscriber keeps those signals attached to the
 * model's current transcriber and chapter generator, and has to run again whenever either is
 * replaced.
 */
#include "TallyloomKit/Views/TranscriptView.h"

#include "TallyloomKit/TallyloomSettings.h"
#include "TallyloomKit/Views/ContentUnavailableView.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/SearchableSegmentList.h"

#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"

#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Tallyloom {

// Members are initialised in the order the header declares them. m_body has to stay ahead of
// m_content, and m_content ahead of m_progress and m_list, because each is passed on as a parent.
TranscriptView::TranscriptView(GenerateChapterViewModel* model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_transcribe(makeSymbolButton(tr("Transcribe"), QStringLiteral("arrow.clockwise"))),
      m_copy(makeSymbolButton(tr("Copy"), QStringLiteral("doc.on.doc"))),
      m_showChapters(makeSymbolButton(tr("Show Chapters"), QStringLiteral("eye.fill"))),
      m_body(new QStackedWidget(this)),
      m_content(new QWidget(m_body)),
      m_progress(new QProgressBar(m_content)),
      m_list(new SearchableSegmentList(model, m_content)),
      m_failure(new ContentUnavailableView(m_body)),
      m_tryAgain(new QPushButton(tr("Try Again"))),
      m_import(new QPushButton(tr("Import Different File…")))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeColumnHeader(tr("Transcript"), {}, {m_transcribe, m_copy, m_showChapters}, this));
    layout->addWidget(makeDivider(this));
    layout->addWidget(m_body, 1);

    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);
    auto* progressRow = new QVBoxLayout;
    progressRow->setContentsMargins(12, 6, 12, 6);
    progressRow->addWidget(m_progress);
    content->addLayout(progressRow);
    content->addWidget(m_list, 1);
    m_body->addWidget(m_content);

    m_failure->setTitle(tr("Transcription Failed"));
    m_failure->setSymbol(QStringLiteral("exclamationmark.waveform"));
    m_tryAgain->setIcon(Platform::symbolIcon(QStringLiteral("arrow.clockwise")));
    m_tryAgain->setDefault(true);
    m_import->setIcon(Platform::symbolIcon(QStringLiteral("folder")));
    m_failure->addAction(m_tryAgain);
    m_failure->addAction(m_import);
    m_body->addWidget(m_failure);

    connect(m_transcribe, &QPushButton::clicked, this, [this] { m_model->startPipeline(true); });
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_model->startPipeline(true); });
    connect(m_copy, &QPushButton::clicked, this, [this] { m_model->copyTranscript(); });
    connect(m_import, &QPushButton::clicked, this, [this] { m_model->setIsImporting(true); });
    // Clearing the setting is enough: the valueChanged handler below runs refresh, which hides
    // this button again.
    connect(m_showChapters, &QPushButton::clicked, this,
            [] { Platform::SettingsStore::shared().setBool(TallyloomSettings::kHideChapters, false); });
    connect(&Platform::SettingsStore::shared(), &Platform::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == TallyloomSettings::kHideChapters) {
            refresh();
        }
    });
    // Either replacement rebinds everything, since the stored connections cover both objects and
    // are dropped together.
    connect(model, &GenerateChapterViewModel::transcriberChanged, this, &TranscriptView::bindTranscriber);
    connect(model, &GenerateChapterViewModel::chapterGeneratorChanged, this, &TranscriptView::bindTranscriber);
    bindTranscriber();
}

void TranscriptView::bindTranscriber()
{
    // Dropping the old connections first keeps a replaced transcriber from refreshing the view,
    // and keeps an unchanged object from being connected twice. Disconnecting from an object that
    // is already destroyed does nothing.
    for (const auto& connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    // The model may have no transcriber yet. The chapter generator is used without such a test,
    // here and in refresh, so the model must have one whenever these run.
    if (Transcriber* transcriber = m_model->transcriber()) {
        m_connections.append(connect(transcriber, &Transcriber::isTranscribingChanged, this, &TranscriptView::refresh));
        m_connections.append(connect(transcriber, &Transcriber::progressChanged, this, &TranscriptView::refresh));
        m_connections.append(connect(transcriber, &Transcriber::errorMessageChanged, this, &TranscriptView::refresh));
    }
    m_connections.append(connect(m_model->chapterGenerator(), &ChapterGenerator::isGeneratingChanged, this,
                                 &TranscriptView::refresh));
    refresh();
}

void TranscriptView::refresh()
{
    Transcriber* transcriber = m_model->transcriber();
    const bool transcribing = transcriber && transcriber->isTranscribing();
    // Chapter generation blocks a new transcription as well, which is why bindTranscriber also
    // listens to isGeneratingChanged.
    m_transcribe->setEnabled(!transcribing && !m_model->chapterGenerator()->isGenerating());
    m_showChapters->setVisible(!m_model->transcriptOnly() && TallyloomSettings::hideChapters());
    m_progress->setVisible(transcribing);
    // The bar runs from 0 to 1000, so a progress of 0.4567 is cut to 456; without a transcriber it
    // stands at 0.
    m_progress->setValue(transcriber ? int(transcriber->progress() * 1000) : 0);
    // An error message outranks a running transcription: the failure page stays until the message
    // is gone, and the progress bar is out of sight with the other page.
    if (transcriber && transcriber->errorMessage()) {
        m_failure->setDescription(*transcriber->errorMessage(), QColor(Qt::red));
        // With a host-supplied generator the window belongs to an episode; its file is fixed.
        m_import->setVisible(!m_model->hasRemoteGenerator());
        m_body->setCurrentWidget(m_failure);
    } else {
        m_body->setCurrentWidget(m_content);
    }
}

// For the list page this is the container around the progress bar and the list, not the widget
// that list() returns; the failure page is failure() itself.
QWidget* TranscriptView::currentBody() const
{
    return m_body->currentWidget();
}

} // namespace Tallyloom
