/*
 * Builds the inspector panel with the document's default image and its gallery, and takes pictures
 * from a file dialog or a drop. Changes go through ChapterStoreBinding::edit, and its changed
 * signal leads back to refresh, which chooses between picture and placeholder for both sections.
 * The default image is decoded by ShownPictures, whose decoded signal runs refresh a second time
 * to put the finished pixmap in place. Previews take their bytes from the store and share one
 * dialog. Menus and file picks hold a QPointer to the panel, drops one to the binding, because
 * they can finish after their target is gone.
 */
#include "CuemarkKit/Views/CuemarkInspectorView.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/FilePicker.h"
#include "CuemarkKit/Views/ImageGalleryModel.h"
#include "CuemarkKit/Views/ImagePreviewDialog.h"
#include "CuemarkKit/Views/ShownPictures.h"

#include "Platform/Async/Detached.h"
#include "Platform/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Cuemark {

namespace {

// Serves as both the height limit of the section and the height of the decoding box. That box is
// 16 * 80 = 1280 wide, so height is what limits a picture up to sixteen times as wide as it is
// tall.
constexpr int kDefaultImageHeight = 80;
constexpr int kCornerRadius = 8;

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// Plain text format keeps the label from reading its text as markup. The color is a palette role,
// so it follows a change of theme.
QLabel* secondaryText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A label that reports a click, for the default picture.
class ClickableLabel : public QLabel {
public:
    ClickableLabel(std::function<void()> clicked, QWidget* parent) : QLabel(parent), m_clicked(std::move(clicked))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The release must fall inside the label: pressing on it, moving off and letting go does
    // nothing. The base class still gets the event afterwards, so the callback must not delete the
    // label.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_clicked();
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_clicked;
};

} // namespace

CuemarkInspectorView::CuemarkInspectorView(ChapterStoreBinding* binding, ChapterModel* model,
                                           Platform::FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent), m_binding(binding), m_model(model), m_dialogs(dialogs)
{
    setAcceptDrops(true);
    // Without a filled background the palette's Window color, which setTargeted changes, wouldn't
    // be painted.
    setAutoFillBackground(true);
    m_gallery = new ImageGalleryModel(binding, this);
    // As high as its place, as wide as its shape makes it.
    m_defaultPictures =
        new ShownPictures(QSize(16 * kDefaultImageHeight, kDefaultImageHeight), false, kCornerRadius, this);
    // The first refresh starts the decoding and may have no pixmap yet; this second one picks it
    // up.
    connect(m_defaultPictures, &ShownPictures::decoded, this, &CuemarkInspectorView::refresh);

    m_toggle = new QAction(Platform::symbolIcon(QStringLiteral("sidebar.right")), QStringLiteral("Toggle Inspector"),
                           this);
    m_toggle->setProperty("symbol", QStringLiteral("sidebar.right"));
    // Flips the state in the model and changes nothing here; whoever shows or hides the panel
    // follows inspectorVisibleChanged.
    connect(m_toggle, &QAction::triggered, this,
            [this] { m_model->setInspectorVisible(!m_model->inspectorVisible()); });
    m_addImage = new QAction(Platform::symbolIcon(QStringLiteral("plus")), QStringLiteral("Add Image"), this);
    m_addImage->setProperty("symbol", QStringLiteral("plus"));
    connect(m_addImage, &QAction::triggered, this, &CuemarkInspectorView::addImages);

    auto* column = new QVBoxLayout(this);
    column->addWidget(sectionHeader(QStringLiteral("Default Image"), this));
    m_defaultStack = new QStackedWidget(this);
    m_defaultPlaceholder = secondaryText(QStringLiteral("No default image"), m_defaultStack);
    m_defaultPicture = new ClickableLabel([this] { previewDefaultImage(); }, m_defaultStack);
    m_defaultPicture->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_defaultPicture->setContextMenuPolicy(Qt::CustomContextMenu);
    // A plain label reports the position in its own coordinates, so it is mapped from the label.
    // The gallery below is a scroll area and maps from its viewport.
    connect(m_defaultPicture, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QMenu* menu = defaultImageContextMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_defaultPicture->mapToGlobal(position));
    });
    m_defaultPlaceholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_defaultStack->addWidget(m_defaultPlaceholder);
    m_defaultStack->addWidget(m_defaultPicture);
    m_defaultStack->setMaximumHeight(kDefaultImageHeight);
    column->addWidget(m_defaultStack);

    column->addSpacing(12);
    column->addWidget(sectionHeader(QStringLiteral("Gallery"), this));
    m_galleryStack = new QStackedWidget(this);
    m_galleryPlaceholder = secondaryText(QStringLiteral("No chapter images"), m_galleryStack);
    m_galleryPlaceholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_galleryView = new QListView(m_galleryStack);
    m_galleryView->setModel(m_gallery);
    m_galleryView->setViewMode(QListView::IconMode);
    m_galleryView->setMovement(QListView::Static);
    m_galleryView->setResizeMode(QListView::Adjust);
    m_galleryView->setIconSize(QSize(72, 72));
    m_galleryView->setSpacing(0);
    // A cell of 80 around an icon of 72 leaves 8 pixels, 4 on either side, which is why the
    // spacing above can be 0.
    m_galleryView->setGridSize(QSize(80, 80));
    m_galleryView->setUniformItemSizes(true);
    m_galleryView->setFrameShape(QFrame::NoFrame);
    // Lets the panel's background, and with it the drop tint, show through behind the pictures.
    m_galleryView->viewport()->setAutoFillBackground(false);
    // The gallery refuses drags so that one over it goes on to the panel, which takes drops for
    // its whole area. These calls must stay after setViewMode and setMovement, since both set the
    // drag and drop flags themselves.
    m_galleryView->setDragEnabled(false);
    m_galleryView->setAcceptDrops(false);
    m_galleryView->viewport()->setAcceptDrops(false);
    m_galleryView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The id is read from the clicked item, so the preview doesn't depend on gallery rows matching
    // positions in the store.
    connect(m_galleryView, &QListView::clicked, this, [this](const QModelIndex& index) {
        previewImage(index.data(ImageGalleryModel::ImageIdRole).toUuid());
    });
    connect(m_galleryView, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = m_galleryView->indexAt(position);
        if (!index.isValid()) {
            return;
        }
        QMenu* menu = galleryContextMenu(index.data(ImageGalleryModel::ImageIdRole).toUuid(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_galleryView->viewport()->mapToGlobal(position));
    });
    m_galleryStack->addWidget(m_galleryPlaceholder);
    m_galleryStack->addWidget(m_galleryView);
    column->addWidget(m_galleryStack, 1);

    connect(binding, &ChapterStoreBinding::changed, this, &CuemarkInspectorView::refresh);
    // Sets the untinted palette, and refresh then picks the page of both stacks, so the panel is
    // complete before it is first shown.
    setTargeted(false);
    refresh();
}

