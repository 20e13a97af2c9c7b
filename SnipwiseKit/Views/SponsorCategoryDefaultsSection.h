#pragma once

#include "SnipwiseKit/SponsorCategory.h"

#include <QGroupBox>
#include <QHash>

class QCheckBox;

namespace Snipwise {

// The settings section of the default categories: one check box per category. It starts from
// the set it is given (the stored defaults when the host builds it) and stores the whole set at
// every change; what is stored reaches new editors and later processing, not open editors.
class SponsorCategoryDefaultsSection : public QGroupBox {
    Q_OBJECT
public:
    explicit SponsorCategoryDefaultsSection(SponsorCategorySet defaults = SponsorCategories::defaultCategories(),
                                            QWidget* parent = nullptr);

    const SponsorCategorySet& defaults() const { return m_defaults; }
    QCheckBox* categoryBox(SponsorCategory category) const { return m_boxes.value(category); }

private:
    void setCategory(SponsorCategory category, bool enabled);

    SponsorCategorySet m_defaults;
    QHash<SponsorCategory, QCheckBox*> m_boxes;
};

} // namespace Snipwise
