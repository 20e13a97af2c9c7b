/*
 * Sets the system clipboard to text and then to image data, and checks that reading text gives the
 * string first and no value afterwards.
 */
#include "Platform/Ports/Clipboard.h"
#include "support/FakePorts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

TEST(SystemClipboard, ReadsPlainTextAndNothingWhenTheClipboardHoldsNoText)
{
    Platform::SystemClipboard clipboard;
    clipboard.setText(QStringLiteral("https://example.org/feed.xml"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("https://example.org/feed.xml"));

    // setMimeData takes ownership, so this is allocated with new and not deleted here.
    auto* imageOnly = new QMimeData;
    imageOnly->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    QGuiApplication::clipboard()->setMimeData(imageOnly);
    EXPECT_EQ(clipboard.text(), std::nullopt);
}
