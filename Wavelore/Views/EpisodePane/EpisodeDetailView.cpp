/*
 * Shows the selected episode in a pane with a toolbar, tool buttons, a player and a details or
 * transcript section, or a placeholder when nothing is selected. The constructor builds the
 * widgets once and connects the signals. A change of selection hands the episode's id to the
 * presenter, whose change signal leads to render(), which copies the presenter's state into the
 * existing widgets. User commands go the other way, by id, to the presenter, and the toolbar's
 * delete asks a question first. The transcript view is the exception to the build-once rule: it
 * exists only while its section is shown, and a key string decides when it must be built again.
 */
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"

#include "Platform/Symbols.h"
#include "Platform/Widgets/DesktopConventions.h"
#include "TallyloomKit/Transcriber.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/FlowLayout.h"
#include "Wavelore/Views/Shared/LongTextLabel.h"
#include "Wavelore/Views/Shared/Placeholder.h"

#include <QAction>
#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

namespace Wavelore {

namespace {

// A tool button's face in its tool's colour, mixed into the button colour so the title stays
// readable; a disabled button keeps the plain face.
QPalette tintedButtonPalette(const QPalette& base, const QColor& tint)
{
    // Starts from a full copy of the base, so the roles and groups not touched below keep their
    // colours.
    QPalette palette = base;
    // A QColor made from an empty or unreadable name is invalid, so a tool without a usable tint
    // gets the base palette unchanged.
    if (!tint.isValid()) {
        return palette;
    }
    const QColor face = base.color(QPalette::Active, QPalette::Button);
    // Moves each channel the given share of the way from the face to the tint. With a face channel
    // of 0.9, a tint channel of 0.4 and a share of 0.3 the result is 0.9 + (0.4 - 0.9) * 0.3 =
    // 0.75.
    const auto mix = [&](double share) {
        return QColor::fromRgbF(float(face.redF() + (tint.redF() - face.redF()) * share),
                                float(face.greenF() + (tint.greenF() - face.greenF()) * share),
                                float(face.blueF() + (tint.blueF() - face.blueF()) * share));
    };
    // The Disabled group is left out on purpose of the loop: its colours come straight from the
    // base.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, mix(0.3));
    }
    return palette;
}

// A plain-text label that wraps at the column's width, whatever its longest word: the details
// never make the pane scroll sideways (a word longer than the column is cut at its edge instead).
// It prefers the width of its text unwrapped, and only its minimum gives way.
class WrappingLabel : public QLabel {
public:
    explicit WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent)
    {
        // Set before any text arrives, so that markup in a feed's text is shown as typed and not
        // detected as rich text.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setText(text);
    }

    // Measures the text without a wrapping width, so line breaks in the text still count and the
    // widest line decides. A word-wrapping QLabel would otherwise suggest a narrower, taller shape
    // of its own choosing, and short labels would wrap although there is room.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().size(0, text()).width() + margins.left() + margins.right();
        return {width, heightForWidth(width)};
    }
    // A width of 0 lets a layout squeeze the label below its longest word; QLabel's own minimum
    // would hold the whole column open at that word.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
};

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The switch has no default, so the secondary style leaves it by break and takes the muted colour
// at the end. The palette is passed in so that two of the three colours follow the current theme.
QColor badgeColor(Badge::Style style, const QPalette& palette)
{
    switch (style) {
    case Badge::Style::warning:
        return QColor(0xe6, 0x7e, 0x00);
    case Badge::Style::tint:
        return palette.color(QPalette::Highlight);
    case Badge::Style::secondary:
        break;
    }
    return palette.color(QPalette::PlaceholderText);
}

