/*
 * Shows one check box per category and writes the whole set back through SponsorCategories
 * whenever a box changes it.
 */
#include "SnipwiseKit/Views/SponsorCategoryDefaultsSection.h"

#include "SnipwiseKit/Views/ViewSupport.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace Snipwise {

SponsorCategoryDefaultsSection::SponsorCategoryDefaultsSection(SponsorCategorySet defaults, QWidget* parent)
    : QGroupBox(QStringLiteral("Default Categories"), parent), m_defaults(std::move(defaults))
{
    auto* column = new QVBoxLayout(this);
    for (SponsorCategory category : SponsorCategories::all()) {
        QCheckBox* box = ViewSupport::categoryCheckBox(category, this);
        // Set before toggled is connected, so filling in the starting state stores nothing.
        box->setChecked(m_defaults.contains(category));
        connect(box, &QCheckBox::toggled, this, [this, category](bool checked) { setCategory(category, checked); });
        column->addWidget(box);
        m_boxes.insert(category, box);
    }
}

void SponsorCategoryDefaultsSection::setCategory(SponsorCategory category, bool enabled)
{
    SponsorCategorySet changed = m_defaults;
    if (enabled) {
        changed.insert(category);
    } else {
        changed.remove(category);
    }
    // Inserting a category already present, or removing an absent one, leaves the set equal, and
    // nothing is stored.
    if (changed == m_defaults) {
        return;
    }
    m_defaults = changed;
    SponsorCategories::setDefaultCategories(m_defaults);
}

} // namespace Snipwise
