#pragma once

#include <QObject>
#include <QVariant>

class QAbstractItemView;

namespace Wavelore {

// Keeps a list's current row through its model's resets, so the keyboard carries on from where
// the person was. The lists of downloads rebuild their rows whenever a job comes or goes, and a
// reset leaves a view without a current row: the arrow keys would start again from the top and
// Space would act on nothing. After a reset the current row is the row with the same id; when
// that row went, the row that does the same work (a retried download's new attempt takes the
// failed one's place), else the row that now stands where it stood. The same row, or the one doing
// its work, is selected again when it was.
class CurrentRowKeeper : public QObject {
public:
    // `idRole` names each row; `sameWorkRole` is equal for rows that do the same work (an empty
    // value matches nothing).
    CurrentRowKeeper(QAbstractItemView& view, int idRole, int sameWorkRole);
    // The list shows other things from its next reset on (another feed's rows): nothing is
    // carried over into them.
    void forget() { m_forget = true; }

private:
    void remember();
    void restore();

    QAbstractItemView& m_view;
    int m_idRole;
    int m_sameWorkRole;
    bool m_had = false;
    bool m_forget = false;
    int m_row = -1;
    QVariant m_id;
    QVariant m_sameWork;
    bool m_selected = false;
};

} // namespace Wavelore