// A row of labels, each with its symbol in front, in the callout size. The labels go on to a
// next line where the column is too narrow for them, and a label too long for a line wraps.
// Selecting another episode takes the row's labels over and only changes what they say: a label
// made anew is shown anew, which asks the display where the pointer is.
void fillLabelRow(QWidget* row, const QList<QPair<LabelItem, QColor>>& items)
{
    // Surplus chips go from the end, so the ones kept stay at their index. takeAt() hands the item
    // over but an item does not own its widget, so both are deleted here. Going from 3 labels to 2
    // removes the chip at index 2 and rewrites the other two.
    QLayout* layout = row->layout();
    while (layout->count() > items.size()) {
        QLayoutItem* surplus = layout->takeAt(layout->count() - 1);
        delete surplus->widget();
        delete surplus;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto& [item, color] = items[i];
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
        if (i < layout->count()) {
            // Chips are made only in the branch below, so the two named labels are found in each
            // one. Renaming them there without changing the lookups here would give null pointers.
            QWidget* chip = layout->itemAt(int(i))->widget();
            icon = chip->findChild<QLabel*>(QStringLiteral("symbol"));
            text = chip->findChild<QLabel*>(QStringLiteral("text"));
        } else {
            auto* chip = new QWidget(row);
            auto* chipLayout = new QHBoxLayout(chip);
            chipLayout->setContentsMargins(0, 0, 0, 0);
            chipLayout->setSpacing(4);
            icon = new QLabel(chip);
            icon->setObjectName(QStringLiteral("symbol"));
            text = new WrappingLabel(QString(), chip);
            text->setObjectName(QStringLiteral("text"));
            chipLayout->addWidget(icon, 0, Qt::AlignTop);
            chipLayout->addWidget(text, 1);
            layout->addWidget(chip);
            chip->show(); // now, not on the layout's later turn, which would draw the row without it
        }
        // The text label's "symbol" property remembers which symbol the icon shows, so the pixmap
        // is drawn again only when it changes. A new label has no such property, which reads as an
        // empty string and differs from the name of a real symbol.
        if (text->property("symbol").toString() != item.symbol) {
            icon->setPixmap(Platform::symbolIcon(item.symbol).pixmap(14, 14));
            text->setProperty("symbol", item.symbol);
        }
        text->setText(item.text);
        // The colour is set on every pass because a chip that is taken over may have shown a badge
        // of another style.
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, color);
        text->setPalette(palette);
    }
    // A hidden widget takes no place in the column, so an empty row leaves no double spacing
    // behind.
    row->setVisible(!items.isEmpty());
}

// The layout installs itself on the row and belongs to it; fillLabelRow() fetches it again through
// row->layout(), so a row passed there must come with a layout.
QWidget* labelRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    new FlowLayout(row, 10, 4);
    return row;
}

// Rows already there are taken over, as the labels of a label row are.
void fillForm(QFormLayout* form, const QList<MetadataRow>& rows)
{
    // removeRow() also deletes the row's widgets, unlike takeAt() in fillLabelRow(), so nothing is
    // left to clean up. Taking the last row each time keeps the indexes of the others.
    while (form->rowCount() > rows.size()) {
        form->removeRow(form->rowCount() - 1);
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const MetadataRow& row = rows[i];
        QLabel* label = nullptr;
        QLabel* value = nullptr;
        if (i < form->rowCount()) {
            // The casts hold because rows are added only in the branch below, each with a QLabel
            // on both sides. A row with another kind of widget would give null here.
            label = qobject_cast<QLabel*>(form->itemAt(int(i), QFormLayout::LabelRole)->widget());
            value = qobject_cast<QLabel*>(form->itemAt(int(i), QFormLayout::FieldRole)->widget());
        } else {
            // parentWidget() needs the form to be installed on a widget already, which is why the
            // forms are constructed with one.
            label = plainLabel(QString(), form->parentWidget());
            value = new WrappingLabel(QString(), form->parentWidget());
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form->addRow(label, value);
            // Shown now, not on the layout's later turn, which would draw the pane without them.
            label->show();
            value->show();
        }
        label->setText(row.label);
        value->setText(row.value);
        // A link without a place to break may be cut at the column's edge; here it is whole.
        value->setToolTip(row.value.contains(QLatin1String("://")) ? row.value : QString());
    }
}

