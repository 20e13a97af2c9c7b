#include "Wavelore/Views/Shared/LongTextLabel.h"

#include "support/FakePorts.h"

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
