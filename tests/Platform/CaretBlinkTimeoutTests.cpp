#include "Platform/Widgets/CaretBlinkTimeout.h"

#include "support/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyleHints>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Whether anything of the field (its caret among them) holds a timer.
bool holdsTimer(QLineEdit& field)
{
    QObjectList objects{&field};
    objects.append(field.findChildren<QObject*>());
    for (QObject* object : std::as_const(objects)) {
        if (!QAbstractEventDispatcher::instance()->registeredTimers(object).isEmpty()) {
            return true;
        }
    }
    return false;
}

} // namespace

// A focused field's caret blinks after the last input, then stays lit and wakes nothing; a key
// makes it blink again, and the desktop's blink time comes back when the helper goes.
TEST(CaretBlinkTimeout, ACaretStopsBlinkingOnceThePersonIsIdleAndBlinksAgainOnInput)
{
    const int desktopFlashTime = QGuiApplication::styleHints()->cursorFlashTime();
    QGuiApplication::styleHints()->setCursorFlashTime(1000);
    {
        Platform::CaretBlinkTimeout timeout(std::chrono::milliseconds(100));
        qApp->installEventFilter(&timeout);
        QLineEdit field;
        field.show();
        field.activateWindow();
        field.setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(TestSupport::spinUntil([&] { return field.hasFocus(); }));
        EXPECT_TRUE(holdsTimer(field)) << "blinking after the focus came";

        ASSERT_TRUE(TestSupport::spinUntil([&] { return timeout.isResting(); }));
        EXPECT_FALSE(holdsTimer(field)) << "still blinking while the person is idle";
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);

        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&field, &press);
        EXPECT_FALSE(timeout.isResting());
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 1000);
        EXPECT_TRUE(holdsTimer(field)) << "blinking again after a key";
        EXPECT_EQ(field.text(), QStringLiteral("a"));

        ASSERT_TRUE(TestSupport::spinUntil([&] { return timeout.isResting(); }));
    }
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 1000) << "the blink time is given back";
    QGuiApplication::styleHints()->setCursorFlashTime(desktopFlashTime);
}