// The symbol in the colour of destructive actions.
QIcon destructiveIcon(const QString& symbol)
{
    // Paints over the pixmap of each size with SourceIn, which keeps the symbol's alpha and
    // replaces its colour, so the outline survives and the background stays transparent. If a size
    // yields no pixmap, the uncoloured symbol is returned instead of a partly filled icon.
    const QIcon source = Platform::symbolIcon(symbol);
    QIcon icon;
    for (const int side : {16, 22, 24, 32}) {
        QPixmap pixmap = source.pixmap(side, side);
        if (pixmap.isNull()) {
            return source;
        }
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), QColor(0xc0, 0x1c, 0x28));
        // The painter must let go of the pixmap before it is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString sectionTitle(EpisodeDetailView::Section section)
{
    return section == EpisodeDetailView::Section::details ? QStringLiteral("Details") : QStringLiteral("Transcript");
}

} // namespace

// Builds from the outside in: toolbar, placeholder page, then the content page with picker, tools,
// player and sections. Signals from the controller, the change coalescer and the processor are
// connected last, and only then is the first episode set, because the presenter's change runs
// render(), which touches all of these widgets.
EpisodeDetailView::EpisodeDetailView(AppController& controller, ChangeCoalescer& changes,
                                     EpisodePaneServices services, ConfirmPrompt confirm, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_presenter(new EpisodePanePresenter(controller, services, this))
    , m_confirm(std::move(confirm))
    , m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("episodePane"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_toolBar = new QToolBar(this);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The id becomes the object name, by which toolbarAction() finds the action again.
    auto addAction = [this](const QString& id, const QString& title, const QString& symbol) {
        QAction* action = m_toolBar->addAction(Platform::symbolIcon(symbol), title);
        action->setObjectName(id);
        action->setProperty("symbol", symbol);
        action->setToolTip(title);
        return action;
    };
    // Comes first in the toolbar and takes the free width, which pushes the actions after it to
    // the far end.
    auto* spacer = new QWidget(m_toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(spacer);
    m_rssAction = addAction(QStringLiteral("toggleRSS"), QStringLiteral("Hide from RSS"), QStringLiteral("eye.slash"));
    m_editAction = addAction(QStringLiteral("edit"), QStringLiteral("Edit"), QStringLiteral("pencil"));
    m_shareAction = addAction(QStringLiteral("share"), QStringLiteral("Share"), QStringLiteral("square.and.arrow.up"));
    m_deleteAction = addAction(QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("trash"));
    // Replaces the plain icon just set by addAction. renderToolbar() does not touch this action,
    // so the coloured icon stays.
    m_deleteAction->setIcon(destructiveIcon(QStringLiteral("trash")));
    m_moreAction = addAction(QStringLiteral("more"), QStringLiteral("More"), QStringLiteral("ellipsis.circle"));
    m_shareMenu = new QMenu(this);
    m_moreMenu = new QMenu(this);
    m_shareAction->setMenu(m_shareMenu);
    m_moreAction->setMenu(m_moreMenu);
    // InstantPopup opens the menu on a plain click. These two actions have no handler of their
    // own; their commands sit in the menus that fillMenu() fills.
    for (QAction* menuAction : {m_shareAction, m_moreAction}) {
        if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(menuAction))) {
            button->setPopupMode(QToolButton::InstantPopup);
        }
    }
    connect(m_rssAction, &QAction::triggered, this, [this] { m_presenter->trigger(QStringLiteral("toggleRSS")); });
    connect(m_editAction, &QAction::triggered, this, [this] { m_presenter->trigger(QStringLiteral("edit")); });
    connect(m_deleteAction, &QAction::triggered, this, &EpisodeDetailView::confirmDelete);
    outer->addWidget(m_toolBar);
    outer->addWidget(m_pages, 1);

    m_placeholder = makePlaceholder(QStringLiteral("play.circle"), QStringLiteral("Select an Episode"),
                                    QStringLiteral("Playback and metadata appear here."), m_pages);
    m_pages->addWidget(m_placeholder);

    m_content = new QWidget(m_pages);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);

    // Section picker.
    auto* picker = new QWidget(m_content);
    picker->setMaximumWidth(360);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(5, 5, 5, 5);
    pickerRow->setSpacing(4);
    // A button group is exclusive by default, so checking one section button unchecks the other.
    auto* group = new QButtonGroup(this);
    for (Section section : {Section::details, Section::transcript}) {
        auto* button = new QToolButton(picker);
        const QString symbol =
            section == Section::details ? QStringLiteral("info.circle") : QStringLiteral("text.quote");
        button->setText(sectionTitle(section));
        button->setIcon(Platform::symbolIcon(symbol));
        button->setProperty("symbol", symbol);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        pickerRow->addWidget(button);
        // The enum's numeric value is the index into the array, here as in sectionButton() and
        // setSection(); a new section needs a slot there as well.
        m_sectionButtons[static_cast<int>(section)] = button;
        // Connected to clicked and not to toggled: setSection() checks the button itself, and
        // setChecked() does not emit clicked, so it cannot call itself again.
        connect(button, &QToolButton::clicked, this, [this, section] { setSection(section); });
    }
    // Emits no clicked signal, so no render() starts here, before the section stack and the
    // details exist.
    m_sectionButtons[0]->setChecked(true);
    column->addWidget(picker, 0, Qt::AlignHCenter);

    // Tools and player.
    auto* stack = new QWidget(m_content);
    auto* stackColumn = new QVBoxLayout(stack);
    stackColumn->setContentsMargins(12, 12, 12, 12);
    stackColumn->setSpacing(20);
    auto* toolRow = new QHBoxLayout;
    const EpisodePaneState empty;
    // Each id serves three times: as the object name toolButton() searches for, as the key
    // render() passes to state.tool(), and as the window id given to openTool(). Text, icon and
    // tint are left to render().
    for (const char* id : {"chapterEditor", "transcript", "cutEditor"}) {
        auto* button = new QPushButton(stack);
        button->setObjectName(QString::fromLatin1(id));
        button->setMinimumHeight(36);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        toolRow->addWidget(button);
        m_toolButtons.append(button);
        const QString windowID = QString::fromLatin1(id);
        connect(button, &QPushButton::clicked, this, [this, windowID] { m_presenter->openTool(windowID); });
    }
    stackColumn->addLayout(toolRow);
    m_player = new EpisodePlayer(controller, services.player, stack);
    stackColumn->addWidget(m_player);
    column->addWidget(stack);

    // Sections.
    m_sections = new QStackedWidget(m_content);
    auto* scroll = new QScrollArea(m_sections);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The details wrap to the column's width; they never scroll sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* details = new QWidget(scroll);
    auto* detailsColumn = new QVBoxLayout(details);
    detailsColumn->setContentsMargins(12, 0, 12, 12);
    detailsColumn->setSpacing(14);
    m_title = new WrappingLabel(QString(), details);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    m_title->setFont(titleFont);
    m_byline = labelRow(details);
    m_badges = labelRow(details);
    // A description may run to megabytes: only what is on screen is laid out.
    m_description = new LongTextLabel(&controller.services().clipboard, details);
    auto* form = new QWidget(details);
    m_metadata = new QFormLayout(form);
    m_metadata->setContentsMargins(0, 0, 0, 0);
    m_podcastSection = new QWidget(details);
    auto* podcastColumn = new QVBoxLayout(m_podcastSection);
    podcastColumn->setContentsMargins(0, 0, 0, 0);
    podcastColumn->addWidget(makeDivider(m_podcastSection));
    m_podcastHeading = plainLabel(QStringLiteral("Podcast"), m_podcastSection);
    QFont headingFont = m_podcastHeading->font();
    headingFont.setBold(true);
    m_podcastHeading->setFont(headingFont);
    podcastColumn->addWidget(m_podcastHeading);
    auto* podcastForm = new QWidget(m_podcastSection);
    m_podcastMetadata = new QFormLayout(podcastForm);
    m_podcastMetadata->setContentsMargins(0, 0, 0, 0);
    podcastColumn->addWidget(podcastForm);
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // could not deduce one.
    for (QWidget* widget : {static_cast<QWidget*>(m_title), m_byline, m_badges, static_cast<QWidget*>(m_description),
                            form, m_podcastSection}) {
        detailsColumn->addWidget(widget);
    }
    // Takes up the spare height below the sections, so a short episode's details stay at the top.
    detailsColumn->addStretch(1);
    scroll->setWidget(details);
    // The order of the two pages matters: render() selects the details as index 0 and the
    // transcript as index 1.
    m_sections->addWidget(scroll);
    auto* transcriptPage = new QWidget(m_sections);
    m_transcriptBox = new QVBoxLayout(transcriptPage);
    m_transcriptBox->setContentsMargins(0, 0, 0, 0);
    m_sections->addWidget(transcriptPage);
    column->addWidget(m_sections, 1);
    m_pages->addWidget(m_content);

    connect(m_presenter, &EpisodePanePresenter::changed, this, &EpisodeDetailView::render);
    // These three signals can change which episode is selected, so they go through
    // showSelectedEpisode(). The connections further down concern the state of the episode already
    // shown and go to the presenter's refresh().
    connect(&changes, &ChangeCoalescer::changed, this, &EpisodeDetailView::showSelectedEpisode);
    connect(&controller, &AppController::selectedFeedIDChanged, this, &EpisodeDetailView::showSelectedEpisode);
    connect(&controller, &AppController::selectedEpisodeIDsChanged, this, &EpisodeDetailView::showSelectedEpisode);
    connect(&controller.services().preferences, &Preferences::changed, m_presenter, &EpisodePanePresenter::refresh);
    // The processor is optional; without one the pane works but gets none of these updates.
    if (services.processor) {
        connect(services.processor, &EpisodeProcessor::activeTranscribersChanged, m_presenter,
                &EpisodePanePresenter::refresh);
        // renderTranscript() asks the processor for the running transcriber, which is not part of
        // the presenter's state, so the pane is also drawn directly. Slots run in the order they
        // were connected, so the state is refreshed first.
        connect(services.processor, &EpisodeProcessor::activeTranscribersChanged, this, &EpisodeDetailView::render);
        // The tool button reads "Generating..." while the episode's chapters are generated.
        connect(services.processor, &EpisodeProcessor::generatingEpisodeIDsChanged, m_presenter,
                &EpisodePanePresenter::refresh);
        // The player let go of a file that was rewritten; it opens it again, whatever its size.
        connect(services.processor, &EpisodeProcessor::mediaFileWritten, m_presenter, &EpisodePanePresenter::refresh);
        // "Download Video Version" waits while a video version is being cut.
        connect(services.processor, &EpisodeProcessor::videoVersionsChanged, m_presenter,
                &EpisodePanePresenter::refresh);
    }
    showSelectedEpisode();
    // An episode shown has been drawn already, by the presenter's change; only the empty pane
    // is left to draw.
    if (!m_presenter->state().episodeID) {
        render();
    }
}

