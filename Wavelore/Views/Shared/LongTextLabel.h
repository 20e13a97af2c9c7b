#pragma once

#include <QWidget>

#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;

namespace Platform {
class Clipboard;
}

namespace Wavelore {

// A plain text of any length that wraps at the widget's width, can be selected and copied, and
// reads to a screen reader as a label does, for texts that come from outside: an episode's description may run to
// megabytes. Only the part on screen is laid out. The text is cut into pieces at line breaks (a paragraph longer than a
// piece at a space); a piece not yet shown counts with a height estimated from its length until it is, so setting,
// resizing and scrolling cost what the visible part costs. The pieces of a text's beginning are cut at once and
// shown; those of a longer text's rest are cut on the thread pool and shown once they are back.
class LongTextLabel : public QWidget {
    Q_OBJECT
public:
    // Copies go to `clipboard`; nothing is copied without one.
    explicit LongTextLabel(Platform::Clipboard* clipboard, QWidget* parent = nullptr);
    ~LongTextLabel() override;

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // Extra room between two lines, in pixels.
    void setLineSpacing(int pixels);

    QString selectedText() const;
    void selectAll();
    void copySelection() const;

    // How many pieces the text is cut into, and how many were laid out since it was set.
    int pieceCount() const { return int(m_pieces.size()); }
    int piecesLaidOut() const { return m_piecesLaidOut; }
    // False while the rest of the text is still being cut on the thread pool.
    bool isCutWhole() const { return m_uncut == 0; }
    // True while any cut handed to the pool has not come back, the text's own or that of a text
    // set before it (whose pieces are then dropped).
    bool isCutting() const { return m_cutsRunning > 0; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Piece {
        qsizetype start = 0;
        qsizetype length = 0; // a line break ending the piece included
        int paragraphs = 1;
        int height = -1; // laid out at the current width; -1 while only estimated
    };

    // Cuts the text from `from` on into pieces, at most `most` of them.
    static std::vector<Piece> cut(QStringView text, qsizetype from, size_t most);
    void cutIntoPieces();
    void cutTheRestOnThePool();
    void takeTheRest(std::vector<Piece> rest);
    void measureAverageAdvance();
    // Forgets every piece's layout and height; a short text is laid out again at once.
    void relayout();
    // The same after a change of width only: a short text's exact heights at other widths still hold.
    void relayoutAtNewWidth();
    int lineStep() const;
    int estimatedHeight(const Piece& piece, int width) const;
    // What the part still being cut is taken to need meanwhile.
    int uncutHeight(int width) const;
    bool isShortAndCutWhole() const;
    void layOutAShortTextWhole();
    int pieceHeight(size_t index) const;
    int top(size_t index) const;
    // The piece at `y` (in the text's own coordinates), the last one below the end.
    size_t pieceAt(int y) const;
    QTextLayout& layoutOf(size_t index);
    qsizetype positionAt(const QPoint& point);
    void keepOnlyLayoutsAround(size_t first, size_t last);

    Platform::Clipboard* m_clipboard;
    QString m_text;
    std::vector<Piece> m_pieces;
    // The characters after the last piece that are still being cut, and the paragraphs they
    // are taken to hold meanwhile.
    qsizetype m_uncut = 0;
    int m_uncutParagraphs = 0;
    // Counts the texts set, so that the pieces of an earlier one are known when they come back.
    quint64 m_textGeneration = 0;
    int m_cutsRunning = 0;
    int m_lineSpacing = 0;
    double m_averageAdvance = 7.0;
    // The width the pieces' heights were laid out for.
    int m_width = -1;
    mutable std::vector<int> m_tops; // m_tops[i]: where piece i starts; empty while out of date
    mutable int m_estimateWidth = -1;
    mutable int m_estimate = 0;
    // A short text's exact height at the last few widths asked for: while a window is laid out, its
    // layout asks at a few widths by turns, and each answer lays the whole text out.
    mutable std::vector<std::pair<int, int>> m_exactHeights; // (width, height), the newest last
    std::unordered_map<size_t, std::unique_ptr<QTextLayout>> m_layouts;
    int m_piecesLaidOut = 0;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
};

} // namespace Wavelore
