/*
 * Shows a long plain text by laying out just the pieces a paint or a mouse position needs, and
 * lets the reader select and copy from it. Setting a text cuts it into contiguous pieces, the
 * beginning at once and a longer rest on the pool, whose result comes back through the event loop
 * and is appended. Heights start as estimates and are replaced as pieces are laid out; the running
 * tops built from them turn a vertical position into a piece and back. Whatever changes a height
 * has to clear those tops, and a change of text, font, spacing or width drops the layouts too.
 * Selection ends are offsets into the whole text, so they do not depend on how it is cut or
 * wrapped.
 */
#include "Wavelore/Views/Shared/LongTextLabel.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Ports/Clipboard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Wavelore {

namespace {

// A piece is laid out at once when it comes on screen: a few milliseconds at most.
constexpr qsizetype kPieceLength = 8192;
// A text this short is laid out whole, so its height is exact before it is first drawn.
constexpr qsizetype kWholeLayoutLength = 4 * kPieceLength;
// The characters an average advance is measured on.
constexpr qsizetype kSampleLength = 2000;
// The pieces cut at once when a text is set: more than a screen shows, and every ordinary
// description whole. Cutting reads every character, so a longer text's rest is cut on the pool.
constexpr size_t kPiecesCutAtOnce = 16;

// What a piece shows: its own line breaks as line separators, the one ending it dropped (the next
// piece starts on a line of its own anyway).
QString pieceText(const QString& text, qsizetype start, qsizetype length)
{
    QString shown = text.mid(start, length);
    if (shown.endsWith(QLatin1Char('\n'))) {
        shown.chop(1);
    }
    // One character replaces one character, so an index in the laid out piece is also an offset
    // from the piece's start in the full text. The selection drawing and the mouse positions rely
    // on that.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

// Lays out the text at that width; returns the height it takes.
int layOut(QTextLayout& layout, int width, int spacing, int minimum)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Keeps the shaped glyphs after endLayout, since the same layout is drawn again on later
    // paints.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    int y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // The spacing follows the last line too, so the gap between two pieces equals the gap
        // between two lines within one.
        y += int(std::ceil(line.height())) + spacing;
    }
    layout.endLayout();
    return std::max(y, minimum);
}

// To a screen reader the label is what a label is: static text, named by its text.
class LongTextAccessible : public QAccessibleWidget {
public:
    explicit LongTextAccessible(LongTextLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        // A name set on the widget explicitly wins; the text stands in only when there is none.
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) {
            text = static_cast<const LongTextLabel*>(widget())->text();
        }
        return text;
    }
};

QAccessibleInterface* longTextAccessible(const QString&, QObject* object)
{
    auto* label = qobject_cast<LongTextLabel*>(object);
    // Null for an object of another class leaves it to Qt's other accessibility factories.
    return label ? new LongTextAccessible(label) : nullptr;
}

} // namespace

