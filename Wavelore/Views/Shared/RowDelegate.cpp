/*
 * Draws list rows made of a picture, a title, a status line with an optional badge and mark, and a
 * trailing symbol, reading each part from the model through the roles given at construction.
 * layout() computes the rectangles and the wrapped lines, and sizeHint(), paint(), drawnText() and
 * helpEvent() all rely on it, so a change there moves drawing, row heights and tooltip areas
 * together. Pictures come from the shared PictureCache; a view painted before a picture is ready
 * waits in m_waitingViews until a decoded signal has it repainted.
 */
#include "Wavelore/Views/Shared/RowDelegate.h"

#include "Platform/Symbols.h"
#include "Platform/TintedSymbol.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/Shared/PictureCache.h"
#include "Wavelore/Views/Shared/SpinnerTicker.h"

#include <QApplication>
#include <QPainter>
#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainterPath>
#include <QStyleOptionProgressBar>
#include <QTextLayout>
#include <QToolTip>

namespace Wavelore {

namespace {

// A negative role stands for a part the view does not use. The invalid QVariant then reads as an
// empty string, false or 0, which callers treat as the part being absent.
QVariant roleData(const QModelIndex& index, int role) { return role < 0 ? QVariant() : index.data(role); }

// A faded row's picture in grey, as the row's text is dimmed.
QPixmap greyed(const QPixmap& pixmap)
{
    // This format has one unpremultiplied 32-bit QRgb per pixel, so a scan line can be walked as
    // QRgb and the grey computed without alpha distorting it.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    return QPixmap::fromImage(image);
}

// One line of text with the given ranges bold, clipped to the rect.
void drawEmphasised(QPainter* painter, const QRect& rect, const QFont& font, const QString& text,
                    const QVariant& ranges)
{
    QList<QTextLayout::FormatRange> formats;
    for (const QVariant& value : ranges.toList()) {
        const QPoint range = value.toPoint();
        // A range is a QPoint holding start and length. It is cut at the end of the text: (7, 6)
        // in a text of 10 characters becomes start 7, length 3. Ranges with a negative start, or
        // starting past the end, are dropped.
        const int end = qMin<int>(range.x() + range.y(), int(text.size()));
        if (range.x() >= 0 && range.x() < end) {
            QTextLayout::FormatRange format;
            format.start = range.x();
            format.length = end - range.x();
            format.format.setFontWeight(QFont::Bold);
            formats.append(format);
        }
    }
    if (formats.isEmpty()) {
        // This path draws with the painter's current font, not the font argument, so callers must
        // set the same font on the painter first. The pen colour comes from the painter in both
        // paths.
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        return;
    }
    QTextLayout layout(text, font);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Sizing the line by columns rather than width puts the whole text on one line; the clip below
    // cuts what does not fit.
    line.setNumColumns(int(text.size()));
    layout.endLayout();
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    layout.draw(painter, QPointF(rect.left(), rect.top() + (rect.height() - line.height()) / 2));
    painter->restore();
}

// A text wrapped into `lines` (the last one maybe cut with an ellipsis), one under the other
// from the top of `rect`; each line takes the emphasis of its own stretch of `text`.
void drawLines(QPainter* painter, const QRect& rect, const QFont& font, const QStringList& lines, const QString& text,
               const QVariantList& emphasis)
{
    const int spacing = QFontMetrics(font).lineSpacing();
    // A single line gets the full height and is centred in it; several are stacked one line
    // spacing apart.
    QRect line(rect.topLeft(), QSize(rect.width(), lines.size() > 1 ? spacing : rect.height()));
    int offset = 0;
    for (const QString& shownLine : lines) {
        QString shown = shownLine;
        // The ellipsis is taken off only for the search, since it is usually not part of the text;
        // the line is still drawn with it.
        if (shown.endsWith(QChar(0x2026))) {
            shown.chop(1);
        }
        // Wrapping trims spaces, so a line's position cannot be added up from lengths and is
        // searched for instead. Starting at the end of the previous line keeps a repeated word
        // from matching its earlier occurrence. A line that is not found is drawn without
        // emphasis.
        const int start = shown.isEmpty() ? -1 : int(text.indexOf(shown, offset));
        QVariantList ranges;
        if (start >= 0) {
            for (const QVariant& value : emphasis) {
                const QPoint range = value.toPoint();
                // Moves the range into the line's own positions. With "The morning news" wrapped
                // after "morning" and the range (4, 12), the first line gets (4, 12), later cut to
                // its 11 characters, and the second, starting at 12, gets (0, 4).
                const int from = qMax(range.x(), start);
                const int to = range.x() + range.y();
                if (from < to) {
                    ranges.append(QPoint(from - start, to - from));
                }
            }
            offset = start + int(shown.size());
        }
        drawEmphasised(painter, line, font, shownLine, ranges);
        line.translate(0, spacing);
    }
}

} // namespace

// Turns styled runs into the start and length pairs the drawing code takes: "New ", an emphasised
// "York" and " times" give one range, (4, 4). The positions count from the start of all runs
// joined, so they fit only a text that is exactly that.
QVariant RowDelegate::emphasisRanges(const StyledText& text)
{
    QVariantList ranges;
    int offset = 0;
    for (const StyledRun& run : text.runs) {
        if (run.emphasised) {
            ranges.append(QPoint(offset, int(run.text.size())));
        }
        offset += int(run.text.size());
    }
    return ranges;
}

RowDelegate::RowDelegate(Roles roles, int slotWidth, int rowHeight, QObject* parent, int titleLines)
    : QStyledItemDelegate(parent)
    , m_roles(roles)
    , m_slotWidth(slotWidth)
    , m_rowHeight(rowHeight)
    , m_titleLines(qMax(1, titleLines))
{
    connect(&PictureCache::shared(), &PictureCache::decoded, this, [this] {
        // The list is emptied before the views are updated; a view whose picture is still not
        // there puts itself back when it repaints. The guarded pointers turn null for views
        // destroyed meanwhile.
        for (const QPointer<QAbstractItemView>& view : std::exchange(m_waitingViews, {})) {
            if (view) {
                view->viewport()->update();
            }
        }
    });
}

// Wraps a text to the width in at most maxLines lines, eliding the last one allowed. maxLines must
// be at least 1, as with 0 the last-line test never holds and the text is wrapped without limit.
// The status line is wrapped with this too.
QStringList RowDelegate::titleLines(const QString& title, const QFont& font, int width, int maxLines)
{
    const QFontMetrics metrics(font);
    QStringList lines;
    QTextLayout text(title, font);
    QTextOption wrapping;
    // Breaks between words where it can, and inside a word that is wider than the line.
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.setTextOption(wrapping);
    text.beginLayout();
    for (QTextLine line = text.createLine(); line.isValid(); line = text.createLine()) {
        // The width has to be set before textLength() is asked for, since it decides where the
        // line ends.
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes the rest of the title, cut to fit.
            lines.append(metrics.elidedText(title.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    text.endLayout();
    return lines;
}

// Where each part of a row goes; painting and tooltips share it so a tooltip names what is
// drawn under the pointer.
struct RowDelegate::Layout {
    QRect picture;
    QRect symbol; // trailing symbol, empty without one
    QRect title;
    QStringList titleLines;
    // Spans the full text width, including the room the badge and the mark take on its last line.
    QRect status;
    QFont small;
    QStringList statusLines; // the status line as drawn: one line, or wrapped and cut after the last
    QRect badgeSymbol; // empty without a badge or its symbol
    QRect badge;       // empty without a badge
    QRect mark;        // empty without a mark
};

// Computes the whole row from the option's rectangle and font and the model's data, and changes no
// state, so it can be called for measuring as well as drawing. The rectangles are in the same
// coordinates as option.rect.
RowDelegate::Layout RowDelegate::layout(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Layout result;
    const QRect rect = option.rect.adjusted(8, 0, -8, 0);
    QSize pictureSize = roleData(index, m_roles.artworkSize).toSize();
    if (!pictureSize.isValid()) {
        // Without a size from the model the picture is a square with 6 pixels free above and
        // below: a 60 pixel row gives 48 by 48.
        pictureSize = QSize(m_rowHeight - 12, m_rowHeight - 12);
    }
    const QRect slot(rect.left(), rect.top(), m_slotWidth, rect.height());
    // QRect::center() rounds down for even sizes, which the added 1 makes up for: in a slot from 0
    // to 59 the centre is 29, and a 48 pixel picture starts at 29 - 24 + 1 = 6, leaving 6 pixels
    // on each side.
    result.picture = QRect(QPoint(slot.center().x() - pictureSize.width() / 2 + 1,
                                  slot.center().y() - pictureSize.height() / 2 + 1),
                           pictureSize);

    int right = rect.right();
    if (!roleData(index, m_roles.symbol).toString().isEmpty()) {
        result.symbol = QRect(right - 16, rect.center().y() - 8, 16, 16);
        // 16 pixels for the symbol and 8 between it and the text.
        right -= 24;
    }

    const int left = slot.right() + 12;
    const QFontMetrics titleMetrics(option.font);
    result.small = option.font;
    result.small.setPointSizeF(option.font.pointSizeF() * 0.85);
    const QFontMetrics smallMetrics(result.small);
    const QString status = roleData(index, m_roles.status).toString();
    // A missing role reads as 0, which is raised to one line.
    int statusLines = qMax(1, roleData(index, m_roles.statusLines).toInt());
    // A failure is what a person reads in a red row: it takes the title's second line when it
    // needs it, rather than being cut.
    int titleLimit = m_titleLines;
    if (m_titleLines > 1 && roleData(index, m_roles.failed).toBool()) {
        const int failureLines = int(titleLines(status, result.small, right - left, m_titleLines).size());
        if (failureLines > 1) {
            statusLines = qMax(statusLines, failureLines);
            // The lines a failure takes come off the title, so together they stay within
            // m_titleLines + 1. With three title lines, a failure of two leaves the title two, and
            // one of three leaves it one.
            titleLimit = qMax(1, m_titleLines + 1 - failureLines);
        }
    }
    result.titleLines = titleLimit == 1 ? QStringList{titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                                                Qt::ElideRight, right - left)}
                                        : titleLines(index.data(Qt::DisplayRole).toString(), option.font,
                                                     right - left, titleLimit);

    // The badge and the mark keep their room; the status text gives way to them.
    const int iconSide = smallMetrics.height() - 2;
    const QString badge = roleData(index, m_roles.badge).toString();
    const bool badgeSymbol = !badge.isEmpty() && !roleData(index, m_roles.badgeSymbol).toString().isEmpty();
    const bool mark = !roleData(index, m_roles.mark).toString().isEmpty();
    int reserved = 0;
    if (!badge.isEmpty()) {
        // With icons of 12 pixels and a badge text of 30, the badge reserves 8 + 14 + 30 = 52, and
        // a mark brings the total to 72.
        reserved += 8 + (badgeSymbol ? iconSide + 2 : 0) + smallMetrics.horizontalAdvance(badge);
    }
    if (mark) {
        reserved += 8 + iconSide;
    }
    const int statusWidth = qMax(0, right - left - reserved);
    // Each wrapped line uses the reduced width, because the badge and the mark follow whichever
    // one turns out to be last.
    result.statusLines = statusLines == 1
                             ? QStringList{smallMetrics.elidedText(status, Qt::ElideRight, statusWidth)}
                             : titleLines(status, result.small, statusWidth, statusLines);
    // The height and the badge position below are worked out from the last status line, so there
    // must be at least one, even if empty.
    if (result.statusLines.isEmpty()) {
        result.statusLines.append(QString());
    }

    const int titleHeight = titleMetrics.lineSpacing() * int(qMax<qsizetype>(1, result.titleLines.size()));
    const int statusHeight = smallMetrics.height() + smallMetrics.lineSpacing() * int(result.statusLines.size() - 1);
    const int textHeight = titleHeight + 3 + statusHeight;
    const int top = rect.center().y() - textHeight / 2;
    result.title = QRect(left, top, right - left, titleHeight);
    // QRect::bottom() is the last row inside the rectangle, so adding 3 leaves two free rows: a
    // title at 10 with height 20 ends at 29, and the status starts at 32.
    result.status = QRect(left, result.title.bottom() + 3, right - left, statusHeight);

    // The badge and the mark follow the last line of the status.
    const QRect lastStatusLine(left, result.status.bottom() + 1 - smallMetrics.height(), right - left,
                               smallMetrics.height());
    // x runs along the last line from the end of its drawn text, past each part placed, so the
    // badge and mark sit right behind a short status instead of at the far edge.
    int x = left + smallMetrics.horizontalAdvance(result.statusLines.last());
    const int iconTop = lastStatusLine.center().y() - iconSide / 2;
    if (!badge.isEmpty()) {
        x += 8;
        if (badgeSymbol) {
            result.badgeSymbol = QRect(x, iconTop, iconSide, iconSide);
            x += iconSide + 2;
        }
        result.badge = QRect(x, lastStatusLine.top(), smallMetrics.horizontalAdvance(badge), lastStatusLine.height());
        x = result.badge.right() + 1;
    }
    if (mark) {
        result.mark = QRect(x + 8, iconTop, iconSide, iconSide);
    }
    return result;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style option carries the whole view's rect, scroll bar included: a width taken from it
    // would make rows wider than the viewport and push their trailing symbols out of sight.
    QStyleOptionViewItem sized(option);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The real width matters here, since it decides how many lines the texts wrap to; the text
    // heights do not depend on the rectangle's height.
    sized.rect = QRect(0, 0, view ? view->viewport()->width() : option.rect.width(), m_rowHeight);
    const Layout parts = layout(sized, index);
    const int needed = parts.title.height() + 3 + parts.status.height() + 12;
    // The width is only the fixed parts, 24 for the trailing symbol and 16 for the side margins
    // among them. The height grows only when the text needs it: a 40 pixel title and a 16 pixel
    // status need 40 + 3 + 16 + 12 = 71, so a 60 pixel row becomes 71.
    return {m_slotWidth + 12 + 24 + 16, qMax(m_rowHeight, needed)};
}

// Lays the row out afresh from the view's current font, geometry and data instead of reading back
// what paint() recorded, so it also works for a row not painted yet.
RowDelegate::DrawnText RowDelegate::drawnText(const QAbstractItemView& view, const QModelIndex& index) const
{
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.font = view.font();
    option.widget = &view;
    option.rect = view.visualRect(index);
    const Layout parts = layout(option, index);
    return {option.rect, parts.titleLines, parts.title, parts.statusLines, parts.status, parts.badge, parts.mark};
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // With text and icon removed, the style draws just the row's background, selection and focus;
    // the contents are painted below.
    opt.text.clear();
    opt.icon = QIcon();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    // Uses the option as passed in, not the copy filled by initStyleOption(), which may carry a
    // font from the model. sizeHint() and helpEvent() measure from the passed option too.
    const Layout parts = layout(option, index);
    // A redacted title is left out of the record, as a bar is drawn in place of its text.
    QStringList drawn = roleData(index, m_roles.redacted).toBool() ? QStringList() : parts.titleLines;
    drawn += parts.statusLines;
    m_drawn.insert(index.row(), drawn);
    painter->save();
    if (roleData(index, m_roles.faded).toBool()) {
        painter->setOpacity(0.55);
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QIcon::Mode iconMode = selected ? QIcon::Selected : QIcon::Normal;
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    // Taken from the row's own text colour, so the dimmed status stays readable on the selection
    // highlight.
    QColor secondary = option.palette.color(textRole);
    secondary.setAlphaF(0.6);

    // Picture slot.
    const QRect& picture = parts.picture;
    const QString path = roleData(index, m_roles.artworkPath).toString();
    const bool faded = roleData(index, m_roles.faded).toBool();
    // Pictures are decoded off the main thread at row size; a row whose picture is not there yet
    // shows its placeholder and is drawn again once it is.
    std::optional<QPixmap> decoded =
        path.isEmpty() ? std::optional<QPixmap>(QPixmap())
                       : PictureCache::shared().picture(path, picture.size(), PictureCache::Fit::filling);
    // No value means the decoding is still running; a null pixmap means there is no picture to
    // wait for, as with an empty path. Only the first puts the view on the waiting list, and only
    // once however many of its rows lack a picture.
    if (!decoded) {
        auto* view = const_cast<QAbstractItemView*>(qobject_cast<const QAbstractItemView*>(opt.widget));
        if (view && !m_waitingViews.contains(view)) {
            m_waitingViews.append(view);
        }
    }
    QPixmap pixmap = decoded.value_or(QPixmap());
    if (faded && !pixmap.isNull()) {
        pixmap = greyed(pixmap);
    }
    QPainterPath rounded;
    rounded.addRoundedRect(picture, 4, 4);
    painter->setRenderHint(QPainter::Antialiasing);
    if (!pixmap.isNull()) {
        painter->setClipPath(rounded);
        painter->drawPixmap(picture, pixmap);
        // The clip has to go before the symbol and texts are drawn, as they lie outside the
        // picture.
        painter->setClipping(false);
    } else {
        QColor fill = option.palette.color(QPalette::Text);
        fill.setAlphaF(0.08);
        painter->fillPath(rounded, fill);
        const QString placeholder = roleData(index, m_roles.placeholder).toString();
        const QIcon icon = Platform::symbolIcon(placeholder);
        if (roleData(index, m_roles.busy).toBool()) {
            // At most 20 pixels, and 4 clear of the edge on each side in small slots: a 24 pixel
            // picture gets a spinner of 16.
            const int side = qMin(20, qMin(picture.width(), picture.height()) - 8);
            SpinnerTicker::paintSpinner(*painter, QRect(picture.center() - QPoint(side / 2 - 1, side / 2 - 1),
                                                        QSize(side, side)),
                                        secondary);
        } else if (!icon.isNull()) {
            const int side = qMin(picture.width(), picture.height()) / 2;
            icon.paint(painter, QRect(picture.center() - QPoint(side / 2, side / 2), QSize(side, side)));
        }
    }

    // Trailing symbol.
    if (!parts.symbol.isEmpty()) {
        Platform::symbolIcon(roleData(index, m_roles.symbol).toString())
            .paint(painter, parts.symbol, Qt::AlignCenter, iconMode);
    }

    // Title and status line.
    const QFontMetrics titleMetrics(option.font);
    const QString title = index.data(Qt::DisplayRole).toString();
    if (roleData(index, m_roles.redacted).toBool()) {
        QColor bar = option.palette.color(QPalette::Text);
        bar.setAlphaF(0.15);
        painter->setPen(Qt::NoPen);
        painter->setBrush(bar);
        // As wide as the title would be on one line, up to the column's width, so the bar hints at
        // its length without showing it.
        painter->drawRoundedRect(QRect(parts.title.left(), parts.title.top() + 3,
                                       qMin(titleMetrics.horizontalAdvance(title), parts.title.width()),
                                       titleMetrics.height() - 6),
                                 3, 3);
    } else {
        painter->setPen(option.palette.color(textRole));
        painter->setFont(option.font);
        drawLines(painter, parts.title, option.font, parts.titleLines, title,
                  roleData(index, m_roles.titleEmphasis).toList());
    }
    // Negative means no progress. Once a progress role is set, a row without a value reads as 0
    // and shows an empty bar, so the model has to return a negative number for rows that should
    // show their status.
    const double progress = m_roles.progress < 0 ? -1 : index.data(m_roles.progress).toDouble();
    if (progress >= 0) {
        QStyleOptionProgressBar bar;
        bar.rect = QRect(parts.status.left(), parts.status.center().y() - 3, qMin(200, parts.status.width()), 6);
        bar.minimum = 0;
        bar.maximum = 1000;
        // The bar takes whole numbers, so a fraction is spread over 1000 steps: 0.375 becomes 375.
        bar.progress = int(progress * 1000);
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.palette = option.palette;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, opt.widget);
    } else {
        painter->setFont(parts.small);
        painter->setPen(roleData(index, m_roles.failed).toBool() ? QColor(Qt::red) : secondary);
        drawLines(painter, parts.status, parts.small, parts.statusLines, roleData(index, m_roles.status).toString(),
                  roleData(index, m_roles.statusEmphasis).toList());
        const QColor orange(255, 140, 0);
        if (!parts.badgeSymbol.isEmpty()) {
            // Tinted at the device's pixel ratio, so the symbol stays sharp on high-density
            // screens.
            painter->drawPixmap(parts.badgeSymbol,
                                Platform::tintedSymbol(roleData(index, m_roles.badgeSymbol).toString(), parts.badgeSymbol.size(),
                                             orange, painter->device()->devicePixelRatioF()));
        }
        if (!parts.badge.isEmpty()) {
            painter->setPen(orange);
            painter->drawText(parts.badge, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              roleData(index, m_roles.badge).toString());
        }
        if (!parts.mark.isEmpty()) {
            Platform::symbolIcon(roleData(index, m_roles.mark).toString())
                .paint(painter, parts.mark, Qt::AlignCenter, iconMode);
        }
    }
    // Undoes the fading, font, pen and brush set since the save, which would otherwise carry over
    // into the next row painted.
    painter->restore();
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index)
{
    if (event && event->type() == QEvent::ToolTip && index.isValid()) {
        const QString help = roleData(index, m_roles.markHelp).toString();
        const QRect mark = layout(option, index).mark;
        // The sensitive area is 2 pixels larger than the mark on each side, as the icon is small
        // and easily missed. Elsewhere on the row the base class handles the tooltip.
        if (!help.isEmpty() && !mark.isEmpty() && mark.adjusted(-2, -2, 2, 2).contains(event->pos())) {
            // The rect is in the viewport's coordinates, as the event's position is.
            QToolTip::showText(event->globalPos(), help, view->viewport(), mark);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace Wavelore
