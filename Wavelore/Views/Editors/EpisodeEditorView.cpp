#include "Wavelore/Views/Editors/EpisodeEditorView.h"

#include "Platform/Async/Clock.h"
#include "Platform/Text.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EditorLayout.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/LanguagePicker.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QEvent>
#include <QTimer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace Wavelore {

namespace {

QString sheetName(const QUuid& episodeID)
{
    return QStringLiteral("episodeEditor-") + uuidText(episodeID);
}

} // namespace

EpisodeEditorView::EpisodeEditorView(AppController& controller, EpisodeEditorViewModel* model, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_model(model)
{
    m_model->setParent(this);
    setWindowTitle(tr("Edit Episode"));
    setObjectName(sheetName(m_model->episodeID()));
    setFixedWidth(EditorLayout::kSheetWidth);
    setMaximumHeight(EditorLayout::kEpisodeSheetMaxHeight);

    auto* form = new QWidget;
    auto* sections = new QVBoxLayout(form);

    // Title, date and description.
    auto* basics = EditorLayout::section(QString(), sections);
    auto* basicsForm = EditorLayout::formOf(basics);
    m_title = new QLineEdit(m_model->title());
    basicsForm->addRow(tr("Title"), m_title);
    m_published = new QDateEdit;
    m_published->setCalendarPopup(true);
    m_published->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    // No day after today can be picked.
    m_published->setMaximumDate(controller.services().clock.now().toLocalTime().date());
    m_published->setDate(m_model->publishedAt().toLocalTime().date());
    basicsForm->addRow(tr("Published"), m_published);
    m_descriptionStatus = EditorLayout::footerLabel(QString());
    m_descriptionStatus->setObjectName(QStringLiteral("descriptionStatus"));
    // The description is read in the background, so the sheet opens at once and the text follows,
    // a long one's start first; its blocks are laid out as they come into view.
    m_description = new DescriptionEditor;
    m_description->setObjectName(QStringLiteral("description"));
    // A long paste shows a document made for it; the model saves the one shown.
    m_description->setDocumentHolder(
        [this](std::shared_ptr<QTextDocument> shown) { return m_model->exchangeDescription(std::move(shown)); });
    connect(m_model, &EpisodeEditorViewModel::descriptionStartShown, this,
            [this] { m_description->showStart(m_model->episodeDescription()); });
    connect(m_model, &EpisodeEditorViewModel::descriptionLoaded, this, &EpisodeEditorView::showWholeDescription);
    connect(m_model, &EpisodeEditorViewModel::descriptionWritten, this, &EpisodeEditorView::commitAndClose);
    connect(m_model, &EpisodeEditorViewModel::descriptionNotWritten, this, &EpisodeEditorView::showDescriptionNotSaved);
    connect(m_description, &DescriptionEditor::keyKept, this, &EpisodeEditorView::showDescriptionStatus);
    connect(m_description, &DescriptionEditor::pasteInserted, this, [this] {
        if (m_saving) {
            // Saved while a paste went in: the whole of it, and the keys typed after it, are in.
            saveDescriptionOrCommit();
        }
    });
    if (m_model->isDescriptionLoaded()) {
        showWholeDescription();
    } else {
        // Read once the sheet is on screen (eventFilter), not while it is being drawn.
        m_description->viewport()->installEventFilter(this);
    }
    QAbstractScrollArea* description = m_description;
    description->setMinimumHeight(EditorLayout::kDescriptionMinHeight);
    // Its own height, not all the room there is: the rows below stay in view on a short sheet.
    description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Named like the feed editor's box, so the two sheets read alike.
    basicsForm->addRow(tr("Description"), description);
    basicsForm->addRow(QString(), m_descriptionStatus);
    showDescriptionStatus();

    // A video link, only for an episode made from a local file.
    m_youtubeRow = new QWidget;
    auto* youtubeForm = new QFormLayout(m_youtubeRow);
    youtubeForm->setContentsMargins(EditorLayout::kSectionMargins);
    m_youtube = new QLineEdit(m_model->youtubeURL());
    youtubeForm->addRow(tr("YouTube Link"), m_youtube);
    m_youtubeProblem = EditorLayout::footerLabel(QString());
    m_youtubeProblem->setObjectName(QStringLiteral("youtubeProblem"));
    QPalette warning = m_youtubeProblem->palette();
    warning.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_youtubeProblem->setPalette(warning);
    m_youtubeProblem->setForegroundRole(QPalette::WindowText);
    youtubeForm->addRow(m_youtubeProblem);
    sections->addWidget(m_youtubeRow);
    m_youtubeRow->setVisible(m_model->showsYouTubeLink());

    auto* languageSection = EditorLayout::section(tr("Language"), sections);
    m_language = new LanguagePicker;
    m_language->setSelection(m_model->language());
    EditorLayout::formOf(languageSection)->addRow(tr("Language"), m_language);

    // The podcast item's own fields.
    m_podcast = EditorLayout::section(tr("Podcast"), sections);
    auto* podcastForm = EditorLayout::formOf(m_podcast);
    struct PodcastField {
        QString label;
        QString value;
        void (EpisodeEditorViewModel::*setter)(const QString&);
    };
    const PodcastField podcastFields[] = {
        {tr("Clean Title"), m_model->rssTitle(), &EpisodeEditorViewModel::setRssTitle},
        {tr("Author"), m_model->rssAuthor(), &EpisodeEditorViewModel::setRssAuthor},
        {tr("Subtitle"), m_model->rssSubtitle(), &EpisodeEditorViewModel::setRssSubtitle},
        {tr("Season"), m_model->rssSeason(), &EpisodeEditorViewModel::setRssSeason},
        {tr("Episode"), m_model->rssEpisode(), &EpisodeEditorViewModel::setRssEpisode},
        {tr("Link"), m_model->rssLink(), &EpisodeEditorViewModel::setRssLink},
    };
    for (const PodcastField& field : podcastFields) {
        auto* edit = new QLineEdit(field.value);
        edit->setObjectName(field.label);
        connect(edit, &QLineEdit::textEdited, m_model, field.setter);
        podcastForm->addRow(field.label, edit);
        if (field.setter == &EpisodeEditorViewModel::setRssSeason) {
            m_season = edit;
        }
    }
    m_podcast->setVisible(m_model->showsPodcastFields());

    auto* rss = EditorLayout::section(tr("RSS"), sections);
    m_includeInRSS = new QCheckBox(tr("Include in RSS"));
    m_includeInRSS->setChecked(m_model->isIncludedInRSS());
    EditorLayout::formOf(rss)->addRow(m_includeInRSS);

    auto* autoDelete = EditorLayout::section(tr("Auto-Delete"), sections);
    auto* autoDeleteForm = EditorLayout::formOf(autoDelete);
    m_autoDelete = new QCheckBox(tr("Auto-delete this episode"));
    m_autoDelete->setChecked(m_model->autoDeleteEnabled());
    autoDeleteForm->addRow(m_autoDelete);
    m_expiresLabel = new QLabel(tr("Expires"));
    m_expires = new QLabel;
    m_expires->setTextFormat(Qt::PlainText);
    autoDeleteForm->addRow(m_expiresLabel, m_expires);
    m_resetTimer = new QPushButton(tr("Reset Timer"));
    autoDeleteForm->addRow(m_resetTimer);
    m_footer = EditorLayout::footerLabel(QString());
    sections->addWidget(m_footer);
    sections->addStretch();

    auto* scroll = new QScrollArea;
    m_form = scroll;
    scroll->setWidget(form);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    const EditorLayout::SheetButtons buttons = EditorLayout::addSheetButtons(*layout, tr("Save"));
    m_cancel = buttons.cancel;
    m_save = buttons.confirm;

    connect(m_title, &QLineEdit::textEdited, m_model, &EpisodeEditorViewModel::setTitle);
    connect(m_published, &QDateEdit::userDateChanged, this, [this](QDate date) {
        // The picker shows the day only; the time of day stays as stored.
        QDateTime published = m_model->publishedAt().toLocalTime();
        published.setDate(date);
        m_model->setPublishedAt(std::min(published, m_controller.services().clock.now()));
    });
    connect(m_youtube, &QLineEdit::textEdited, m_model, &EpisodeEditorViewModel::setYoutubeURL);
    connect(m_language, &LanguagePicker::selectionChanged, m_model, &EpisodeEditorViewModel::setLanguage);
    connect(m_includeInRSS, &QCheckBox::toggled, m_model, &EpisodeEditorViewModel::setIncludedInRSS);
    connect(m_autoDelete, &QCheckBox::toggled, m_model, &EpisodeEditorViewModel::setAutoDeleteEnabled);
    connect(m_resetTimer, &QPushButton::clicked, this, &EpisodeEditorView::resetTimer);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &EpisodeEditorView::save);
    connect(m_model, &EpisodeEditorViewModel::changed, this, &EpisodeEditorView::refresh);

    // The stored expiry can change under the sheet ("Reset Timer", the pane's own switch), and
    // the episode can be deleted while the sheet is up.
    auto* changes = new ChangeCoalescer(controller.context(), controller.downloads(), this);
    connect(changes, &ChangeCoalescer::changed, this, [this](const QSet<QUuid>& ids) {
        if (ids.contains(m_model->episodeID())) {
            closeIfEpisodeIsGone();
            refresh();
        }
    });
    refresh();
    openShowingTheWholeForm(*form, *scroll);
}

