#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QMimeData;
class QStackedWidget;

namespace Platform {
class FileDialogs;
}

namespace Cuemark {

class ChapterModel;
class ShownPictures;
class ChapterStoreBinding;
class ImageGalleryModel;
class ImagePreviewDialog;

// The inspector column of the chapter editor: the default picture, which every chapter
// without its own is written with, and the gallery of the document's pictures. Pictures come
// in through "Add Image" or a drop; each can be previewed, made the default or deleted.
class CuemarkInspectorView : public QWidget {
    Q_OBJECT
public:
    CuemarkInspectorView(ChapterStoreBinding* binding, ChapterModel* model, Platform::FileDialogs& dialogs,
                         QWidget* parent = nullptr);

    // The toolbar items the inspector brings: "Toggle Inspector" and "Add Image".
    QAction* toggleInspectorAction() const { return m_toggle; }
    QAction* addImageAction() const { return m_addImage; }

    ImageGalleryModel* galleryModel() const { return m_gallery; }
    QListView* galleryView() const { return m_galleryView; }
    // What the two sections show: their placeholder texts while they have no picture.
    bool showsDefaultImage() const;
    QString defaultImagePlaceholder() const;
    bool showsGallery() const;
    QString galleryPlaceholder() const;
    bool isTargeted() const { return m_targeted; }

    // Commands of the sections and their context menus.
    void previewDefaultImage();
    void previewImage(const QUuid& imageId);
    void removeDefaultImage();
    void setAsDefault(const QUuid& imageId);
    void deleteImage(const QUuid& imageId);
    QMenu* galleryContextMenu(const QUuid& imageId, QWidget* parent);
    QMenu* defaultImageContextMenu(QWidget* parent);
    // Adds the pictures of a drop to the gallery.
    void dropImages(const QMimeData& mime);

    // The open preview, if any.
    ImagePreviewDialog* preview() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void setTargeted(bool targeted);
    void addImages();
    void showPreview(const QUuid& imageId, const QByteArray& bytes);

    ChapterStoreBinding* m_binding;
    ChapterModel* m_model;
    Platform::FileDialogs& m_dialogs;
    ImageGalleryModel* m_gallery;
    // The default picture, decoded on the pool at the size it is shown.
    ShownPictures* m_defaultPictures;
    QAction* m_toggle;
    QAction* m_addImage;
    QStackedWidget* m_defaultStack;
    QLabel* m_defaultPicture;
    QLabel* m_defaultPlaceholder;
    QStackedWidget* m_galleryStack;
    QListView* m_galleryView;
    QLabel* m_galleryPlaceholder;
    QPointer<ImagePreviewDialog> m_preview;
    bool m_targeted = false;
};

} // namespace Cuemark
