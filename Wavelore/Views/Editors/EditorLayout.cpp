#include "Wavelore/Views/Editors/EditorLayout.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Wavelore::EditorLayout {

QGroupBox* section(const QString& title, QVBoxLayout* sections)
{
    auto* box = new QGroupBox(title);
    auto* form = new QFormLayout(box);
    form->setContentsMargins(kSectionMargins);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sections->addWidget(box);
    return box;
}

QFormLayout* formOf(QGroupBox* section)
{
    return static_cast<QFormLayout*>(section->layout());
}

QLabel* footerLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(kSectionMargins.left(), 0, kSectionMargins.right(), 0);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

SheetButtons addSheetButtons(QVBoxLayout& sheetLayout, const QString& confirmTitle)
{
    auto* buttons = new QDialogButtonBox;
    SheetButtons added{buttons->addButton(QDialogButtonBox::Cancel),
                       buttons->addButton(confirmTitle, QDialogButtonBox::AcceptRole)};
    added.cancel->setIcon(QIcon()); // the two buttons alike; the style gives only Cancel an icon
    sheetLayout.addWidget(buttons);
    // Made the default only once inside the sheet: a button made default before has no sheet to
    // tell, and the first other button the focus passes over then stays the one Return presses.
    added.confirm->setDefault(true);
    return added;
}

} // namespace Wavelore::EditorLayout
