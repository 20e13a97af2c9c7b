#pragma once

#include <QStringList>
#include <QToolButton>

namespace Wavelore {

// A toolbar button whose size never follows its state: it is as wide as the widest of the texts
// it may show, and it keeps a slot after its label for a count badge, drawn only while the count
// is above zero. So a count appearing or a title changing never moves the buttons beside it.
class ToolbarButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolbarButton(QWidget* parent = nullptr);

    // The texts this button may show; its width fits the widest.
    void setTextsToFit(QStringList texts);
    // Reserves a slot for a count badge; 0 draws none.
    void setBadgeSlot(bool reserved);
    void setBadge(int count);
    int badge() const { return m_badge; }
    // The badge text that the last paint drew on the button; empty when it drew none.
    QString drawnBadge() const { return m_drawnBadge; }
    // The badge as a person reads it: "99+" above 99, nothing for 0.
    static QString badgeText(int count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize hintFor(const QString& label) const;
    int badgeSlotWidth() const;
    QRect badgeRect(const QString& text) const;

    QStringList m_textsToFit;
    bool m_badgeSlot = false;
    int m_badge = 0;
    QString m_drawnBadge;
};

} // namespace Wavelore