EpisodeDetailView::~EpisodeDetailView() = default;

// Null while no transcript is shown. The static cast relies on renderTranscript() assigning
// nothing but a PlaybackTranscriptView to m_transcript.
Tallyloom::PlaybackTranscriptView* EpisodeDetailView::transcriptView() const
{
    return static_cast<Tallyloom::PlaybackTranscriptView*>(m_transcript.data());
}

bool EpisodeDetailView::showsPlaceholder() const { return m_pages->currentWidget() == m_placeholder; }

// Raises only the width: expandedTo() takes the larger value of each dimension, and a height of 0
// leaves the layout's own height as it is.
QSize EpisodeDetailView::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().expandedTo(QSize(kLeastWidth, 0));
}

// Returns null for an id that belongs to no tool button, so a caller must check.
QPushButton* EpisodeDetailView::toolButton(const QString& windowID) const
{
    for (QPushButton* button : m_toolButtons) {
        if (button->objectName() == windowID) {
            return button;
        }
    }
    return nullptr;
}

// Searches the toolbar's own five actions and not the entries of the share and more menus; an
// unknown id gives null.
QAction* EpisodeDetailView::toolbarAction(const QString& id) const
{
    for (QAction* action : {m_rssAction, m_editAction, m_shareAction, m_deleteAction, m_moreAction}) {
        if (action->objectName() == id) {
            return action;
        }
    }
    return nullptr;
}

