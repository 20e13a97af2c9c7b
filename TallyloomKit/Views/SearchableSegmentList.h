#pragma once

#include <QWidget>

namespace Tallyloom {

class GenerateChapterViewModel;
class SegmentListModel;
class SegmentListView;
class TranscriptSearchBar;

// The window model's transcript as a list with the search bar above it; the search's
// previous/next shortcuts work wherever the focus is inside.
class SearchableSegmentList : public QWidget {
    Q_OBJECT
public:
    explicit SearchableSegmentList(GenerateChapterViewModel* model, QWidget* parent = nullptr);

    SegmentListModel* listModel() const { return m_listModel; }
    SegmentListView* list() const { return m_list; }
    TranscriptSearchBar* searchBar() const { return m_bar; }

private:
    SegmentListModel* m_listModel;
    SegmentListView* m_list;
    TranscriptSearchBar* m_bar;
};

} // namespace Tallyloom
