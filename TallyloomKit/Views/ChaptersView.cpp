/*
 * Shows the chapters of a view model as a column: a header with buttons, two optional notes and a
 * stack of pages of which one is visible. Signals from the model, its chapter generator and its
 * transcriber all lead to refresh, which reads the whole state again instead of tracking single
 * changes. The generator and transcriber can be replaced during the view's life, so bind moves the
 * connections to the present ones and then refreshes. The buttons pass their work to the model or
 * the settings and do not touch the pages themselves.
 */
#include "TallyloomKit/Views/ChaptersView.h"

#include "TallyloomKit/TallyloomSettings.h"
#include "Platform/Widgets/ContentUnavailableView.h"
#include "TallyloomKit/Views/ColumnParts.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/SegmentListModel.h"
#include "TallyloomKit/Views/SegmentListView.h"

#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Tallyloom {

// Members are initialised in the order the class declares them, and some depend on earlier ones:
// the pages take m_body as their parent, and m_list is given m_listModel. Keep that order when
// adding members. The three buttons start without a parent and get one when the header's layout
// takes them in.
ChaptersView::ChaptersView(GenerateChapterViewModel* model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_count(new QLabel(this)),
      m_note(new QLabel(this)),
      m_changedNote(new QLabel(this)),
      m_generate(makeSymbolButton(tr("Generate"), QStringLiteral("arrow.clockwise"))),
      m_copy(makeSymbolButton(tr("Copy"), QStringLiteral("doc.on.doc"))),
      m_hide(makeSymbolButton(tr("Hide Chapters"), QStringLiteral("eye.slash.fill"))),
      m_body(new QStackedWidget(this)),
      m_generating(new Platform::ContentUnavailableView(m_body)),
      m_failure(new Platform::ContentUnavailableView(m_body)),
      m_empty(new Platform::ContentUnavailableView(m_body)),
      m_listModel(new SegmentListModel(model, SegmentListModel::Source::Chapters, nullptr, this)),
      m_list(new SegmentListView(m_listModel, m_body))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPalette secondary = m_count->palette();
    // The count is drawn in the placeholder colour, so that it stands back behind the title.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_count->setPalette(secondary);
    layout->addWidget(makeColumnHeader(tr("Chapters"), {m_count}, {m_generate, m_copy, m_hide}, this));
    layout->addWidget(makeDivider(this));
    // Plain text keeps characters such as "<" in a note from being read as markup.
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setContentsMargins(10, 8, 10, 8);
    m_note->setObjectName(QStringLiteral("fileChaptersNote"));
    layout->addWidget(m_note);
    m_changedNote->setTextFormat(Qt::PlainText);
    m_changedNote->setWordWrap(true);
    m_changedNote->setContentsMargins(10, 8, 10, 8);
    m_changedNote->setObjectName(QStringLiteral("changedNote"));
    layout->addWidget(m_changedNote);
    // Only the body has a stretch factor, so it takes the height that the header and the notes
    // leave.
    layout->addWidget(m_body, 1);

    m_generating->setTitle(tr("Generating Chapters…"));
    m_generating->setSymbol(QStringLiteral("sparkles"));
    m_generating->setDescription(tr("Analysing the transcript with Gemini."));
    auto* busy = new QProgressBar(m_generating);
    // A range from 0 to 0 makes the bar show activity without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    m_generating->addAction(busy);

    m_failure->setTitle(tr("Generation Failed"));
    m_failure->setSymbol(QStringLiteral("exclamationmark.triangle"));
    auto* tryAgain = new QPushButton(Platform::symbolIcon(QStringLiteral("arrow.clockwise")), tr("Try Again"));
    tryAgain->setDefault(true);
    m_failure->addAction(tryAgain);

    m_empty->setTitle(tr("No Chapters Yet"));
    m_empty->setSymbol(QStringLiteral("list.bullet.rectangle"));
    // The wording is chosen once, here; refresh does not revise it.
    m_empty->setDescription(model->hasRemoteGenerator()
                                ? tr("Generate chapters from the transcript.")
                                : tr("Chapters will be generated automatically when transcription finishes."));

    // The casts give the list a single element type, which the braces cannot deduce from different
    // widget classes. The order of the pages carries no meaning, as refresh selects them by
    // pointer.
    for (QWidget* page : {static_cast<QWidget*>(m_generating), static_cast<QWidget*>(m_failure),
                          static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_empty)}) {
        m_body->addWidget(page);
    }

    connect(m_generate, &QPushButton::clicked, this, [this] { m_model->startPipeline(false); });
    connect(tryAgain, &QPushButton::clicked, this, [this] { m_model->startPipeline(false); });
    connect(m_copy, &QPushButton::clicked, this, [this] { m_model->copyChapters(); });
    // Only writes the setting; the view does not hide itself here.
    connect(m_hide, &QPushButton::clicked, this,
            [] { Platform::SettingsStore::shared().setBool(TallyloomSettings::kHideChapters, true); });
    // These connections are to the model itself and last as long as the view, unlike those made in
    // bind.
    connect(model, &GenerateChapterViewModel::fileChaptersNoteChanged, this, &ChaptersView::refresh);
    connect(model, &GenerateChapterViewModel::changedNoteChanged, this, &ChaptersView::refresh);
    connect(model, &GenerateChapterViewModel::transcriberChanged, this, &ChaptersView::bind);
    connect(model, &GenerateChapterViewModel::chapterGeneratorChanged, this, &ChaptersView::bind);
    // Comes last because it also runs refresh, which needs every page to be in the stack already.
    bind();
}