void EpisodeEditorView::openShowingTheWholeForm(QWidget& form, QScrollArea& scroll)
{
    // A scroll area asks for a few rows only, which would leave the lower sections below the
    // fold; the sheet opens tall enough for its whole form, up to its own maximum and the
    // screen's free height, and scrolls beyond that.
    const QMargins margins = layout()->contentsMargins();
    int wanted = form.sizeHint().height() + 2 * scroll.frameWidth() + margins.top() + margins.bottom()
               + layout()->spacing() + m_save->sizeHint().height();
    if (const QScreen* shown = screen()) {
        wanted = std::min(wanted, shown->availableGeometry().height() - EditorLayout::kScreenEdgeRoom);
    }
    resize(EditorLayout::kSheetWidth, std::min(wanted, EditorLayout::kEpisodeSheetMaxHeight));
}

bool EpisodeEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_description->viewport() && event->type() == QEvent::Paint) {
        m_description->viewport()->removeEventFilter(this);
        // After this turn, which puts the drawn sheet on screen.
        QTimer::singleShot(0, m_model, &EpisodeEditorViewModel::loadDescription);
    }
    return QDialog::eventFilter(watched, event);
}

EpisodeEditorView::~EpisodeEditorView()
{
    // The editor shares the model's document; it must let go of it before the model goes.
    m_description->setDocument(nullptr);
}