LongTextLabel::LongTextLabel(Platform::Clipboard* clipboard, QWidget* parent) : QWidget(parent), m_clipboard(clipboard)
{
    // The static initialiser runs once per process, so the factory is installed with the first
    // label and not again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(longTextAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    // Without focus the label would get no key events, and so no copy or select-all by keyboard.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Defined here because the map of layouts can be destroyed only where QTextLayout is a complete
// type; the header just declares it.
LongTextLabel::~LongTextLabel() = default;

void LongTextLabel::setText(const QString& text)
{
    // The same text again (a view redrawn from unchanged state) costs nothing.
    if (text.constData() == m_text.constData() && text.size() == m_text.size()) {
        return;
    }
    if (text == m_text) {
        return;
    }
    m_text = text;
    // The old selection's offsets mean nothing in the new text and could lie past its end.
    m_anchor = m_cursor = 0;
    cutIntoPieces();
    updateGeometry();
    update();
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

void LongTextLabel::setLineSpacing(int pixels)
{
    if (pixels == m_lineSpacing) {
        return;
    }
    m_lineSpacing = pixels;
    // The spacing is part of every height, so the exact heights kept for other widths go as well.
    relayout();
    updateGeometry();
    update();
}

// Works on its arguments alone, so it can run on any thread. Each piece starts where the one
// before it ended and holds at least one character, so the loop always moves on; stopping at
// `most` leaves the remainder for a later call starting at that end.
std::vector<LongTextLabel::Piece> LongTextLabel::cut(QStringView text, qsizetype from, size_t most)
{
    std::vector<Piece> pieces;
    const qsizetype size = text.size();
    qsizetype start = from;
    while (start < size && pieces.size() < most) {
        qsizetype end = std::min(size, start + kPieceLength);
        if (end < size) {
            const QStringView window = text.mid(start, end - start);
            // The last line break in the window is preferred and stays with this piece. With a
            // break at index 8000 of the window, the piece is 8001 characters long and the next
            // one starts a paragraph.
            if (const qsizetype lineEnd = window.lastIndexOf(QLatin1Char('\n')); lineEnd >= 0) {
                end = start + lineEnd + 1;
            } else if (const qsizetype space = window.lastIndexOf(QLatin1Char(' ')); space > 0) {
                // The space stays at the end of this piece. One at index 0 is not taken, as it
                // would make a piece of a single space.
                end = start + space + 1;
            } else if (text[end - 1].isHighSurrogate()) {
                // Keeps both halves of a surrogate pair in one piece; split, neither half could be
                // drawn as its character.
                --end;
            }
        }
        Piece piece;
        piece.start = start;
        piece.length = end - start;
        const QStringView own = text.mid(start, piece.length);
        // An unfinished last line counts as a paragraph: "a\nb\n" and "a\nb" both hold two.
        piece.paragraphs = int(own.count(QLatin1Char('\n'))) + (own.endsWith(QLatin1Char('\n')) ? 0 : 1);
        piece.paragraphs = std::max(piece.paragraphs, 1);
        pieces.push_back(piece);
        start = end;
    }
    return pieces;
}

void LongTextLabel::cutIntoPieces()
{
    // Raised before anything else, so a cut still running for the previous text no longer matches
    // when it returns.
    ++m_textGeneration;
    m_pieces = cut(m_text, 0, kPiecesCutAtOnce);
    const qsizetype cutEnd = m_pieces.empty() ? 0 : m_pieces.back().start + m_pieces.back().length;
    m_uncut = m_text.size() - cutEnd;
    m_uncutParagraphs = 0;
    if (m_uncut > 0) {
        // Meanwhile the rest counts with as many paragraphs for its length as the beginning holds.
        int paragraphs = 0;
        for (const Piece& piece : m_pieces) {
            paragraphs += piece.paragraphs;
        }
        // If 131072 characters were cut and hold 400 paragraphs, 262144 uncut ones count as 800.
        // The division is sound because some text left uncut implies that pieces were cut before
        // it.
        m_uncutParagraphs = std::max(1, int(double(paragraphs) * double(m_uncut) / double(cutEnd)));
        cutTheRestOnThePool();
    }
    // Reset before relayout, which may lay out a short text at once and count its pieces.
    m_piecesLaidOut = 0;
    measureAverageAdvance();
    relayout();
}

void LongTextLabel::cutTheRestOnThePool()
{
    const quint64 generation = m_textGeneration;
    // The pool continues exactly where the last piece ends, and its offsets count from the start
    // of the whole text, so they can be appended unchanged.
    const qsizetype from = m_text.size() - m_uncut;
    ++m_cutsRunning;
    QPointer<LongTextLabel> self(this);
    // The task holds its own QString, so the characters stay valid on the pool even if the label
    // takes another text or is destroyed meanwhile.
    Platform::startDetached(
        [self, generation, text = m_text, from]() -> QCoro::Task<> {
            // Shared, so that the queued call can hold the pieces without copying them and still
            // move them out.
            auto rest = std::make_shared<std::vector<Piece>>(
                co_await Platform::runInBackground([text, from] { return cut(text, from, size_t(-1)); }));
            if (!self) {
                co_return;
            }
            // A pool done before the wait for it began goes on right here, inside setText; the
            // rest is taken on a later turn of the event loop either way, so whoever sets a text
            // finds its beginning alone, as the window first shows it.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, rest] {
                    // Counted down for an outdated cut as well; otherwise isCutting would stay
                    // true after a text was replaced.
                    --self->m_cutsRunning;
                    // Another text set meanwhile is shown instead, with its own pieces.
                    if (self->m_textGeneration == generation) {
                        self->takeTheRest(std::move(*rest));
                    }
                },
                Qt::QueuedConnection);
        },
        QStringLiteral("text layout"), QStringLiteral("a long text"));
}

void LongTextLabel::takeTheRest(std::vector<Piece> rest)
{
    // The pieces already shown stay as they are, laid out or not: the rest follows them.
    m_pieces.insert(m_pieces.end(), rest.begin(), rest.end());
    m_uncut = 0;
    m_uncutParagraphs = 0;
    // There are more pieces now, and the kept estimate was made with a guessed paragraph count for
    // the rest.
    m_tops.clear();
    m_estimateWidth = -1;
    m_exactHeights.clear();
    layOutAShortTextWhole();
    updateGeometry();
    update();
}

