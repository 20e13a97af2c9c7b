/*
 * Builds the sheet that creates or edits a podcast feed, and holds the two functions that open it.
 * User edits go straight from the widgets into the view model, whose changed() signal comes back
 * through refresh(). The description and the stored artwork are read in the background and arrive
 * after the sheet is up. Saving revolves around m_saving: confirm() commits at once or locks the
 * controls until the description is loaded, pasted into and written, and the save then ends in
 * commitAndClose() or in a sheet that can be edited again. The openers look for a sheet already up
 * by its object name before they make one.
 */
#include "Wavelore/Views/Editors/FeedEditorView.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Symbols.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EditorLayout.h"
#include "Wavelore/Views/Editors/FeedEditorViewModel.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/LanguagePicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace Wavelore {

namespace {

// Also the value of the picture's "symbol" property while the placeholder is shown.
const QString kPlaceholderSymbol = QStringLiteral("dot.radiowaves.left.and.right");
constexpr int kArtworkCornerRadius = 8;
constexpr int kDescriptionMinLines = 3;
constexpr int kDescriptionMaxLines = 5;

// The object name doubles as the key raiseOpen() searches by, so the sheet and the search must
// both take it from here. Sheets for a new feed share one name, as there is no id to tell them
// apart.
QString sheetName(const std::optional<QUuid>& feedID)
{
    return feedID ? QStringLiteral("feedEditor-") + uuidText(*feedID) : QStringLiteral("newFeedEditor");
}

// A square of `side` points with rounded corners; `paint` draws its content, clipped to it, on
// a canvas `pixels` wide.
QPixmap roundedSquare(int side, qreal devicePixelRatio, const std::function<void(QPainter&, int pixels)>& paint)
{
    // Drawing is done in device pixels: a side of 64 at a ratio of 1.25 gives a canvas of 80
    // pixels and a corner radius of 10.
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap canvas(pixels, pixels);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), kArtworkCornerRadius * devicePixelRatio,
                        kArtworkCornerRadius * devicePixelRatio);
    painter.setClipPath(clip);
    paint(painter, pixels);
    // The ratio is set after painting has ended. Set before the painter began, it would scale the
    // painter's coordinates too, and content measured in device pixels would come out too large.
    painter.end();
    canvas.setDevicePixelRatio(devicePixelRatio);
    return canvas;
}

// The picture filling the square, cropped to fill it.
QPixmap roundedPicture(const QImage& image, int side, qreal devicePixelRatio)
{
    // Capturing the image by reference is sound because roundedSquare() calls the lambda before it
    // returns and does not keep it.
    return roundedSquare(side, devicePixelRatio, [&image](QPainter& painter, int pixels) {
        // Expanding makes the shorter side fit and the longer one overhang. A 300 by 200 picture
        // on a 100 pixel canvas becomes 150 by 100 and is drawn at x = -25, which cuts 25 pixels
        // off the left and the right.
        const QImage filled = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPoint((pixels - filled.width()) / 2, (pixels - filled.height()) / 2), filled);
    });
}

} // namespace

