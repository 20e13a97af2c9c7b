/*
 * Builds a strip of input widgets that passes text, format and destination to the controller and
 * starts imports through it. The stored setting selects one of three modes, and applyMode shows
 * the widgets that belong to it. Edits travel from a field to the controller, whose change signals
 * come back and rewrite the field only when its text differs. In the podcast mode a changed query
 * also starts a detached search, and a change in the suggestions opens the completer's list while
 * the field has focus. The feed list from setFeeds feeds the destination picker and goes along
 * with the submit, paste and search calls.
 */
#include "Wavelore/Views/MainWindow/ImportBar.h"

#include "Platform/Async/Detached.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/MainWindow/PodcastSuggestions.h"
#include "Wavelore/Views/Shared/RemoteImageLoader.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

namespace Wavelore {

ImportSource ImportBar::storedMode(const AppController& controller)
{
    const std::optional<QString> stored =
        controller.services().settings.stringValue(QString::fromLatin1(kSettingKey));
    return stored ? fromRawValue<ImportSource>(*stored).value_or(ImportSource::local) : ImportSource::local;
}

// Words such as "daily news" fail because they have no scheme, and an http address on "localhost"
// fails because its host has no dot. Spaces around the text are trimmed first, since strict
// parsing does not correct stray characters.
bool ImportBar::isFeedAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           url.host().contains(QLatin1Char('.'));
}