QAbstractButton* EpisodeDetailView::sectionButton(Section section) const
{
    return m_sectionButtons[static_cast<int>(section)];
}

// The button is checked before the early return, so the picker agrees with the section even when
// the call comes from code and not from a click. Choosing the current section again draws nothing.
void EpisodeDetailView::setSection(Section section)
{
    m_sectionButtons[static_cast<int>(section)]->setChecked(true);
    if (m_section == section) {
        return;
    }
    m_section = section;
    render();
}

// Reads the selection afresh each time and passes on an id, or no value when no episode is
// selected. It does not draw; that follows from the presenter's changed signal.
void EpisodeDetailView::showSelectedEpisode()
{
    const Episode* selected = m_controller.selectedEpisode(m_controller.feedsInDisplayOrder());
    const std::optional<QUuid> id = selected ? std::optional<QUuid>(selected->id()) : std::nullopt;
    m_presenter->setEpisodeID(id);
}

void EpisodeDetailView::confirmDelete()
{
    const Episode* shown = m_presenter->episode();
    if (!shown) {
        return;
    }
    // The id is copied before the question opens, because the library can change while it is up
    // and `shown` may then point to a deleted episode. With no prompt set, m_confirm is empty and
    // nothing is deleted.
    const QUuid id = shown->id();
    const bool confirmed = m_confirm && m_confirm(this, QStringLiteral("Delete this episode?"),
                                                  EpisodePanePresenter::deleteMessage(shown->title()),
                                                  QStringLiteral("Delete Episode"));
    // The question may have been up while the episode went or another one was selected.
    if (confirmed && m_presenter->episode() && m_presenter->episode()->id() == id) {
        m_presenter->deleteEpisode();
    }
}

