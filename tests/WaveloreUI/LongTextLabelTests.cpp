#include "Wavelore/Views/Shared/LongTextLabel.h"

#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// Paragraphs of notes up to about that many characters, each line numbered, the last one "The end."
QString paragraphs(qsizetype characters)
{
    QString text;
    for (int i = 0; text.size() < characters; ++i) {
        text += QStringLiteral("Paragraph %1 of the notes, long enough to wrap over two lines of a narrow column.\n")
                    .arg(i);
    }
    return text + QStringLiteral("The end.");
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// Drags the mouse over the label from one point to another with the left button held.
void drag(QWidget& label, QPoint from, QPoint to)
{
    QTest::mousePress(&label, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), label.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&label, &move);
    QTest::mouseRelease(&label, Qt::LeftButton, {}, to);
}

struct Shown {
    TestSupport::FakeClipboard clipboard;
    QScrollArea area;
    LongTextLabel* label = new LongTextLabel(&clipboard);

    explicit Shown(const QString& text)
    {
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setWidget(label);
        area.resize(400, 300);
        label->setText(text);
        area.show();
        settle();
        area.grab();
    }

    // Waits until every cut handed to the pool has come back, and draws what shows then.
    void untilCut()
    {
        ASSERT_TRUE(TestSupport::spinUntil([this] { return !label->isCutting(); }));
        settle();
        area.grab();
    }
};

} // namespace

// Many paragraphs: cut at their line breaks, laid out only where the column shows them, and
// read back whole, line breaks and all, whether all of it or a stretch dragged over is copied.
TEST(LongTextLabel, ShowsAndCopiesParagraphsLayingOutOnlyWhatIsOnScreen)
{
    QString text;
    for (int i = 0; i < 4000; ++i) {
        text += QStringLiteral("Paragraph %1 of the notes, long enough to wrap over two lines of a narrow column.\n")
                    .arg(i);
    }
    Shown shown(text);
    ASSERT_NO_FATAL_FAILURE(shown.untilCut());
    LongTextLabel& label = *shown.label;
    ASSERT_GT(label.pieceCount(), 20);
    EXPECT_LE(label.piecesLaidOut(), 2);
    EXPECT_GT(label.height(), 4000 * label.fontMetrics().height()) << "every paragraph has its room";

    shown.area.verticalScrollBar()->setValue(shown.area.verticalScrollBar()->maximum());
    settle();
    shown.area.grab();
    EXPECT_LE(label.piecesLaidOut(), 6);

    label.selectAll();
    label.copySelection();
    EXPECT_EQ(shown.clipboard.text(), text);

    shown.area.verticalScrollBar()->setValue(0);
    settle();
    const int line = label.fontMetrics().height();
    drag(label, QPoint(0, line / 2), QPoint(label.width() - 1, 4 * line + line / 2));
    label.copySelection();
    const QString dragged = shown.clipboard.text().value_or(QString());
    EXPECT_TRUE(text.startsWith(dragged)) << dragged.toStdString();
    EXPECT_TRUE(dragged.startsWith(QStringLiteral("Paragraph 0 of the notes"))) << dragged.toStdString();
    EXPECT_TRUE(dragged.contains(QStringLiteral("\nParagraph 1 "))) << dragged.toStdString();
}

// One paragraph of megabytes that never breaks its line is cut into pieces at spaces, none of
// them long, and only the first is laid out to show its beginning.
TEST(LongTextLabel, AParagraphWithoutLineBreaksIsCutAtSpaces)
{
    QString text;
    while (text.size() < 2 * 1024 * 1024) {
        text += QStringLiteral("turning green wood ");
    }
    Shown shown(text);
    ASSERT_NO_FATAL_FAILURE(shown.untilCut());
    LongTextLabel& label = *shown.label;
    EXPECT_GE(label.pieceCount(), 2 * 1024 * 1024 / 8192);
    EXPECT_LE(label.piecesLaidOut(), 2);
    label.selectAll();
    label.copySelection();
    EXPECT_EQ(shown.clipboard.text(), text);
}

// An ordinary description reads as a label's text does: to a screen reader it is static text
// named by its words, and it takes the height a wrapping label of the same text takes.
TEST(LongTextLabel, AnOrdinaryDescriptionReadsAndSitsAsALabelWould)
{
    const QString text = QStringLiteral("How small, quiet choices in layout and motion make software feel calm.\n\n"
                                        "With examples from three redesigns and the mistakes made along the way.");
    Shown shown(text);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(shown.label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), text);

    QLabel label;
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(true);
    label.setText(text);
    for (const int width : {180, 260, 400}) {
        EXPECT_EQ(shown.label->heightForWidth(width), label.heightForWidth(width)) << width << " px wide";
    }
}

