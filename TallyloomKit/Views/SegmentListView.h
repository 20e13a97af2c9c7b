#pragma once

#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

namespace Tallyloom {

class SegmentListModel;

// Draws one segment: the start time (which plays from there when clicked) and the text with
// the search's hits as text formats over the plain text; edits the text in place.
class SegmentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTimeWidth = 60;
    static constexpr int kSpacing = 20;
    static constexpr int kMargin = 8;

    explicit SegmentRowDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The parts of a row drawn in rect.
    static QRect timeRect(const QRect& row);
    static QRect textRect(const QRect& row);
    // The colour behind the hits, the platform's find-highlight yellow.
    static QColor findHighlightColor();

Q_SIGNALS:
    void timeClicked(const QModelIndex& index);
    void textClicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    int textWidth() const;

    QListView* m_view;
};

// A scrolling list of segments that marks the playing one, keeps the current search match or,
// while playing, the playing segment centred, and lets the user correct the text.
class SegmentListView : public QListView {
    Q_OBJECT
public:
    explicit SegmentListView(SegmentListModel* model, QWidget* parent = nullptr);

    SegmentListModel* segmentModel() const { return m_model; }
    SegmentRowDelegate* rowDelegate() const { return m_delegate; }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void showEvent(QShowEvent* event) override;

private:
    void scrollToTarget();

    QPointer<SegmentListModel> m_model;
    SegmentRowDelegate* m_delegate;
};

} // namespace Tallyloom