// Draws the whole pane from the presenter's state. It may run at any time and repeatedly, so each
// step overwrites or reuses what is there and adds nothing twice.
void EpisodeDetailView::render()
{
    const EpisodePaneState& state = m_presenter->state();
    const bool hasEpisode = state.episodeID.has_value();
    m_pages->setCurrentWidget(hasEpisode ? m_content : m_placeholder);
    // The list includes the action that stands for the spacer, so the toolbar is emptied
    // completely when no episode is shown.
    for (QAction* action : m_toolBar->actions()) {
        action->setVisible(hasEpisode);
    }
    if (!hasEpisode) {
        // Called without an episode just to drop the transcript view of the previous one.
        renderTranscript(state);
        return;
    }
    renderToolbar(state);
    for (QPushButton* button : m_toolButtons) {
        const ToolButtonState& tool = state.tool(button->objectName());
        button->setText(Platform::literalMenuText(tool.title));
        button->setIcon(Platform::symbolIcon(tool.symbol));
        button->setProperty("symbol", tool.symbol);
        button->setProperty("tint", tool.tint);
        // Mixes from the pane's palette and not from the button's own, which already carries the
        // last tint. Otherwise each render would add another share: a face channel of 1.0 with a
        // tint channel of 0 would go to 0.7, then 0.49, and so on.
        button->setPalette(tintedButtonPalette(palette(), QColor(tool.tint)));
        button->setEnabled(tool.enabled);
        button->setToolTip(tool.help);
    }
    m_player->setCompactMedia(m_section == Section::transcript);
    m_player->showEpisode(state);
    m_sections->setCurrentIndex(m_section == Section::details ? 0 : 1);
    renderDetails(state);
    renderTranscript(state);
}

void EpisodeDetailView::renderToolbar(const EpisodePaneState& state)
{
    m_rssAction->setText(Platform::literalMenuText(state.rssToggle.text));
    // The tooltip takes the text as it is, since "&" marks a shortcut only in action and button
    // texts.
    m_rssAction->setToolTip(state.rssToggle.text);
    m_rssAction->setIcon(Platform::symbolIcon(state.rssToggle.symbol));
    m_rssAction->setProperty("symbol", state.rssToggle.symbol);
    fillMenu(m_shareMenu, state.shareMenu);
    fillMenu(m_moreMenu, state.moreMenu);
}

void EpisodeDetailView::fillMenu(QMenu* menu, const QList<MenuEntry>& entries)
{
    // clear() deletes the actions the menu owns and their connections with them, so filling the
    // menu on each render does not pile up handlers.
    menu->clear();
    for (const MenuEntry& entry : entries) {
        if (entry.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(Platform::literalMenuText(entry.title));
        action->setObjectName(entry.id);
        action->setEnabled(entry.enabled);
        action->setProperty("destructive", entry.destructive);
        // The handler captures its own copy of the id, because `entry` refers into the state,
        // which may have been replaced by the time the user picks the command.
        const QString id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { m_presenter->trigger(id); });
    }
}