FeedEditorView::FeedEditorView(AppController& controller, FeedEditorViewModel* model, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_model(model)
{
    // The sheet owns the model from here on, so the model is deleted along with the sheet's other
    // children.
    m_model->setParent(this);
    setWindowTitle(m_model->windowTitle());
    setObjectName(sheetName(m_model->feedID()));
    setFixedWidth(EditorLayout::kSheetWidth);

    auto* layout = new QVBoxLayout(this);
    auto* main = EditorLayout::section(QString(), layout);
    auto* mainForm = EditorLayout::formOf(main);

    auto* artworkRow = new QWidget;
    auto* artwork = new QHBoxLayout(artworkRow);
    artwork->setContentsMargins(0, 0, 0, 0);
    artwork->setSpacing(12);
    m_choose = new QPushButton(tr("Choose…"));
    m_picture = new QLabel;
    m_picture->setObjectName(QStringLiteral("artworkPicture"));
    m_picture->setFixedSize(EditorLayout::kArtworkSide, EditorLayout::kArtworkSide);
    m_picture->setAlignment(Qt::AlignCenter);
    artwork->addWidget(m_choose, 0, Qt::AlignVCenter);
    artwork->addWidget(m_picture, 0, Qt::AlignVCenter);
    artwork->addStretch();
    mainForm->addRow(tr("Artwork"), artworkRow);

    m_title = new QLineEdit(m_model->title());
    mainForm->addRow(tr("Title"), m_title);
    // Read in the background, whatever its length, so the sheet opens at once and the text
    // follows; its blocks are laid out as they come into view.
    m_description = new DescriptionEditor;
    m_description->setObjectName(QStringLiteral("description"));
    // A long paste shows a document made for it; the model saves the one shown.
    m_description->setDocumentHolder(
        [this](std::shared_ptr<QTextDocument> shown) { return m_model->exchangeDescription(std::move(shown)); });
    m_description->setPlaceholderText(tr("Description"));
    const int lineHeight = m_description->fontMetrics().lineSpacing();
    // Frame and document margin count twice, for top and bottom. With a frame width of 1, a margin
    // of 4 and a line spacing of 16, that is 10, so the editor may be 58 to 90 high.
    const int frame = 2 * (m_description->frameWidth() + int(m_description->document()->documentMargin()));
    m_description->setMinimumHeight(kDescriptionMinLines * lineHeight + frame);
    m_description->setMaximumHeight(kDescriptionMaxLines * lineHeight + frame);
    mainForm->addRow(tr("Description"), m_description);
    m_descriptionStatus = EditorLayout::footerLabel(QString());
    m_descriptionStatus->setObjectName(QStringLiteral("descriptionStatus"));
    // Takes no room until showDescriptionNotSaved() has something to say.
    m_descriptionStatus->hide();
    mainForm->addRow(QString(), m_descriptionStatus);
    connect(m_model, &FeedEditorViewModel::descriptionLoaded, this, &FeedEditorView::showWholeDescription);
    // These two signals are the possible ends of writeDescription(): success goes on to the
    // commit, failure gives the sheet back to the user.
    connect(m_model, &FeedEditorViewModel::descriptionWritten, this, &FeedEditorView::commitAndClose);
    connect(m_model, &FeedEditorViewModel::descriptionNotWritten, this, &FeedEditorView::showDescriptionNotSaved);
    connect(m_description, &DescriptionEditor::pasteInserted, this, [this] {
        if (m_saving) {
            // Saved while a paste went in: the whole of it, and the keys typed after it, are in.
            writeDescriptionOrCommit();
        }
    });
    // Read once the sheet is on screen (eventFilter), not while it is being drawn.
    m_description->viewport()->installEventFilter(this);

    auto* podcast = EditorLayout::section(tr("Podcast"), layout);
    auto* podcastForm = EditorLayout::formOf(podcast);
    m_author = new QLineEdit(m_model->author());
    podcastForm->addRow(tr("Author"), m_author);
    m_category = new QComboBox;
    m_category->addItems(FeedEditorViewModel::categories());
    m_category->setCurrentIndex(m_model->categoryRow());
    podcastForm->addRow(tr("Category"), m_category);
    m_type = new QComboBox;
    for (const auto& [stored, label] : FeedEditorViewModel::types()) {
        // The label is what the user sees; the stored value travels as item data and is what
        // setType() receives below.
        m_type->addItem(label, stored);
    }
    m_type->setCurrentIndex(m_model->typeRow());
    podcastForm->addRow(tr("Type"), m_type);
    m_language = new LanguagePicker;
    m_language->setSelection(m_model->language());
    podcastForm->addRow(tr("Language"), m_language);

    auto* hosting = EditorLayout::section(QString(), layout);
    m_online = new QCheckBox(tr("Host Online"));
    m_online->setChecked(m_model->isOnline());
    EditorLayout::formOf(hosting)->addRow(m_online);
    layout->addWidget(EditorLayout::footerLabel(
        tr("Hosts your podcast feed online so it can be accessed by apps like Overcast, Pocket Casts, Castro, and "
           "others. Not required for podcast apps on your local network, which can read your feed from this "
           "computer while Wavelore runs.")));
    layout->addStretch();

    const EditorLayout::SheetButtons buttons = EditorLayout::addSheetButtons(*layout, m_model->confirmTitle());
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;

    // Connected after the fields have been filled. A check box emits toggled() for setChecked()
    // from code as well, so an earlier connection would report the initial value as an edit.
    connect(m_choose, &QPushButton::clicked, this, [this] { m_model->chooseArtwork(m_controller); });
    connect(m_title, &QLineEdit::textEdited, m_model, &FeedEditorViewModel::setTitle);
    connect(m_author, &QLineEdit::textEdited, m_model, &FeedEditorViewModel::setAuthor);
    // activated() is emitted for the user's choice and not for setCurrentIndex().
    connect(m_category, &QComboBox::activated, this,
            [this](int row) { m_model->setCategory(FeedEditorViewModel::categories().value(row)); });
    connect(m_type, &QComboBox::activated, this,
            [this](int row) { m_model->setType(m_type->itemData(row).toString()); });
    connect(m_language, &LanguagePicker::selectionChanged, m_model, &FeedEditorViewModel::setLanguage);
    connect(m_online, &QCheckBox::toggled, m_model, &FeedEditorViewModel::setOnline);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &FeedEditorView::confirm);
    connect(m_model, &FeedEditorViewModel::changed, this, &FeedEditorView::refresh);

    // A feed that does not exist yet has no id to match against the changed ones, so its sheet
    // does not listen.
    if (m_model->feedID()) {
        auto* changes = new ChangeCoalescer(controller.context(), controller.downloads(), this);
        connect(changes, &ChangeCoalescer::changed, this, [this](const QSet<QUuid>& ids) {
            if (!ids.contains(*m_model->feedID())) {
                return;
            }
            // Tested before anything reads the feed again. reject() lets this through even during
            // a save, since its guard gives way once an existing feed is gone.
            if (!m_model->feed()) {
                reject(); // the feed was deleted under the sheet
                return;
            }
            // With no artwork left, loadStoredArtwork() clears the picture at once and
            // showArtwork() puts up the placeholder. Otherwise this draws the old picture again,
            // and the finished read calls showArtwork() itself.
            loadStoredArtwork();
            showArtwork();
        });
    }
    loadStoredArtwork();
    refresh();
    // A title typed as the sheet opens goes into its field, and Return creates or saves rather
    // than opening the picture chooser.
    m_title->setFocus(Qt::OtherFocusReason);
}

