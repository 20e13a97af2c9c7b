/*
 * Stacks a search bar above a segment list, both fed by the given window model. The row model and
 * the bar receive the same search object, so what is searched in the bar shows up as highlights
 * and a current match in the rows.
 */
#include "TallyloomKit/Views/SearchableSegmentList.h"

#include "TallyloomKit/Views/GenerateChapterViewModel.h"
#include "TallyloomKit/Views/SegmentListModel.h"
#include "TallyloomKit/Views/SegmentListView.h"
#include "TallyloomKit/Views/TranscriptSearchBar.h"

#include <QVBoxLayout>

namespace Tallyloom {

// Members are initialised in the order the header declares them, so m_listModel exists before
// m_list takes it.
SearchableSegmentList::SearchableSegmentList(GenerateChapterViewModel* model, QWidget* parent)
    : QWidget(parent),
      m_listModel(new SegmentListModel(model, SegmentListModel::Source::Transcript, model->search(), this)),
      m_list(new SegmentListView(m_listModel, this)),
      m_bar(new TranscriptSearchBar(model->search(), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* barRow = new QVBoxLayout;
    barRow->setContentsMargins(10, 6, 10, 6);
    barRow->addWidget(m_bar);
    layout->addLayout(barRow);
    layout->addWidget(m_list, 1);
    m_bar->addShortcutsTo(this);
}

} // namespace Tallyloom