ImportBar::ImportBar(AppController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_searchIcon(new QToolButton(this))
    , m_link(new QLineEdit(this))
    , m_search(new QLineEdit(this))
    , m_paste(new QToolButton(this))
    , m_format(new QComboBox(this))
    , m_destination(new QComboBox(this))
    , m_add(new QPushButton(tr("Add"), this))
    , m_importFile(new QPushButton(Platform::symbolIcon(QStringLiteral("square.and.arrow.down")), tr("Import File"), this))
    , m_suggestions(new PodcastSuggestionsModel(controller, this))
    , m_completer(new QCompleter(m_suggestions, this))
{
    auto* layout = new QHBoxLayout(this);
    m_searchIcon->setIcon(Platform::symbolIcon(QStringLiteral("magnifyingglass")));
    m_searchIcon->setAutoRaise(true);
    m_searchIcon->setFocusPolicy(Qt::NoFocus);
    m_searchIcon->setEnabled(false);
    layout->addWidget(m_searchIcon);

    // The two text fields are drawn 1.3 times as large as the strip's own font: 10 points become
    // 13.
    QFont large = font();
    large.setPointSizeF(large.pointSizeF() * 1.3);
    for (QLineEdit* field : {m_link, m_search}) {
        field->setFont(large);
        field->setFrame(false);
        field->setClearButtonEnabled(true);
        layout->addWidget(field, 1);
    }
    m_link->setPlaceholderText(tr("YouTube video or channel URL"));
    m_search->setPlaceholderText(tr("Search podcasts, or paste a feed URL"));
    m_search->setText(controller.rssSearchQuery());
    m_link->setText(controller.inputText());

    m_paste->setIcon(Platform::symbolIcon(QStringLiteral("doc.on.clipboard")));
    m_paste->setText(tr("Paste"));
    m_paste->setToolTip(tr("Paste"));
    // Icon only where the theme has the symbol; the word otherwise, never an empty button.
    m_paste->setToolButtonStyle(m_paste->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    m_paste->setAccessibleName(tr("Paste"));
    layout->addWidget(m_paste);

    m_format->setAccessibleName(tr("Format"));
    // The enum value travels as item data, so the picker finds and reports a format by value and
    // does not depend on the order or wording of the items.
    for (ImportFormat format : allCases<ImportFormat>()) {
        m_format->addItem(displayName(format), int(format));
    }
    m_format->setCurrentIndex(m_format->findData(int(controller.importFormat())));
    layout->addWidget(m_format);

    m_destination->setAccessibleName(tr("Destination"));
    layout->addWidget(m_destination);

    m_add->setDefault(true);
    layout->addWidget(m_add);
    // In local mode the chooser button leads the row; the other modes hide it.
    layout->insertWidget(0, m_importFile);
    // This stretch has to stay the last item of the layout, because applyMode takes the last item
    // and uses it as a spacer. Add new widgets above this line.
    layout->addStretch(0);

    // Text and choices go straight to the controller, which the menu commands share.
    connect(m_link, &QLineEdit::textEdited, this, [this](const QString& text) { m_controller.setInputText(text); });
    // The signal also arrives as the echo of the user's own typing. Setting the text again would
    // move the cursor to the end, so equal text is left alone. The setText call does not emit
    // textEdited, so nothing is sent back to the controller.
    connect(&controller, &AppController::inputTextChanged, this, [this] {
        if (m_link->text() != m_controller.inputText()) {
            m_link->setText(m_controller.inputText());
        }
        refreshAddEnabled();
    });
    connect(m_link, &QLineEdit::returnPressed, this, [this] { m_controller.submitImport(m_feeds); });
    connect(m_add, &QPushButton::clicked, this, [this] { m_controller.submitImport(m_feeds); });
    connect(m_search, &QLineEdit::returnPressed, this, &ImportBar::submitPodcastInput);
    // The paste button is hidden in local mode, so the else branch serves the video link mode.
    connect(m_paste, &QToolButton::clicked, this, [this] {
        if (m_mode == ImportSource::rss) {
            m_controller.pasteRSSInput(m_feeds);
        } else {
            m_controller.pasteAndImport(m_feeds);
        }
    });
    // The activated signal comes only from a choice by the user, so the handler below can set the
    // index without calling the controller again.
    connect(m_format, &QComboBox::activated, this,
            [this] { m_controller.setImportFormat(ImportFormat(m_format->currentData().toInt())); });
    connect(&controller, &AppController::importFormatChanged, this,
            [this] { m_format->setCurrentIndex(m_format->findData(int(m_controller.importFormat()))); });
    connect(m_destination, &QComboBox::activated, this, [this] {
        const QVariant data = m_destination->currentData();
        // "Auto" is added without item data, so its null value becomes an empty target; the other
        // rows carry their feed's id.
        m_controller.setTargetFeedID(data.isNull() ? std::nullopt : std::optional<QUuid>(data.toUuid()));
    });
    connect(&controller, &AppController::targetFeedIDChanged, this, &ImportBar::refreshDestinations);
    connect(m_destination, &QComboBox::currentIndexChanged, this, &ImportBar::fitDestinationToItsChoice);
    connect(m_importFile, &QPushButton::clicked, this, [this] { m_controller.setShowingFileImporter(true); });
    // The store reports changes of other keys too. The mode is applied before the focus moves,
    // because takeCursorToTheField reads m_mode and the field has to be visible by then. The
    // constructor calls only applyMode, so building the strip does not move the focus.
    connect(&controller.services().settings, &Platform::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(kSettingKey)) {
            applyMode();
            takeCursorToTheField();
        }
    });
    // Podcast search: the text is the controller's; each change searches again after a pause
    // (the controller drops the search it supersedes), and a chosen row's marker subscribes.
    auto* images = new RemoteImageLoader(controller.services().network, controller.storage().rootDirectory(), this);
    // The rows are search results and need not begin with the typed text, so the completer must
    // not filter them by prefix.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCompletionRole(Qt::EditRole);
    m_completer->setMaxVisibleItems(8);
    // The completer is attached with setWidget and not through the line edit's setCompleter. The
    // field therefore neither opens the list nor inserts a chosen row by itself; the handlers here
    // do both.
    m_completer->setWidget(m_search);
    m_completer->popup()->setItemDelegate(new PodcastSuggestionDelegate(*images, m_completer->popup()));
    // A picture can arrive after its row was painted, so the list's viewport is repainted for each
    // one loaded.
    connect(images, &RemoteImageLoader::imageLoaded, m_completer->popup()->viewport(), qOverload<>(&QWidget::update));
    connect(m_completer, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            [this](const QModelIndex& index) { chooseSuggestion(index.row()); });
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_controller.setRssSearchQuery(text); });
    connect(&controller, &AppController::rssSearchQueryChanged, this, [this] {
        if (m_search->text() != m_controller.rssSearchQuery()) {
            m_search->setText(m_controller.rssSearchQuery());
        }
        refreshSuggestions();
    });
    // Suggestions may change after the user has moved to another field or mode. The list opens
    // only while the search field has focus, and closes when there is nothing to show or the mode
    // is no longer the podcast one.
    connect(&controller, &AppController::rssSearchSuggestionsChanged, this, [this] {
        if (m_controller.rssSearchSuggestions().isEmpty() || m_mode != ImportSource::rss) {
            m_completer->popup()->hide();
        } else if (m_search->hasFocus()) {
            m_completer->complete();
        }
    });

    applyMode();
    refreshDestinations();
    refreshAddEnabled();
}

