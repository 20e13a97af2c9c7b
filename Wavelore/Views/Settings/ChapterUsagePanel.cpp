/*
 * Turns the chapter usage held by the processor into texts and bar positions, and shows it in the
 * settings panel and on the sidebar card. Loading and showing are separate: loadChapterUsage asks
 * the processor for fresh figures, while the views redraw from what the processor holds when it
 * signals a change. The panel starts no load itself. Its refresh builds a ChapterUsagePanelState
 * first and then copies that into the widgets.
 */
#include "Wavelore/Views/Settings/ChapterUsagePanel.h"

#include "Platform/Async/Detached.h"
#include "Platform/Text.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Shared/SecondaryText.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Wavelore {

namespace {

// Loads the usage figures again whenever the widget it watches is shown.
class RefreshUsageOnShow : public QObject {
public:
    // The watched widget becomes the parent, so the filter is deleted along with it and needs no
    // other owner.
    RefreshUsageOnShow(QWidget& watched, EpisodeProcessor& processor) : QObject(&watched), m_processor(&processor)
    {
        watched.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            loadChapterUsage(m_processor, QStringLiteral("the sidebar"));
        }
        // Returning false lets the watched widget handle the event as usual.
        return false;
    }

private:
    // Turns null if the processor is destroyed before the watched widget; loadChapterUsage then
    // does nothing.
    QPointer<EpisodeProcessor> m_processor;
};

// Dividing as doubles keeps the fraction, and adding 0.5 rounds to the nearest step: 250 of 400
// gives 625, 2 of 3 gives 667. Use beyond the limit stays at the full bar.
int barValue(qint64 used, qint64 limit)
{
    if (limit <= 0) {
        return ChapterUsagePanelState::kBarScale;
    }
    const double share = std::clamp(double(used) / double(limit), 0.0, 1.0);
    return int(share * ChapterUsagePanelState::kBarScale + 0.5);
}

QLabel* secondaryLabel(QWidget* parent)
{
    // Plain text keeps a message set later, such as the block's, from being read as markup.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setSecondaryStyle(label);
    return label;
}
} // namespace

ChapterUsagePanelState chapterUsagePanelState(const std::optional<ChapterUsage>& usage,
                                              const std::optional<QString>& blockMessage)
{
    ChapterUsagePanelState state;
    // Set before the early return, so a block message is shown even when there are no usage
    // figures.
    state.blockText = blockMessage.value_or(QString());
    if (!usage) {
        return state;
    }
    const QLocale locale;
    state.available = true;
    // Both values go into one arg call, which fills the two places in a single pass.
    state.tokensText = QObject::tr("%1 of %2 transcript tokens used this month")
                           .arg(locale.toString(usage->inputTokens), locale.toString(usage->tokenLimit));
    state.tokensBar = barValue(usage->inputTokens, usage->tokenLimit);
    state.requestsText = QObject::tr("%1 of %2 generation requests used in the rolling one-hour window")
                             .arg(QString::number(usage->hourlyRequests), QString::number(usage->hourlyRequestLimit));
    state.requestsBar = barValue(usage->hourlyRequests, usage->hourlyRequestLimit);
    // The timestamp is in milliseconds since the epoch. It is turned into local time before the
    // date is taken, because the day can differ: 00:30 UTC on the 1st is still the day before in a
    // zone behind UTC.
    const QDate resetDay = QDateTime::fromMSecsSinceEpoch(usage->resetAt).toLocalTime().date();
    state.resetText = QObject::tr("Monthly usage resets: ") + Platform::abbreviatedDate(resetDay);
    if (usage->nextRequestAt) {
        const QTime next = QDateTime::fromMSecsSinceEpoch(*usage->nextRequestAt).toLocalTime().time();
        state.nextText = QObject::tr("Next request available: ") + locale.toString(next, QLocale::ShortFormat);
    }
    return state;
}

void loadChapterUsage(QPointer<EpisodeProcessor> processor, const QString& shownIn)
{
    if (!processor) {
        return;
    }
    Platform::startDetached(
        [processor]() -> QCoro::Task<> {
            // Tested again because the processor may be gone by the time the coroutine starts.
            if (processor) {
                co_await processor->refreshChapterUsage();
            }
        },
        QStringLiteral("chapter usage load"), shownIn);
}