void CuemarkInspectorView::refresh()
{
    const ChapterStore& store = m_binding->store();
    // Names the one picture still needed, or none, so pixmaps of earlier default images aren't
    // kept.
    m_defaultPictures->keepOnly(store.defaultImage ? QSet<QUuid>{store.defaultImage->id} : QSet<QUuid>());
    // Three outcomes are told apart here: no value means the picture is still being decoded, a
    // null pixmap means there is nothing to show, and a real pixmap is shown. A missing default
    // image is turned into the null pixmap to share that branch.
    const std::optional<QPixmap> picture =
        store.defaultImage ? m_defaultPictures->picture(store.defaultImage->id, store.defaultImage->data)
                           : std::optional<QPixmap>(QPixmap());
    if (picture && picture->isNull()) {
        m_defaultPicture->setPixmap({});
        m_defaultStack->setCurrentWidget(m_defaultPlaceholder);
    } else {
        // A picture still being decoded keeps its place empty until it comes.
        m_defaultPicture->setPixmap(picture.value_or(QPixmap()));
        m_defaultStack->setCurrentWidget(m_defaultPicture);
    }
    m_galleryStack->setCurrentWidget(store.images.isEmpty() ? static_cast<QWidget*>(m_galleryPlaceholder)
                                                            : m_galleryView);
}

// While the picture is being decoded its page is already current but the pixmap is null, so this
// is false and defaultImagePlaceholder is empty as well.
bool CuemarkInspectorView::showsDefaultImage() const
{
    return m_defaultStack->currentWidget() == m_defaultPicture && !m_defaultPicture->pixmap().isNull();
}

QString CuemarkInspectorView::defaultImagePlaceholder() const
{
    return m_defaultStack->currentWidget() == m_defaultPlaceholder ? m_defaultPlaceholder->text() : QString();
}

bool CuemarkInspectorView::showsGallery() const
{
    return m_galleryStack->currentWidget() == m_galleryView;
}

QString CuemarkInspectorView::galleryPlaceholder() const
{
    return showsGallery() ? QString() : m_galleryPlaceholder->text();
}

// A drag lays the highlight color at a tenth of its strength over the panel.
void CuemarkInspectorView::setTargeted(bool targeted)
{
    m_targeted = targeted;
    QPalette tinted = palette();
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(targeted ? 0.1f : 0.0f);
    // The normal color comes from the application's palette. The panel's own palette may still
    // hold the tint, and reading Window from it would keep the tint after the drag.
    tinted.setColor(QPalette::Window, targeted ? fill : QApplication::palette().color(QPalette::Window));
    setPalette(tinted);
}

void CuemarkInspectorView::previewDefaultImage()
{
    const std::optional<ChapterImage>& image = m_binding->store().defaultImage;
    if (!image) {
        return;
    }
    showPreview(image->id, image->data);
}