void LongTextLabel::measureAverageAdvance()
{
    // What an average character takes, measured on the text's own beginning.
    const QString sample = m_text.left(kSampleLength).simplified();
    const QFontMetricsF metrics(font());
    // Simplifying first keeps indents and line breaks from distorting the average. The floor of
    // one pixel keeps the later division by this value from blowing up on text that has no width.
    m_averageAdvance = sample.isEmpty() ? metrics.averageCharWidth()
                                        : std::max(1.0, metrics.horizontalAdvance(sample) / double(sample.size()));
}

void LongTextLabel::relayout()
{
    // For changes that alter heights at every width: another text, font or line spacing.
    m_exactHeights.clear();
    relayoutAtNewWidth();
}

void LongTextLabel::relayoutAtNewWidth()
{
    m_layouts.clear();
    for (Piece& piece : m_pieces) {
        // Puts the piece back to its estimate until it is laid out at the current width.
        piece.height = -1;
    }
    m_tops.clear();
    m_estimateWidth = -1;
    layOutAShortTextWhole();
}

bool LongTextLabel::isShortAndCutWhole() const { return m_text.size() <= kWholeLayoutLength && m_uncut == 0; }

void LongTextLabel::layOutAShortTextWhole()
{
    // A short text is laid out whole, so its height is exact before it is first drawn.
    if (m_width > 0 && isShortAndCutWhole()) {
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            layoutOf(i);
        }
    }
}

int LongTextLabel::lineStep() const
{
    const QFontMetrics metrics(font());
    // Leading is left out because QTextLine's height leaves it out by default, so estimated and
    // real lines agree.
    return metrics.ascent() + metrics.descent() + m_lineSpacing;
}

int LongTextLabel::estimatedHeight(const Piece& piece, int width) const
{
    // At a width of 700 and an average of 7.0, a line holds 100 characters. A piece of 8192
    // characters in 10 paragraphs then takes 81.92 + 5 lines, rounded up to 87, times the line
    // step. It never counts fewer lines than paragraphs.
    const double perLine = std::max(1.0, double(width) / m_averageAdvance);
    // Each paragraph's last line is on average half full.
    const double lines = double(piece.length) / perLine + 0.5 * piece.paragraphs;
    return std::max(piece.paragraphs, int(std::ceil(lines))) * lineStep();
}

int LongTextLabel::uncutHeight(int width) const
{
    if (m_uncut == 0) {
        return 0;
    }
    // The whole uncut rest is estimated as if it were one big piece.
    Piece rest;
    rest.length = m_uncut;
    rest.paragraphs = m_uncutParagraphs;
    return estimatedHeight(rest, width);
}

int LongTextLabel::pieceHeight(size_t index) const
{
    const Piece& piece = m_pieces[index];
    return piece.height >= 0 ? piece.height : estimatedHeight(piece, m_width);
}

int LongTextLabel::top(size_t index) const
{
    // Rebuilt on demand: a cleared vector never has this size. Heights of 100 and 40 give 0, 100,
    // 140, so the entry after the last piece is the height of all of them together.
    if (m_tops.size() != m_pieces.size() + 1) {
        m_tops.assign(m_pieces.size() + 1, 0);
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            m_tops[i + 1] = m_tops[i] + pieceHeight(i);
        }
    }
    return m_tops[index];
}

size_t LongTextLabel::pieceAt(int y) const
{
    if (m_pieces.empty()) {
        return 0;
    }
    // Called only to bring m_tops up to date before it is searched.
    top(0);
    // The closing total is left out of the search, so a position below the end finds the last
    // piece. With tops 0, 100, 140, a y of 99 gives piece 0, while 100 and 500 give piece 1; a
    // negative y gives piece 0.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    return after == m_tops.begin() ? 0 : size_t(after - m_tops.begin() - 1);
}

QTextLayout& LongTextLabel::layoutOf(size_t index)
{
    // The returned layout lives until it is erased by keepOnlyLayoutsAround or a relayout; adding
    // other entries does not move it, since the map holds pointers.
    std::unique_ptr<QTextLayout>& layout = m_layouts[index];
    if (!layout) {
        Piece& piece = m_pieces[index];
        // Passing the widget as paint device makes the layout measure the font at the widget's own
        // resolution.
        layout = std::make_unique<QTextLayout>(pieceText(m_text, piece.start, piece.length), font(), this);
        const int height = layOut(*layout, m_width, m_lineSpacing, lineStep());
        ++m_piecesLaidOut;
        // A layout dropped off screen and made again at the same width has the same height, so the
        // tops stay valid and scrolling back does not rebuild them.
        if (height != piece.height) {
            piece.height = height;
            m_tops.clear();
        }
    }
    return *layout;
}