void ImportBar::refreshSuggestions()
{
    if (m_mode != ImportSource::rss) {
        return;
    }
    // The task is detached from this widget, so it captures no "this". The QPointer turns null if
    // the controller is destroyed, and the feed list is copied so that a later setFeeds does not
    // change it; only the pointers are copied, not the feeds.
    QPointer<AppController> controller(&m_controller);
    Platform::startDetached(
        [controller, feeds = m_feeds]() -> QCoro::Task<> {
            if (controller) {
                co_await controller->refreshRSSSuggestions(feeds);
            }
        },
        QStringLiteral("podcast search"), m_controller.rssSearchQuery());
}

// Takes a row of the suggestions model, not of the popup's proxy model. A row without a valid
// index is ignored. The field itself is updated through rssSearchQueryChanged.
void ImportBar::chooseSuggestion(int row)
{
    const QModelIndex index = m_suggestions->index(row);
    if (index.isValid()) {
        m_completer->popup()->hide();
        m_controller.setRssSearchQuery(index.data(Qt::EditRole).toString());
    }
}

// The one place that writes m_mode. It compares the new mode with the previous one to tell
// entering the podcast mode from applying it again. On the first call the previous mode is the
// default, local, so a strip that starts in podcast mode with text waiting searches at once.
void ImportBar::applyMode()
{
    const ImportSource previous = m_mode;
    m_mode = storedMode(m_controller);
    const bool link = m_mode == ImportSource::youtube;
    const bool podcast = m_mode == ImportSource::rss;
    const bool local = m_mode == ImportSource::local;
    m_searchIcon->setVisible(!local);
    m_link->setVisible(link);
    m_search->setVisible(podcast);
    m_paste->setVisible(!local);
    m_format->setVisible(!local);
    m_add->setVisible(link);
    m_importFile->setVisible(local);
    // In local mode no text field is visible to take up the spare width, so the trailing spacer
    // expands; otherwise it is fixed at zero and the field gets the room. A layout does not notice
    // changeSize by itself, hence the invalidate call.
    layout()->itemAt(layout()->count() - 1)->spacerItem()->changeSize(0, 0, local ? QSizePolicy::Expanding
                                                                                 : QSizePolicy::Fixed);
    layout()->invalidate();
    // Text left in the podcast field is searched again when the field comes back.
    if (podcast && previous != ImportSource::rss && !m_controller.rssSearchQuery().trimmed().isEmpty()) {
        refreshSuggestions();
    }
}

void ImportBar::takeCursorToTheField()
{
    // A source just chosen (in the toolbar, or as a first start's action) is chosen to paste or
    // type into its field at once. Where the window is not the active one, the field takes the
    // cursor when the window comes forward.
    if (m_mode == ImportSource::youtube) {
        m_link->setFocus(Qt::OtherFocusReason);
    } else if (m_mode == ImportSource::rss) {
        m_search->setFocus(Qt::OtherFocusReason);
    }
}

