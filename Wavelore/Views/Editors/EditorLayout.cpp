#include "Wavelore/Views/Editors/EditorLayout.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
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

} // namespace Wavelore::EditorLayout