void LongTextLabel::keepOnlyLayoutsAround(size_t first, size_t last)
{
    // The pieces just off screen stay laid out for the next small scroll.
    constexpr size_t kMargin = 4;
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        // Written with additions because the indices are unsigned: `first - kMargin` would wrap
        // near the start. With 10 to 12 on screen, pieces 6 to 16 stay. A piece whose layout goes
        // keeps its measured height.
        if (it->first + kMargin < first || it->first > last + kMargin) {
            it = m_layouts.erase(it);
        } else {
            ++it;
        }
    }
}

int LongTextLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    const int vertical = margins.top() + margins.bottom();
    if (m_pieces.empty()) {
        return vertical;
    }
    // At the current width the measured heights are used where they exist, so the answer grows
    // more exact as the text is scrolled.
    if (inner == m_width) {
        return top(m_pieces.size()) + uncutHeight(inner) + vertical;
    }
    if (isShortAndCutWhole()) {
        // A short text's height is exact at every width, as a label's is.
        const auto known = std::find_if(m_exactHeights.begin(), m_exactHeights.end(),
                                        [inner](const std::pair<int, int>& entry) { return entry.first == inner; });
        if (known != m_exactHeights.end()) {
            return known->second + vertical;
        }
        int height = 0;
        for (const Piece& piece : m_pieces) {
            // A temporary layout: those in m_layouts belong to the current width and must not be
            // replaced by a mere question about another.
            QTextLayout layout(pieceText(m_text, piece.start, piece.length), font());
            height += layOut(layout, inner, m_lineSpacing, lineStep());
        }
        constexpr size_t kWidthsKept = 4;
        if (m_exactHeights.size() == kWidthsKept) {
            // The oldest answer makes room for the new one.
            m_exactHeights.erase(m_exactHeights.begin());
        }
        m_exactHeights.emplace_back(inner, height);
        return height + vertical;
    }
    // One width's estimate is kept, so repeated questions do not walk all the pieces of a long
    // text again.
    if (inner != m_estimateWidth) {
        m_estimateWidth = inner;
        m_estimate = 0;
        for (const Piece& piece : m_pieces) {
            m_estimate += estimatedHeight(piece, inner);
        }
        m_estimate += uncutHeight(inner);
    }
    return m_estimate + vertical;
}

QSize LongTextLabel::sizeHint() const
{
    // A comfortable line; the layout gives the column's width anyway.
    const int width = QFontMetrics(font()).averageCharWidth() * 60;
    return {width, heightForWidth(width)};
}

QSize LongTextLabel::minimumSizeHint() const
{
    // A width of 0 lets a layout make the column as narrow as it likes, since the text wraps
    // anywhere if it must.
    return {0, m_pieces.empty() ? 0 : lineStep()};
}

void LongTextLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int width = std::max(1, contentsRect().width());
    // A change of height alone wraps nothing differently, so the layouts are kept.
    if (width != m_width) {
        m_width = width;
        relayoutAtNewWidth();
    }
}

void LongTextLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The average belongs to the old font and feeds every estimate made from here on.
        measureAverageAdvance();
        relayout();
        updateGeometry();
    }
}