// Drops the connections to the previous generator and transcriber before making new ones. Without
// this, a replaced object would go on triggering refresh, and one that stayed the same would be
// connected twice. Disconnecting a connection whose sender is already gone does nothing. The model
// must have a generator at this point, while the transcriber may be null.
void ChaptersView::bind()
{
    for (const auto& connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    ChapterGenerator* generator = m_model->chapterGenerator();
    m_connections.append(connect(generator, &ChapterGenerator::isGeneratingChanged, this, &ChaptersView::refresh));
    m_connections.append(connect(generator, &ChapterGenerator::errorMessageChanged, this, &ChaptersView::refresh));
    m_connections.append(connect(generator, &ChapterGenerator::chaptersChanged, this, &ChaptersView::refresh));
    if (Transcriber* transcriber = m_model->transcriber()) {
        m_connections.append(connect(transcriber, &Transcriber::isTranscribingChanged, this, &ChaptersView::refresh));
    }
    refresh();
}

// Brings every changing part in line with the model and can be called at any time after
// construction, in any state.
void ChaptersView::refresh()
{
    ChapterGenerator* generator = m_model->chapterGenerator();
    const bool transcribing = m_model->transcriber() && m_model->transcriber()->isTranscribing();
    m_count->setText(QString::number(generator->chapters().size()));
    m_note->setText(m_model->fileChaptersNote().value_or(QString()));
    m_note->setVisible(m_model->fileChaptersNote().has_value());
    m_changedNote->setText(m_model->changedNote().value_or(QString()));
    m_changedNote->setVisible(m_model->changedNote().has_value());
    // Generation has to wait for a running transcription as well as for a running generation.
    m_generate->setEnabled(!generator->isGenerating() && !transcribing);
    // The order sets the priority. A running generation hides an earlier error, and an error hides
    // chapters that are still there: with 5 chapters and an error, the count reads 5 while the
    // failure page is shown.
    if (generator->isGenerating()) {
        m_body->setCurrentWidget(m_generating);
    } else if (generator->errorMessage()) {
        m_failure->setDescription(*generator->errorMessage(), QColor(Qt::red));
        m_body->setCurrentWidget(m_failure);
    } else if (!generator->chapters().isEmpty()) {
        m_body->setCurrentWidget(m_list);
    } else {
        m_body->setCurrentWidget(m_empty);
    }
}

QWidget* ChaptersView::currentBody() const
{
    return m_body->currentWidget();
}

} // namespace Tallyloom