void EpisodeEditorView::showWholeDescription()
{
    m_description->showWhole(m_model->episodeDescription());
    showDescriptionStatus();
    if (m_saving && !m_description->isPasting()) {
        // Saved while it loaded, with keys kept: they are in it now.
        saveDescriptionOrCommit();
    }
}

void EpisodeEditorView::showDescriptionStatus()
{
    QString status = m_descriptionProblem;
    if (m_saving) {
        status = tr("Saving the description…");
    } else if (!m_model->isDescriptionLoaded() && (m_model->showsStartFirst() || m_description->keepsKeys())) {
        // A short description is there within a moment, too soon to be worth a word.
        status = m_description->keepsKeys()
                     ? tr("Loading the description… What you type is added once it has loaded.")
                     : tr("Loading the description…");
    }
    m_descriptionStatus->setText(status);
    m_descriptionStatus->setVisible(!status.isEmpty());
}

void EpisodeEditorView::refresh()
{
    const Preferences& preferences = m_controller.services().preferences;
    const std::optional<QString> problem = m_model->youtubeLinkProblem();
    m_youtubeProblem->setText(problem.value_or(QString()));
    m_youtubeProblem->setVisible(problem.has_value());
    const std::optional<QDateTime> expiry = m_model->shownExpiry(preferences);
    m_expiresLabel->setVisible(expiry.has_value());
    m_expires->setVisible(expiry.has_value());
    m_resetTimer->setVisible(expiry.has_value());
    if (expiry) {
        m_expires->setText(Platform::abbreviatedDate(*expiry));
    }
    m_footer->setText(m_model->autoDeleteFooter(preferences));
    m_save->setEnabled(!m_saving && m_model->canSave());
}