// The pointers are kept, not owned. They must stay valid until the next call, because
// refreshDestinations and destinationInList read the feeds again later.
void ImportBar::setFeeds(std::vector<PodcastFeed*> feeds)
{
    m_feeds = std::move(feeds);
    refreshDestinations();
}

void ImportBar::refreshDestinations()
{
    // Clearing and filling the picker would emit currentIndexChanged along the way and measure
    // half-built contents. With the signals blocked, the width has to be fitted by hand at the
    // end.
    const QSignalBlocker block(m_destination);
    m_destination->clear();
    m_destination->addItem(tr("Auto"));
    for (const PodcastFeed* feed : m_feeds) {
        m_destination->addItem(feed->title(), feed->id());
    }
    const std::optional<QUuid>& target = m_controller.targetFeedID();
    // With feeds A and B listed, "Auto" is row 0, A is 1 and B is 2, so target B gives 2. No
    // target gives 0, and an id that is not listed gives -1.
    const int index = target ? m_destination->findData(*target) : 0;
    // A destination that is no longer listed (its feed was deleted) shows as Auto, which is
    // also what an import then does.
    m_destination->setCurrentIndex(index < 0 ? 0 : index);
    fitDestinationToItsChoice();
}

void ImportBar::fitDestinationToItsChoice()
{
    // Asks the style how wide a combo box must be for the current text plus one space of slack, so
    // the frame and arrow are counted as the style draws them. A text of 60 pixels and a space of
    // 4 make a content width of 64, to which the style adds its own parts.
    QStyleOptionComboBox option;
    option.initFrom(m_destination);
    option.currentText = m_destination->currentText();
    const QFontMetrics metrics = m_destination->fontMetrics();
    const QSize text(metrics.horizontalAdvance(option.currentText) + metrics.horizontalAdvance(QLatin1Char(' ')),
                     metrics.height());
    m_destination->setFixedWidth(
        m_destination->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, m_destination).width());
    // The list it opens shows every feed's whole title.
    m_destination->view()->setMinimumWidth(m_destination->view()->sizeHintForColumn(0) +
                                           m_destination->view()->frameWidth() * 2);
}

// Text made up only of spaces counts as empty.
void ImportBar::refreshAddEnabled() { m_add->setEnabled(!m_controller.inputText().trimmed().isEmpty()); }

// Gives the controller's target only if a feed in the current list has that id. Both "Auto" and a
// target missing from the list give nullopt, matching what the picker shows.
std::optional<QUuid> ImportBar::destinationInList() const
{
    const std::optional<QUuid>& target = m_controller.targetFeedID();
    for (const PodcastFeed* feed : m_feeds) {
        if (target && feed->id() == *target) {
            return target;
        }
    }
    return std::nullopt;
}

void ImportBar::submitPodcastInput()
{
    // The field hears Return before the open list does: a row the arrow keys moved to is the
    // show the person picked, as a click on it would be.
    QAbstractItemView* popup = m_completer->popup();
    // Read before the list is hidden further down. A hidden list may still hold an old current
    // row, so it counts only while visible. When the list is open but no row was moved to, the
    // index is invalid and the typed text is submitted instead.
    QModelIndex picked = popup->isVisible() ? popup->currentIndex() : QModelIndex();
    // The popup shows the completer's proxy model, so its index is translated into the suggestions
    // model, whose rows chooseSuggestion expects.
    if (const auto* rows = qobject_cast<QAbstractProxyModel*>(m_completer->completionModel()); rows && picked.isValid()) {
        picked = rows->mapToSource(picked);
    }
    if (picked.isValid()) {
        chooseSuggestion(picked.row());
        return;
    }
    popup->hide();
    m_controller.submitRSSInput(m_feeds);
}

} // namespace Wavelore