void EpisodeDetailView::renderDetails(const EpisodePaneState& state)
{
    m_title->setText(state.title);
    QList<QPair<LabelItem, QColor>> byline;
    // Colours are read from the palette at each render and not stored, so the next render picks up
    // a changed theme.
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (const LabelItem& item : state.byline) {
        byline.append({item, secondary});
    }
    fillLabelRow(m_byline, byline);
    QList<QPair<LabelItem, QColor>> badges;
    for (const Badge& badge : state.badges) {
        badges.append({LabelItem{badge.text, badge.symbol}, badgeColor(badge.style, palette())});
    }
    fillLabelRow(m_badges, badges);
    m_description->setText(state.description);
    m_description->setVisible(!state.description.isEmpty());
    fillForm(m_metadata, state.metadata);
    m_podcastSection->setVisible(state.podcastMetadata.has_value());
    // Without podcast metadata the empty list removes all rows, so the hidden section keeps
    // nothing of the previous episode.
    fillForm(m_podcastMetadata, state.podcastMetadata.value_or(QList<MetadataRow>()));
}

// Collects everything the view is built from into a key and builds a new view only when the key
// differs from the last one. A new input to the view must go into the key too, or a change of it
// would not show.
void EpisodeDetailView::renderTranscript(const EpisodePaneState& state)
{
    // Built only while shown: a transcript is read from disk and follows the player.
    if (!state.episodeID || m_section != Section::transcript) {
        // m_transcript is a guarded pointer that turns null on delete, so a second call finds
        // nothing to do. The key is cleared along with the view it describes.
        if (m_transcript) {
            delete m_transcript;
            m_transcriptKey.clear();
        }
        return;
    }
    Tallyloom::Transcriber* running = nullptr;
    if (EpisodeProcessor* processor = m_presenter->services().processor) {
        // An episode that is not being transcribed has no entry, and value() then gives an empty
        // pointer, so `running` stays null as it does without a processor.
        running = processor->activeTranscribers().value(*state.episodeID).get();
    }
    // Joins the inputs with bars. A file "/a.m4a" with no running transcriber, one cut from 10 to
    // 20 and an uncut end of 95 gives "/a.m4a|0|10-20|end 95". The transcriber counts by its
    // address, so its start or end changes the key.
    QString key = state.transcriptMediaPath.value_or(QString()) + QLatin1Char('|') +
                  QString::number(reinterpret_cast<quintptr>(running));
    for (const Snipwise::TimeRange& cut : state.transcriptCuts) {
        key += QStringLiteral("|%1-%2").arg(cut.start).arg(cut.end);
    }
    if (state.transcriptUncutEnd) {
        key += QStringLiteral("|end %1").arg(*state.transcriptUncutEnd);
    }
    if (state.noTranscriptNote) {
        key += u'|' + state.noTranscriptNote->description;
    }
    // Renders come for many reasons that do not concern the transcript; without this return each
    // would throw the view away and read the transcript again.
    if (m_transcript && key == m_transcriptKey) {
        return;
    }
    delete m_transcript;
    QList<Tallyloom::CutRange> cuts;
    for (const Snipwise::TimeRange& cut : state.transcriptCuts) {
        cuts.append({cut.start, cut.end});
    }
    // The guarded pointer becomes null if the transcriber is destroyed while the view is still up.
    // Adding the view to the box below moves it from this pane to the transcript page.
    m_transcript = new Tallyloom::PlaybackTranscriptView(state.transcriptMediaPath, m_presenter->services().player,
                                                         QPointer<Tallyloom::Transcriber>(running), cuts,
                                                         state.transcriptUncutEnd,
                                                         m_controller.services().clipboard, this);
    m_transcriptBox->addWidget(m_transcript);
    if (state.noTranscriptNote) {
        transcriptView()->setNoTranscriptText(state.noTranscriptNote->title, state.noTranscriptNote->description);
    }
    // Stored only once the new view is in place, so the key describes the view that is shown.
    m_transcriptKey = key;
}

} // namespace Wavelore
