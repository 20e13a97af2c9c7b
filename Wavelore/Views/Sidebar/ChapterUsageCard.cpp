#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"

#include "Platform/Text.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace Wavelore {

std::optional<ChapterUsageCardState> chapterUsageCardState(const std::optional<ChapterUsageFigures>& usage)
{
    if (!usage) {
        return std::nullopt;
    }
    ChapterUsageCardState state;
    state.resetText = QObject::tr("Resets %1")
                          .arg(Platform::abbreviatedDate(QDateTime::fromMSecsSinceEpoch(usage->resetAt, Qt::UTC)));
    if (usage->tokenLimit <= 0 && usage->inputTokens <= 0) {
        state.used = 1;
        return state;
    }
    // A limit of 0 with tokens used divides to infinity: fully used.
    state.used = std::min(usage->inputTokens / usage->tokenLimit, 1.0);
    const long left = std::lround((1 - state.used) * 100);
    if (left > 10) {
        return std::nullopt;
    }
    state.leftText = QObject::tr("%1% left").arg(left);
    return state;
}

ChapterUsageCard::ChapterUsageCard(QWidget* parent)
    : QWidget(parent)
    , m_left(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_reset(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    // In a sidebar narrowed to its least width the title goes onto a second line rather than
    // being cut.
    auto* title = new QLabel(tr("Monthly chapter usage"), this);
    title->setWordWrap(true);
    top->addWidget(title, 1);
    // The share left and the bar of what is used read as one warning, in one yellow.
    const QColor warning(0xc9, 0xa1, 0x00);
    QPalette leftPalette = m_left->palette();
    leftPalette.setColor(QPalette::WindowText, warning);
    m_left->setPalette(leftPalette);
    top->addWidget(m_left, 0, Qt::AlignTop);
    layout->addLayout(top);
    QPalette barPalette = m_bar->palette();
    barPalette.setColor(QPalette::Highlight, warning);
    m_bar->setPalette(barPalette);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(6);
    layout->addWidget(m_bar);
    m_reset->setEnabled(false);
    layout->addWidget(m_reset);
    setVisible(false);
}

void ChapterUsageCard::setUsage(const std::optional<ChapterUsageFigures>& usage)
{
    const std::optional<ChapterUsageCardState> state = chapterUsageCardState(usage);
    setVisible(state.has_value());
    if (state) {
        m_left->setText(state->leftText);
        m_bar->setValue(int(state->used * 1000));
        m_reset->setText(state->resetText);
    }
}

} // namespace Wavelore