void EpisodeEditorView::resetTimer()
{
    if (Episode* episode = m_model->episode()) {
        m_controller.setAutoDelete(*episode, true, true);
        refresh();
    }
}

void EpisodeEditorView::save()
{
    if (m_saving || !m_model->canSave()) {
        return;
    }
    const bool typedWhileLoading = m_description->keepsKeys();
    if (!typedWhileLoading && !m_description->isPasting() && !m_model->descriptionChanged()) {
        // A description never changed is left as stored, loaded or not.
        commitAndClose();
        return;
    }
    m_saving = true;
    m_descriptionProblem.clear();
    m_form->setEnabled(false);
    m_cancel->setEnabled(false);
    refresh();
    showDescriptionStatus();
    if (m_model->isDescriptionLoaded() && !m_description->isPasting()) {
        saveDescriptionOrCommit();
    }
}

void EpisodeEditorView::saveDescriptionOrCommit()
{
    if (!m_model->descriptionChanged()) {
        commitAndClose();
        return;
    }
    // The editor lets go of the document, which is written on the pool.
    const QTextCursor cursor = m_description->textCursor();
    m_savedAnchor = cursor.anchor();
    m_savedPosition = cursor.position();
    m_savedScroll = m_description->verticalScrollBar()->value();
    m_description->setDocument(nullptr);
    m_model->writeDescription();
}

void EpisodeEditorView::showDescriptionNotSaved(const QString& reason)
{
    // The notes are back as they were, where the person left them, to save again or cancel.
    QTextDocument& document = m_model->episodeDescription();
    m_description->setDocument(&document);
    QTextCursor cursor(&document);
    cursor.setPosition(m_savedAnchor);
    cursor.setPosition(m_savedPosition, QTextCursor::KeepAnchor);
    m_description->setTextCursor(cursor);
    m_description->verticalScrollBar()->setValue(m_savedScroll);
    m_saving = false;
    m_descriptionProblem = tr("The description was not saved. %1 What you typed is still here.").arg(reason);
    m_form->setEnabled(true);
    m_cancel->setEnabled(true);
    refresh();
    showDescriptionStatus();
}

void EpisodeEditorView::commitAndClose()
{
    m_model->commit(m_controller);
    m_saving = false;
    accept();
}

void EpisodeEditorView::reject()
{
    // A save under way finishes first, unless its episode went meanwhile.
    if (m_saving && m_model->episode()) {
        return;
    }
    m_saving = false;
    QDialog::reject();
}

void EpisodeEditorView::closeIfEpisodeIsGone()
{
    if (!m_model->episode()) {
        reject();
    }
}

EpisodeEditorView* openEpisodeEditor(QWidget* parent, AppController& controller, const QUuid& episodeID)
{
    if (parent) {
        if (auto* open = parent->findChild<EpisodeEditorView*>(sheetName(episodeID))) {
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    const Episode* episode = controller.context().object<Episode>(episodeID);
    if (!episode || episode->isDeleted()) {
        return nullptr;
    }
    auto* sheet = new EpisodeEditorView(controller, new EpisodeEditorViewModel(controller.context(), *episode), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    QObject::connect(sheet, &QDialog::finished, &controller, [&controller, episodeID] {
        const Episode* editing = controller.editingEpisode();
        if (editing && editing->id() == episodeID) {
            controller.setEditingEpisode(nullptr);
        }
    });
    sheet->open();
    return sheet;
}

} // namespace Wavelore