void feedChapterUsageCard(ChapterUsageCard& card, EpisodeProcessor& processor)
{
    // Holds references to the card and the processor. The connection below ends when either is
    // destroyed, so the signal cannot reach a dead one.
    auto show = [&card, &processor] {
        std::optional<ChapterUsageFigures> figures;
        if (const std::optional<ChapterUsage>& usage = processor.chapterUsage()) {
            figures = ChapterUsageFigures{double(usage->inputTokens), double(usage->tokenLimit), usage->resetAt};
        }
        card.setUsage(figures);
    };
    QObject::connect(&processor, &EpisodeProcessor::chapterUsageChanged, &card, show);
    // The signal reports later changes only, so figures already loaded are shown now.
    show();
    // The card must already have its parent here; without one, nothing reloads the figures on
    // show.
    if (QWidget* sidebar = card.parentWidget()) {
        new RefreshUsageOnShow(*sidebar, processor);
    }
}

// A null processor is accepted: nothing is connected, and the panel says that usage is not
// available. Otherwise the processor must outlive the panel's refreshes, since m_processor is a
// plain pointer.
ChapterUsagePanel::ChapterUsagePanel(EpisodeProcessor* processor, QWidget* parent)
    : QWidget(parent)
    , m_processor(processor)
    , m_unavailable(secondaryLabel(this))
    , m_allowance(new QLabel(tr("The monthly allowance covers approximately 150 hours of media."), this))
    , m_tokensLabel(new QLabel(this))
    , m_tokensBar(new QProgressBar(this))
    , m_requestsLabel(new QLabel(this))
    , m_requestsBar(new QProgressBar(this))
    , m_reset(secondaryLabel(this))
    , m_next(secondaryLabel(this))
    , m_block(secondaryLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_unavailable->setText(tr("Chapter usage is not available yet."));
    for (QLabel* label : {m_allowance, m_tokensLabel, m_requestsLabel}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    for (QProgressBar* bar : {m_tokensBar, m_requestsBar}) {
        bar->setRange(0, ChapterUsagePanelState::kBarScale);
        bar->setTextVisible(false);
    }
    // This is the order from top to bottom, which shownTexts repeats for the labels.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_unavailable, m_allowance, m_tokensLabel, m_tokensBar,
                                                           m_requestsLabel, m_requestsBar, m_reset, m_next,
                                                           m_block}) {
        layout->addWidget(widget);
    }
    if (processor) {
        connect(processor, &EpisodeProcessor::chapterUsageChanged, this, &ChapterUsagePanel::refresh);
        connect(processor, &EpisodeProcessor::chapterGenerationBlockChanged, this, &ChapterUsagePanel::refresh);
    }
    refresh();
}

void ChapterUsagePanel::refresh()
{
    std::optional<ChapterUsage> usage;
    std::optional<QString> block;
    if (m_processor) {
        usage = m_processor->chapterUsage();
        if (const auto& generationBlock = m_processor->chapterGenerationBlock()) {
            block = generationBlock->message;
        }
    }
    m_state = chapterUsagePanelState(usage, block);
    m_unavailable->setVisible(!m_state.available);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_allowance, m_tokensLabel, m_tokensBar, m_requestsLabel,
                                                           m_requestsBar, m_reset}) {
        widget->setVisible(m_state.available);
    }
    m_tokensLabel->setText(m_state.tokensText);
    m_tokensBar->setValue(m_state.tokensBar);
    m_requestsLabel->setText(m_state.requestsText);
    m_requestsBar->setValue(m_state.requestsBar);
    m_reset->setText(m_state.resetText);
    // The next-request and block lines are hidden by their own empty text, not by the available
    // flag, so a block message can stand beside the unavailable notice.
    m_next->setText(m_state.nextText);
    m_next->setVisible(!m_state.nextText.isEmpty());
    m_block->setText(m_state.blockText);
    m_block->setVisible(!m_state.blockText.isEmpty());
}

QStringList ChapterUsagePanel::shownTexts() const
{
    QStringList texts;
    for (QLabel* label : {m_unavailable, m_allowance, m_tokensLabel, m_requestsLabel, m_reset, m_next, m_block}) {
        // Asks whether the label would be visible if the panel were, so the result is right even
        // before the panel is on screen.
        if (label->isVisibleTo(this)) {
            texts.append(label->text());
        }
    }
    return texts;
}

} // namespace Wavelore