// This body runs before the base class destructors delete the children, so the editor and the
// model both still exist here.
FeedEditorView::~FeedEditorView()
{
    // The editor shares the model's document; it must let go of it before the model goes.
    m_description->setDocument(nullptr);
}

bool FeedEditorView::eventFilter(QObject* watched, QEvent* event)
{
    // The first paint of the editor's viewport is the sign that the sheet is being shown. Removing
    // the filter at once makes this a single event; later paints no longer come here. The model is
    // the timer's context, so the call is dropped if the model goes first.
    if (watched == m_description->viewport() && event->type() == QEvent::Paint) {
        m_description->viewport()->removeEventFilter(this);
        // After this turn, which puts the drawn sheet on screen.
        QTimer::singleShot(0, m_model, &FeedEditorViewModel::loadDescription);
    }
    // The paint event is passed on, not swallowed; otherwise the editor would miss its first
    // drawing.
    return QDialog::eventFilter(watched, event);
}

void FeedEditorView::showWholeDescription()
{
    m_description->showWhole(m_model->descriptionDocument());
    // If a paste is still going in, the pasteInserted handler carries the save on instead.
    if (m_saving && !m_description->isPasting()) {
        // Saved while it loaded, with keys kept: they are in it now.
        writeDescriptionOrCommit();
    }
}

