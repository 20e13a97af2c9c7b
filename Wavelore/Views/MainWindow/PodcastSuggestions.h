#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace Wavelore {

class AppController;
class RemoteImageLoader;

// The podcast directory's suggestions for the import bar's search text, in the order the
// directory gave them. A row's edit text is its invisible completion marker: choosing the row
// puts the marker into the field, which subscribes to the suggestion.
class PodcastSuggestionsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        SubtitleRole = Qt::UserRole + 1, // "<artist> · <genre>" or "<podcast> · <date>", may be empty
        ImageURLRole,                    // QUrl, invalid for none
    };

    explicit PodcastSuggestionsModel(AppController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    AppController& m_controller;
    int m_rows = 0;
};

// Draws a suggestion: a 28-point square picture with rounded corners (grey while there is
// none) and the title over its subtitle, each on one line.
class PodcastSuggestionDelegate : public QStyledItemDelegate {
public:
    PodcastSuggestionDelegate(RemoteImageLoader& images, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    RemoteImageLoader& m_images;
};

} // namespace Wavelore
