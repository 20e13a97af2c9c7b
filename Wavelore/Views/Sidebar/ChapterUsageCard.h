#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace Wavelore {

// What the chapter service reports of this month's allowance.
struct ChapterUsageFigures {
    double inputTokens = 0;
    double tokenLimit = 0;
    qint64 resetAt = 0; // milliseconds since 1970
};

// The card's contents once the allowance runs low.
struct ChapterUsageCardState {
    double used = 0;       // 0 … 1
    QString leftText;      // "<n>% left"; empty when no share can be worked out
    QString resetText;     // "Resets <date>"
};

// The card shows once at most ten percent of the allowance is left. An allowance of nothing
// with nothing used has no share: the card shows a full bar and no percentage.
std::optional<ChapterUsageCardState> chapterUsageCardState(const std::optional<ChapterUsageFigures>& usage);

// The card at the sidebar's foot; hidden while the usage is unknown or plentiful.
class ChapterUsageCard : public QWidget {
    Q_OBJECT
public:
    explicit ChapterUsageCard(QWidget* parent = nullptr);
    void setUsage(const std::optional<ChapterUsageFigures>& usage);
    QLabel& leftLabel() const { return *m_left; }
    QProgressBar& bar() const { return *m_bar; }

private:
    QLabel* m_left;
    QProgressBar* m_bar;
    QLabel* m_reset;
};

} // namespace Wavelore