void LongTextLabel::paintEvent(QPaintEvent* event)
{
    if (m_pieces.empty() || m_width <= 0) {
        return;
    }
    const QPoint origin = contentsRect().topLeft();
    const QRect area = event->rect().translated(-origin);
    // Taken before any piece is laid out, to tell at the end whether real heights replaced
    // estimates that differed.
    const int heightBefore = top(m_pieces.size());
    const size_t first = pieceAt(area.top());
    size_t last = first;
    // Laying a piece out settles its height, and so where the next one starts.
    for (size_t i = first; i < m_pieces.size() && top(i) <= area.bottom(); ++i) {
        layoutOf(i);
        last = i;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const qsizetype selectionStart = std::min(m_anchor, m_cursor);
    const qsizetype selectionEnd = std::max(m_anchor, m_cursor);
    for (size_t i = first; i <= last; ++i) {
        const Piece& piece = m_pieces[i];
        QList<QTextLayout::FormatRange> selections;
        // The selection is cut to this piece and made relative to it. A selection from 8000 to
        // 8300 over a piece starting at 8192 gives a range starting at 0 with length 108.
        const qsizetype from = std::max(selectionStart, piece.start);
        const qsizetype to = std::min(selectionEnd, piece.start + piece.length);
        if (from < to) {
            QTextLayout::FormatRange range;
            range.start = int(from - piece.start);
            range.length = int(to - from);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selections.append(range);
        }
        layoutOf(i).draw(&painter, QPointF(origin.x(), origin.y() + top(i)), selections);
    }
    // Done after drawing, so no layout still needed by this paint is dropped.
    keepOnlyLayoutsAround(first, last);
    if (top(m_pieces.size()) != heightBefore) {
        // Asked for only when the total changed; doing so on every paint would make the parent lay
        // itself out over and over.
        updateGeometry();
    }
}

qsizetype LongTextLabel::positionAt(const QPoint& point)
{
    if (m_pieces.empty() || m_width <= 0) {
        return 0;
    }
    const QPoint local = point - contentsRect().topLeft();
    const size_t index = pieceAt(local.y());
    // Laying this piece out can move the pieces after it but not its own top, so the index found
    // above still holds.
    QTextLayout& layout = layoutOf(index);
    const Piece& piece = m_pieces[index];
    const int y = local.y() - top(index);
    if (layout.lineCount() == 0) {
        return piece.start;
    }
    // The last line is the default, which serves a point below the text.
    QTextLine line = layout.lineAt(layout.lineCount() - 1);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine candidate = layout.lineAt(i);
        // The spacing under a line counts as part of that line, so a click in the gap lands on the
        // line above it.
        if (y < candidate.y() + candidate.height() + m_lineSpacing) {
            line = candidate;
            break;
        }
    }
    if (y < 0) {
        line = layout.lineAt(0);
    }
    // The offset falls between the two characters nearest to the point, on the line found.
    return piece.start + line.xToCursor(local.x());
}

QString LongTextLabel::selectedText() const
{
    const qsizetype from = std::min(m_anchor, m_cursor);
    const qsizetype to = std::max(m_anchor, m_cursor);
    // Read from the original text, so copied text has its real line breaks and not the separators
    // used for drawing.
    return m_text.mid(from, to - from);
}

void LongTextLabel::selectAll()
{
    m_anchor = 0;
    m_cursor = m_text.size();
    update();
}

void LongTextLabel::copySelection() const
{
    // An empty selection leaves the clipboard's present content alone.
    if (m_clipboard && m_anchor != m_cursor) {
        m_clipboard->setText(selectedText());
    }
}

void LongTextLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const qsizetype position = positionAt(event->position().toPoint());
    // With Shift held the anchor stays, so the click extends the selection: an anchor at 10 and a
    // Shift-click at 50 select 10 to 50.
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        m_anchor = position;
    }
    m_cursor = position;
    update();
}

void LongTextLabel::mouseMoveEvent(QMouseEvent* event)
{
    // A move event carries no single button, so the buttons held down are asked for instead.
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Only the cursor moves; it may pass before the anchor, which is why readers of the selection
    // take the smaller and larger of the two.
    m_cursor = positionAt(event->position().toPoint());
    update();
}

void LongTextLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_text.isEmpty()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The word under the pointer, found within its own piece.
    const qsizetype position = positionAt(event->position().toPoint());
    const size_t index = pieceAt(event->position().toPoint().y() - contentsRect().top());
    const Piece& piece = m_pieces[index];
    const QString own = m_text.mid(piece.start, piece.length);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, own);
    words.setPosition(position - piece.start);
    // In "hello world", position 8 steps back to 6. Position 6 already starts a word and is kept,
    // as stepping back from it would reach 5.
    const qsizetype start = words.isAtBoundary() && words.boundaryReasons() & QTextBoundaryFinder::StartOfItem
                                ? words.position()
                                : words.toPreviousBoundary();
    // Set again because the search for the start may have moved the finder.
    words.setPosition(position - piece.start);
    const qsizetype end = words.toNextBoundary();
    // The finder gives -1 when there is no further boundary; the selection then stays as it was.
    if (start >= 0 && end > start) {
        m_anchor = piece.start + start;
        m_cursor = piece.start + end;
        update();
    }
}

void LongTextLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Other keys go to the base class, which lets them pass on to the parent.
    QWidget::keyPressEvent(event);
}

void LongTextLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"), this, &LongTextLabel::copySelection);
    copy->setShortcut(QKeySequence::Copy);
    // The same condition copySelection checks, so the entry is never enabled when it would do
    // nothing.
    copy->setEnabled(m_clipboard && m_anchor != m_cursor);
    QAction* all = menu.addAction(tr("Select All"), this, &LongTextLabel::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_text.isEmpty());
    menu.exec(event->globalPos());
}

} // namespace Wavelore
