#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>

namespace Wavelore {

struct StyledText;

// Draws a list row as a picture slot, a title with a status line under it, and a trailing
// symbol. The roles it reads are given at construction, so the feed list and the episode list
// share it. Texts are drawn as plain text.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Roles {
        int status = -1;      // line under the title
        int symbol = -1;      // trailing symbol name
        int artworkPath = -1; // picture file
        int artworkSize = -1; // QSize of the picture; none: a square of the row's height
        int placeholder = -1; // symbol name shown without a picture
        int progress = -1;    // 0 … 1 draws a bar in place of the status line
        int redacted = -1;    // title drawn as a grey bar
        int faded = -1;       // row drawn faded
        int badge = -1;       // short orange text after the status line
        int badgeSymbol = -1; // symbol drawn before the badge's text
        int mark = -1;        // symbol name drawn after the status line (and badge)
        int markHelp = -1;    // tooltip shown over that symbol
        int failed = -1;      // status line drawn in red
        int titleEmphasis = -1;  // emphasisRanges of the title, drawn bold
        int statusEmphasis = -1; // emphasisRanges of the status line, drawn bold
        int busy = -1;           // a turning spinner over the picture slot (see SpinnerTicker)
        int statusLines = -1;    // how many lines the status line may wrap to (one without the role)
    };

    // The emphasised runs of a styled text as a role's value: (start, length) pairs in the
    // text's UTF-16 offsets.
    static QVariant emphasisRanges(const StyledText& text);

    // `titleLines`: how many lines a long title may wrap to before it is cut with an ellipsis.
    RowDelegate(Roles roles, int slotWidth, int rowHeight, QObject* parent = nullptr, int titleLines = 1);

    // The title as drawn in `width` pixels: wrapped at word boundaries into at most `maxLines`
    // lines, the last one cut with an ellipsis.
    static QStringList titleLines(const QString& title, const QFont& font, int width, int maxLines);

    // The texts the row's last paint drew, line by line: the title's lines, then the status.
    QStringList linesAsDrawn(int row) const { return m_drawn.value(row); }

    // The title and status lines as a paint of the row in that view draws them, with where.
    struct DrawnText {
        QRect row;
        QStringList titleLines;
        QRect title;
        QStringList statusLines;
        QRect status;
        QRect badge; // empty without the orange badge after the status line
        QRect mark;  // empty without the symbol after it
    };
    DrawnText drawnText(const QAbstractItemView& view, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // As tall as the row's lines need at the view's width, never below the row height given at
    // construction; only as wide as the row's fixed parts, so the view's width decides the rest.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    struct Layout;
    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    Roles m_roles;
    int m_slotWidth;
    int m_rowHeight;
    int m_titleLines;
    mutable QHash<int, QStringList> m_drawn;
    // The views that drew a row whose picture was still being decoded.
    mutable QList<QPointer<QAbstractItemView>> m_waitingViews;
};

} // namespace Wavelore