// An id that is no longer in the gallery opens nothing.
void CuemarkInspectorView::previewImage(const QUuid& imageId)
{
    for (const ChapterImage& image : m_binding->store().images) {
        if (image.id == imageId) {
            showPreview(image.id, image.data);
            return;
        }
    }
}

void CuemarkInspectorView::showPreview(const QUuid& imageId, const QByteArray& bytes)
{
    // Shown from the bytes in memory: nothing is written to disk for a preview.
    if (!m_preview) {
        // The dialog deletes itself when closed, so m_preview has to turn null at that point for
        // the check above to hold. While it is open, another click swaps the picture in the same
        // dialog.
        m_preview = new ImagePreviewDialog(this);
        m_preview->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_preview->showPicture(imageId, bytes);
    m_preview->show();
    m_preview->raise();
}

ImagePreviewDialog* CuemarkInspectorView::preview() const
{
    return m_preview;
}

void CuemarkInspectorView::removeDefaultImage()
{
    // Clears just the default image; the gallery's list isn't touched by this edit.
    m_binding->edit([](ChapterStore& store) { store.defaultImage.reset(); });
}

// The default image becomes a copy of the gallery's entry, id included. An unknown id leaves the
// current default in place.
void CuemarkInspectorView::setAsDefault(const QUuid& imageId)
{
    m_binding->edit([&](ChapterStore& store) {
        // as_const keeps the loop from detaching the shared list, which would copy it just to be
        // read.
        for (const ChapterImage& image : std::as_const(store.images)) {
            if (image.id == imageId) {
                store.defaultImage = image;
                return;
            }
        }
    });
}

void CuemarkInspectorView::deleteImage(const QUuid& imageId)
{
    m_binding->edit([&](ChapterStore& store) { store.removeImage(imageId); });
}

// The actions hold the image's id and a guarded pointer to the panel, so a gallery that changes
// while the menu is open can't redirect them to another picture. The caller deletes the menu or
// leaves it to the parent.
QMenu* CuemarkInspectorView::galleryContextMenu(const QUuid& imageId, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const QPointer<CuemarkInspectorView> self(this);
    menu->addAction(QStringLiteral("Set as Default"), menu, [self, imageId] {
        if (self) {
            self->setAsDefault(imageId);
        }
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), menu, [self, imageId] {
        if (self) {
            self->deleteImage(imageId);
        }
    });
    return menu;
}

QMenu* CuemarkInspectorView::defaultImageContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const QPointer<CuemarkInspectorView> self(this);
    menu->addAction(QStringLiteral("Remove"), menu, [self] {
        if (self) {
            self->removeDefaultImage();
        }
    });
    return menu;
}

// Picks several files at once. The coroutine works on locals and checks the panel again after the
// await, because the window may have closed meanwhile.
void CuemarkInspectorView::addImages()
{
    const QPointer<CuemarkInspectorView> self(this);
    Platform::FileDialogs& dialogs = m_dialogs;
    QWidget* parent = window();
    Platform::startDetached(
        [self, &dialogs, parent]() -> QCoro::Task<> {
            const QList<ChapterImage> images = co_await FilePicker::pickImages(dialogs, parent, true);
            if (!self || images.isEmpty()) {
                co_return;
            }
            // One edit adds the whole selection, so the store changes in a single step and not
            // once per picture.
            self->m_binding->edit([&](ChapterStore& store) {
                for (const ChapterImage& image : images) {
                    store.addImage(image);
                }
            });
        },
        QStringLiteral("adding pictures"), QStringLiteral("the chapter editor"));
}

void CuemarkInspectorView::dropImages(const QMimeData& mime)
{
    // The callback needs just the binding, so it guards that and not the panel. Unlike addImages
    // it makes a separate edit for a picture as it comes in.
    const QPointer<ChapterStoreBinding> binding(m_binding);
    FilePicker::loadDroppedImages(mime, this, [binding](const ChapterImage& image) {
        if (binding) {
            binding->edit([&](ChapterStore& store) { store.addImage(image); });
        }
    });
}

void CuemarkInspectorView::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag without usable pictures is neither accepted nor tinted.
    if (event->mimeData() && FilePicker::canDropImages(*event->mimeData())) {
        setTargeted(true);
        event->acceptProposedAction();
    }
}

void CuemarkInspectorView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void CuemarkInspectorView::dropEvent(QDropEvent* event)
{
    // No leave event follows a drop, so the tint is taken off here, even when the drop brings no
    // data.
    setTargeted(false);
    if (event->mimeData()) {
        event->acceptProposedAction();
        // The mime data is borrowed from the event, so it is passed on by reference before the
        // handler returns.
        dropImages(*event->mimeData());
    }
}

} // namespace Cuemark
