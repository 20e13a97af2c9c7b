#pragma once

#include "Wavelore/Processing/ChapterService.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace Wavelore {

class ChapterUsageCard;
class EpisodeProcessor;

// Loads the usage figures again, off the caller's turn, for a view shown in `shownIn`.
void loadChapterUsage(QPointer<EpisodeProcessor> processor, const QString& shownIn);

// Keeps the sidebar's usage card on the same figures as the panel: the processor's last load,
// which is made again each time the sidebar (the card's parent) comes on screen.
void feedChapterUsageCard(ChapterUsageCard& card, EpisodeProcessor& processor);

// What the usage panel shows. Bars run from 0 to kBarScale, so figures beyond an int's range
// still fit, and an allowance of zero never divides by zero: it reads as used up.
struct ChapterUsagePanelState {
    static constexpr int kBarScale = 1000;

    bool available = false;
    QString tokensText;   // "<used> of <limit> transcript tokens used this month"
    int tokensBar = 0;    // 0 … kBarScale
    QString requestsText; // "<n> of <limit> generation requests used in the rolling one-hour window"
    int requestsBar = 0;  // 0 … kBarScale
    QString resetText;    // "Monthly usage resets: <date>"
    QString nextText;     // "Next request available: <time>", empty without one
    QString blockText;    // the generation block's message, empty without one
};

ChapterUsagePanelState chapterUsagePanelState(const std::optional<ChapterUsage>& usage,
                                              const std::optional<QString>& blockMessage);

// The chapter service's usage as the processor last loaded it; redraws when it changes.
class ChapterUsagePanel : public QWidget {
    Q_OBJECT
public:
    explicit ChapterUsagePanel(EpisodeProcessor* processor, QWidget* parent = nullptr);

    const ChapterUsagePanelState& state() const { return m_state; }
    QProgressBar& tokensBar() const { return *m_tokensBar; }
    QProgressBar& requestsBar() const { return *m_requestsBar; }
    // The texts shown, top to bottom, bar labels included.
    QStringList shownTexts() const;

private:
    void refresh();

    EpisodeProcessor* m_processor;
    ChapterUsagePanelState m_state;
    QLabel* m_unavailable;
    QLabel* m_allowance;
    QLabel* m_tokensLabel;
    QProgressBar* m_tokensBar;
    QLabel* m_requestsLabel;
    QProgressBar* m_requestsBar;
    QLabel* m_reset;
    QLabel* m_next;
    QLabel* m_block;
};

} // namespace Wavelore
