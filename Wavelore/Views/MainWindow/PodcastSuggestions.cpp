/*
 * Feeds the controller's podcast search suggestions to a Qt item view and draws each one as a
 * picture beside a title and an optional subtitle. The model keeps no copy of the results: it
 * answers from the controller's current list and stores just the row count it last announced. When
 * the controller signals a change, the model resets and its views ask again. The delegate reads
 * title, subtitle and picture address through the model's roles and asks the image loader for the
 * picture at paint time.
 */
#include "Wavelore/Views/MainWindow/PodcastSuggestions.h"

#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Views/Shared/RemoteImageLoader.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace Wavelore {

PodcastSuggestionsModel::PodcastSuggestionsModel(AppController& controller, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller), m_rows(int(controller.rssSearchSuggestions().size()))
{
    // The count is replaced between the begin and end calls, so views see it change only as part
    // of a reset and drop their old indexes.
    connect(&controller, &AppController::rssSearchSuggestionsChanged, this, [this] {
        beginResetModel();
        m_rows = int(m_controller.rssSearchSuggestions().size());
        endResetModel();
    });
}

int PodcastSuggestionsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : m_rows;
}

QVariant PodcastSuggestionsModel::data(const QModelIndex& index, int role) const
{
    // checkIndex() tests against m_rows, which may lag behind the controller's list until the
    // change signal is handled. The second test covers that gap: with m_rows at 5 and 3 results
    // left, row 4 passes the first test but gives an empty value instead of reading past the end.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        index.row() >= m_controller.rssSearchSuggestions().size()) {
        return {};
    }
    const RSSSearchResult& result = m_controller.rssSearchSuggestions()[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return result.displayTitle();
    case Qt::EditRole:
        return AppController::suggestionMarker(result);
    case SubtitleRole:
        return result.displaySubtitle();
    case ImageURLRole:
        return result.displayImageURL().value_or(QUrl());
    default:
        return {};
    }
}

PodcastSuggestionDelegate::PodcastSuggestionDelegate(RemoteImageLoader& images, QObject* parent)
    : QStyledItemDelegate(parent), m_images(images)
{
}

void PodcastSuggestionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // Without text the style draws just the row's own background and selection; the two lines of
    // text are placed by hand below.
    base.text.clear();
    const QStyle* style = base.widget ? base.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect square(option.rect.left() + 6, option.rect.center().y() - 14, 28, 28);
    QPainterPath rounded;
    rounded.addRoundedRect(square, 4, 4);
    const QImage image = m_images.image(index.data(PodcastSuggestionsModel::ImageURLRole).toUrl());
    if (image.isNull()) {
        QColor grey(Qt::gray);
        grey.setAlphaF(0.15);
        painter->fillPath(rounded, grey);
    } else {
        // Fills the square; the overflow is cut off by the rounded clip.
        const QSize filled = image.size().scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        // A 200 by 100 picture is scaled to 56 by 28 here, so about 14 points on either side fall
        // outside the clip.
        painter->setClipPath(rounded);
        painter->drawImage(QRect(square.center().x() - filled.width() / 2, square.center().y() - filled.height() / 2,
                                 filled.width(), filled.height()),
                           image);
        // The text lies outside the square, so it would vanish if the clip stayed on.
        painter->setClipping(false);
    }

    const bool selected = option.state & QStyle::State_Selected;
    const int left = square.right() + 8;
    const int width = option.rect.right() - left - 6;
    const QFontMetrics metrics(option.font);
    QFont caption = option.font;
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    const QFontMetrics captionMetrics(caption);
    const QString subtitle = index.data(PodcastSuggestionsModel::SubtitleRole).toString();
    // Title and subtitle are centred as one block with a 1-point gap; a title without a subtitle
    // is centred alone.
    const int height = metrics.height() + (subtitle.isEmpty() ? 0 : 1 + captionMetrics.height());
    const int top = option.rect.center().y() - height / 2;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRect(left, top, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data().toString(), Qt::ElideRight, width));
    if (!subtitle.isEmpty()) {
        painter->setFont(caption);
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(QRect(left, top + metrics.height() + 1, width, captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, captionMetrics.elidedText(subtitle, Qt::ElideRight, width));
    }
    painter->restore();
}

QSize PodcastSuggestionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The height is fixed whatever the font, leaving about 6 points above and below the 28-point
    // picture.
    return {option.rect.width(), 40};
}

} // namespace Wavelore
