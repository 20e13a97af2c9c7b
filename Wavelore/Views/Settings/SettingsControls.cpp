/*
 * Supplies the pieces the settings tabs are built from: a picker that maps its rows to stored
 * numbers, titled form sections with a footer, a scrolling page and a scoped signal blocker. The
 * widgets belong to their Qt parents, so a FormSection is just a set of pointers and can be copied
 * freely.
 */
#include "Wavelore/Views/Settings/SettingsControls.h"

#include "Wavelore/Views/Shared/SecondaryText.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Wavelore {

OptionPicker::OptionPicker(QList<Option> options, QWidget* parent)
    : QComboBox(parent)
    , m_options(std::move(options))
{
    for (const Option& option : m_options) {
        // Items are added in list order, so a combo box index is also an index into m_options.
        addItem(option.second, option.first);
    }
    // activated comes only from the user's choice, unlike currentIndexChanged, which
    // setCurrentIndex would set off as well.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_options.size()) {
            Q_EMIT picked(m_options.at(index).first);
        }
    });
}

void OptionPicker::showValue(qint64 value)
{
    int found = -1;
    for (qsizetype i = 0; i < m_options.size(); ++i) {
        if (m_options.at(i).first == value) {
            found = int(i);
        }
    }
    // With no match this passes -1, which clears the selection.
    setCurrentIndex(found);
}

std::optional<qint64> OptionPicker::shownValue() const
{
    const int index = currentIndex();
    return index < 0 ? std::nullopt : std::optional<qint64>(m_options.at(index).first);
}

FormSection makeFormSection(const QString& header, QWidget* parent)
{
    FormSection section;
    section.box = new QGroupBox(header, parent);
    auto* layout = new QVBoxLayout(section.box);
    section.rows = new QFormLayout;
    section.rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(section.rows);
    section.footer = new QLabel(section.box);
    section.footer->setTextFormat(Qt::PlainText);
    section.footer->setWordWrap(true);
    setSecondaryStyle(section.footer);
    section.footer->hide();
    layout->addWidget(section.footer);
    return section;
}

void setFooter(FormSection& section, const QString& text)
{
    section.footer->setText(text);
    section.footer->setVisible(!text.isEmpty());
}

bool formRowShown(std::initializer_list<QFormLayout*> sections, QWidget& field)
{
    for (QFormLayout* rows : sections) {
        int row = -1;
        QFormLayout::ItemRole role;
        rows->getWidgetPosition(&field, &row, &role);
        // getWidgetPosition leaves row at -1 when the layout does not hold the field, and the
        // search moves on.
        if (row >= 0) {
            return rows->isRowVisible(row);
        }
    }
    return true;
}

QVBoxLayout* makeScrollingPage(QWidget* tab)
{
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    return new QVBoxLayout(page);
}

SignalBlockers::SignalBlockers(std::initializer_list<QObject*> controls)
    : m_controls(controls)
{
    for (QObject* control : m_controls) {
        control->blockSignals(true);
    }
}

// Unblocks without restoring any earlier state, so an inner blocker on the same control would end
// an outer one's effect.
SignalBlockers::~SignalBlockers()
{
    for (QObject* control : m_controls) {
        control->blockSignals(false);
    }
}

} // namespace Wavelore