// Cutting a text into pieces reads all of it, so a long text's rest is cut on the thread pool:
// before the event loop turns again, the label shows the text's beginning in a column as tall as
// the whole text, and once the pieces are back the end is there to be seen and selected.
TEST(LongTextLabel, ALongTextShowsItsBeginningAtOnceAndItsRestOnceThePoolHasCutIt)
{
    const QString text = paragraphs(2 * 1024 * 1024);
    Shown shown(QStringLiteral("Loading."));
    LongTextLabel& label = *shown.label;
    label.setText(text);
    // Only the layout is brought up to date here: the pool's answer waits for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    shown.area.grab();
    EXPECT_FALSE(label.isCutWhole());
    EXPECT_LT(label.pieceCount(), 20) << "only the beginning was cut while the window waited";
    EXPECT_GE(label.piecesLaidOut(), 1) << "the beginning is drawn";
    const int lines = int(text.count(QLatin1Char('\n')));
    EXPECT_GT(label.height(), lines * label.fontMetrics().height()) << "the column has room for all of it";
    label.selectAll();
    label.copySelection();
    EXPECT_EQ(shown.clipboard.text(), text) << "all of it can be copied meanwhile";

    ASSERT_NO_FATAL_FAILURE(shown.untilCut());
    EXPECT_TRUE(label.isCutWhole());
    EXPECT_GE(label.pieceCount(), text.size() / 8192);
    EXPECT_GT(label.height(), lines * label.fontMetrics().height());

    // The end, scrolled to, is drawn and reads as the text's last lines.
    shown.area.verticalScrollBar()->setValue(shown.area.verticalScrollBar()->maximum());
    settle();
    shown.area.grab();
    const int line = label.fontMetrics().height();
    const int bottom = label.height() - 1;
    drag(label, QPoint(0, bottom - 3 * line), QPoint(label.width() - 1, bottom));
    label.copySelection();
    const QString dragged = shown.clipboard.text().value_or(QString());
    EXPECT_TRUE(dragged.endsWith(QStringLiteral("The end."))) << dragged.toStdString();
    EXPECT_TRUE(text.endsWith(dragged)) << dragged.toStdString();
}

// A text set while an earlier one's rest is still being cut is shown with its own pieces: the
// earlier pieces, back later, are dropped, whether the new text is short (cut at once) or long.
TEST(LongTextLabel, TheCutOfAnEarlierTextNeverReplacesTheTextSetAfterIt)
{
    const QString earlier = paragraphs(3 * 1024 * 1024);
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"a short text", QStringLiteral("A short one.")},
        {"a long text", paragraphs(512 * 1024)},
    };
    for (const auto& later : cases) {
        SCOPED_TRACE(later.name);
        Shown alone(later.text);
        ASSERT_NO_FATAL_FAILURE(alone.untilCut());

        Shown shown(QStringLiteral("Loading."));
        // Both in one turn of the event loop: the earlier text's pieces can only come back after.
        shown.label->setText(earlier);
        shown.label->setText(later.text);
        ASSERT_NO_FATAL_FAILURE(shown.untilCut());
        EXPECT_EQ(shown.label->text(), later.text);
        EXPECT_TRUE(shown.label->isCutWhole());
        EXPECT_EQ(shown.label->pieceCount(), alone.label->pieceCount());
        EXPECT_EQ(shown.label->height(), alone.label->height());
    }
}

// However soon the pool is done with a long text's rest, the rest is taken on a later turn of the
// event loop, never while the text is being set: the caller always finds the beginning alone,
// as the window shows it. A rest of a few characters is cut before the label could wait for it.
TEST(LongTextLabel, ARestCutQuicklyIsStillTakenOnTheEventLoopsNextTurn)
{
    QString beginning;
    while (beginning.size() < 16 * 8192) {
        beginning += QStringLiteral("A line of the notes that takes up some room in the piece it belongs to.\n");
    }
    const QString texts[] = {beginning + QStringLiteral("The end."), beginning + QStringLiteral("The last word.")};
    Shown shown(QStringLiteral("Loading."));
    LongTextLabel& label = *shown.label;
    for (int i = 0; i < 400; ++i) {
        const QString& text = texts[i % 2];
        label.setText(text);
        ASSERT_FALSE(label.isCutWhole()) << "set " << i << " took its rest before the event loop turned";
        ASSERT_TRUE(TestSupport::spinUntil([&] { return !label.isCutting(); }));
        ASSERT_TRUE(label.isCutWhole());
        ASSERT_EQ(label.text(), text);
    }
}