// Each call takes a new number, even when there is no artwork, which makes any read still under
// way stale. Say read 1 is running when the artwork is removed: the counter goes to 2 and the
// picture is cleared, and when read 1 returns, 1 no longer matches 2 and its picture is dropped.
void FeedEditorView::loadStoredArtwork()
{
    // Read on the thread pool: the stored artwork is as large as the picture it came from. The
    // picture shown so far stays until the new read is there.
    const quint64 request = ++m_storedArtworkRequest;
    const PodcastFeed* feed = m_model->feed();
    const std::optional<QUrl> url = feed ? m_controller.feedArtworkURL(*feed) : std::nullopt;
    if (!url) {
        m_storedArtwork = QImage();
        return;
    }
    // The read is asked for at the size of the square on this screen, so a sharper screen gets
    // more pixels.
    const int pixels = qRound(EditorLayout::kArtworkSide * devicePixelRatioF());
    QPointer<FeedEditorView> self(this);
    const QString path = url->toLocalFile();
    Platform::startDetached(
        [self, path, pixels, request]() -> QCoro::Task<> {
            const QImage picture = co_await Platform::runInBackground(
                [path, pixels] { return FeedEditorViewModel::readPicture(path, pixels); });
            // The sheet may have been deleted during the read, so the pointer is tested before the
            // request number is read through it.
            if (!self || request != self->m_storedArtworkRequest) {
                co_return;
            }
            self->m_storedArtwork = picture;
            self->showArtwork();
        },
        QStringLiteral("feed artwork"), path);
}

void FeedEditorView::refresh()
{
    m_confirm->setEnabled(m_model->canConfirm());
    showArtwork();
}

void FeedEditorView::showArtwork()
{
    const int side = EditorLayout::kArtworkSide;
    const qreal ratio = devicePixelRatioF();
    QString source;
    // A picture just picked wins over the stored one, which wins over the placeholder. A new feed
    // without a picked picture shows no square at all.
    if (!m_model->pendingArtworkPreview().isNull()) {
        m_picture->setPixmap(roundedPicture(m_model->pendingArtworkPreview(), side, ratio));
        source = QStringLiteral("picked");
    } else if (m_model->feed()) {
        // Null also while the first read is under way, so the placeholder can show briefly before
        // the stored picture replaces it.
        if (!m_storedArtwork.isNull()) {
            m_picture->setPixmap(roundedPicture(m_storedArtwork, side, ratio));
            source = QStringLiteral("stored");
        } else {
            m_picture->setPixmap(placeholder(side, ratio));
            source = kPlaceholderSymbol;
        }
    } else {
        m_picture->clear();
    }
    // What the square shows: "picked", "stored", the placeholder's symbol, or nothing.
    m_picture->setProperty("symbol", source);
    m_picture->setVisible(!source.isEmpty());
}

QPixmap FeedEditorView::placeholder(int side, qreal devicePixelRatio) const
{
    // A tinted square behind the symbol, so the spot reads as "no artwork" even where the icon
    // theme has no such symbol.
    const QColor tint = palette().color(QPalette::Mid);
    return roundedSquare(side, devicePixelRatio, [tint](QPainter& painter, int pixels) {
        painter.fillRect(QRect(0, 0, pixels, pixels), tint);
        // Half the square, centred: on 80 pixels the symbol is 40 wide and starts at 20.
        const int icon = pixels / 2;
        painter.drawPixmap((pixels - icon) / 2, (pixels - icon) / 2,
                           Platform::symbolIcon(kPlaceholderSymbol).pixmap(icon, icon));
    });
}

// Has three outcomes: an untouched description is committed right away, an edited and settled one
// is written first, and one still loading or taking in a paste leaves the save pending. A second
// call during a save does nothing.
void FeedEditorView::confirm()
{
    if (m_saving || !m_model->canConfirm()) {
        return;
    }
    if (!m_description->keepsKeys() && !m_description->isPasting() && !m_model->descriptionEdited()) {
        // A description never changed is stored as it was, loaded or not.
        commitAndClose();
        return;
    }
    setSaving(true);
    // When this is false the sheet just stays locked. showWholeDescription() or the pasteInserted
    // handler finds m_saving set and continues from there.
    if (m_model->isDescriptionLoaded() && !m_description->isPasting()) {
        writeDescriptionOrCommit();
    }
}

// Disabling a direct child disables everything inside it, so one level is enough. The dialog
// itself stays enabled.
void FeedEditorView::setSaving(bool saving)
{
    m_saving = saving;
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        control->setEnabled(!saving);
    }
    if (!saving) {
        // The loop enables controls without asking the model, so refresh() sets the confirm button
        // again from canConfirm().
        refresh();
    }
}

// The common next step of a save once the description has settled. It returns before the writing
// is done; the model answers with descriptionWritten or descriptionNotWritten.
void FeedEditorView::writeDescriptionOrCommit()
{
    if (!m_model->descriptionEdited()) {
        commitAndClose();
        return;
    }
    // The editor lets go of the document, which is written on the pool.
    m_description->setDocument(nullptr);
    m_model->writeDescription();
}

// The editor let go of the document before the writing began, so it has to be given it again
// before the controls are unlocked. Without the final setSaving(false) the sheet would stay locked
// and reject() would keep refusing to close it.
void FeedEditorView::showDescriptionNotSaved(const QString& reason)
{
    // The description is back as it was, to save again or cancel.
    m_description->setDocument(&m_model->descriptionDocument());
    m_descriptionStatus->setText(tr("The description was not saved. %1 What you typed is still here.").arg(reason));
    m_descriptionStatus->show();
    setSaving(false);
}

void FeedEditorView::commitAndClose()
{
    m_model->commit(m_controller);
    // Cleared before closing, so that reject()'s guard no longer applies to this sheet.
    m_saving = false;
    accept();
}

// Cancel is disabled during a save, but Escape and the window's close button still arrive here, so
// the test has to be made in this override.
void FeedEditorView::reject()
{
    // A save under way finishes first, unless its feed went meanwhile.
    if (m_saving && (m_model->isNewFeed() || m_model->feed())) {
        return;
    }
    m_saving = false;
    QDialog::reject();
}

namespace {

// open() returns at once, so callers can still connect to finished() afterwards. The sheet deletes
// itself when it closes, and the model with it; the returned pointer must not be used past that.
FeedEditorView* presentFeedEditor(QWidget* parent, AppController& controller, FeedEditorViewModel* model)
{
    auto* sheet = new FeedEditorView(controller, model, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

// The search covers the parent's descendants. Without a parent nothing is found, and the caller
// makes a new sheet.
FeedEditorView* raiseOpen(QWidget* parent, const std::optional<QUuid>& feedID)
{
    auto* open = parent ? parent->findChild<FeedEditorView*>(sheetName(feedID)) : nullptr;
    if (open) {
        open->raise();
        open->activateWindow();
    }
    return open;
}

} // namespace

FeedEditorView* openFeedEditor(QWidget* parent, AppController& controller, const QUuid& feedID)
{
    if (FeedEditorView* open = raiseOpen(parent, feedID)) {
        return open;
    }
    const PodcastFeed* feed = controller.context().object<PodcastFeed>(feedID);
    // The id may name a feed that has gone by now; the caller then gets null and no sheet appears.
    if (!feed || feed->isDeleted()) {
        return nullptr;
    }
    FeedEditorView* sheet =
        presentFeedEditor(parent, controller, new FeedEditorViewModel(controller.context(), feed, false));
    QObject::connect(sheet, &QDialog::finished, &controller, [&controller, feedID] {
        const PodcastFeed* editing = controller.editingFeed();
        // finished() comes for saving and cancelling alike. The controller may have moved on to
        // another feed meanwhile: when A's sheet closes while B is being edited, B must stay set.
        if (editing && editing->id() == feedID) {
            controller.setEditingFeed(nullptr);
        }
    });
    return sheet;
}

// Asking again while such a sheet is up under the same parent brings it forward with what was
// typed in it. The preference for hosting is read when a sheet is made, so a later change does not
// reach an open one.
FeedEditorView* openNewFeedEditor(QWidget* parent, AppController& controller)
{
    if (FeedEditorView* open = raiseOpen(parent, std::nullopt)) {
        return open;
    }
    const bool hosted = controller.services().preferences.defaultFeedOnline();
    FeedEditorView* sheet =
        presentFeedEditor(parent, controller, new FeedEditorViewModel(controller.context(), nullptr, hosted));
    QObject::connect(sheet, &QDialog::finished, &controller, [&controller] { controller.setShowingNewFeed(false); });
    return sheet;
}

} // namespace Wavelore
