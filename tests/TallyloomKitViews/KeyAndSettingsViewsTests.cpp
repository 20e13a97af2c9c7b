/*
 * Drives the Gemini key field, its setup sheet and the prompt and language settings the way a user
 * would, then looks at what was stored. Text typed into the key field goes two ways: to the
 * keyring, read back with GeminiKey::load(), and as a GET to a fake HTTP server whose status
 * decides the colour of the mark. Both are asynchronous, so the key tests spin the event loop
 * until a state is reached, or let it settle to show that nothing more happens. The prompt and
 * language tests read the settings directly after each edit.
 */
#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/Views/GeminiAPIKeyPresenter.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/TallyloomSettingsViews.h"

#include "ViewsTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Tallyloom;
using TestSupport::FakeHttpServer;
using ViewsTest::spinUntil;
using TallyloomSettingsViewTest = ViewsTest::ChapterModelTest;

namespace {

// The fake Gemini API accepts the keys in `valid`; answers about `slowKey` come late.
struct GeminiKeyViewTest : ViewsTest::ChapterModelTest {
    QStringList valid;
    QByteArray slowKey;

    void SetUp() override
    {
        ChapterModelTest::SetUp();
        // The handler captures the fixture and reads both fields on each request, so a test can
        // change them between checks without installing a new handler.
        gemini.setHandler([this](const FakeHttpServer::Request& request) {
            const QByteArray key = request.headers.value("x-goog-api-key");
            FakeHttpServer::Response response =
                FakeHttpServer::text(valid.contains(QString::fromLatin1(key)) ? 200 : 400, "{}", "application/json");
            if (key == slowKey) {
                response.delayMs = 400;
            }
            return response;
        });
    }

    // Counts the key checks that have reached the fake service; requests with a method other than
    // GET are left out.
    int checks() const
    {
        int count = 0;
        for (const auto& request : gemini.requests()) {
            count += request.method == "GET";
        }
        return count;
    }
};

} // namespace

TEST_F(GeminiKeyViewTest, TheFieldHidesTheKeyStoresItInTheKeyringAndShowsTheCheckOfTheLatestText)
{
    setKey(QStringLiteral("stored-good-key"));
    valid = {QStringLiteral("stored-good-key"), QStringLiteral("older-good-key")};
    TestSupport::FakeUrlOpener opener;
    GeminiAPIKeySection section(opener);
    EXPECT_EQ(section.field()->echoMode(), QLineEdit::Password);
    // Red until the first check after opening answers, then green.
    EXPECT_EQ(section.markSymbol(), QStringLiteral("xmark.circle.fill"));
    ASSERT_TRUE(spinUntil([&] { return section.markSymbol() == QStringLiteral("checkmark.circle.fill"); }));
    EXPECT_EQ(section.field()->text(), QStringLiteral("stored-good-key"));

    // A slow answer about an older text must not colour the mark of the newer one.
    slowKey = "older-good-key";
    section.field()->setText(QString());
    QTest::keyClicks(section.field(), QStringLiteral("older-good-key"));
    QTest::keyClicks(section.field(), QStringLiteral("X"));
    // The check made on opening counts as one, so three means that at least two more went out for
    // the typed text.
    ASSERT_TRUE(spinUntil([&] { return checks() >= 3 && !section.presenter()->isChecking(); }));
    // 600 ms outlasts the 400 ms delay of the slow answer. By then the 200 for "older-good-key"
    // has come in and would have turned the mark green if it were applied to the text ending in
    // "X".
    ViewsTest::settle(600);
    EXPECT_EQ(section.markSymbol(), QStringLiteral("xmark.circle.fill"));

    // Clearing turns the mark red at once, without asking the service.
    const int before = checks();
    section.field()->selectAll();
    QTest::keyClick(section.field(), Qt::Key_Backspace);
    EXPECT_EQ(section.markSymbol(), QStringLiteral("xmark.circle.fill"));
    // Gives a request that was merely postponed time to arrive before the counts are compared.
    ViewsTest::settle(100);
    EXPECT_EQ(checks(), before);

    // Spaces around a pasted key are kept as typed; the check trims them.
    section.field()->insert(QStringLiteral(" stored-good-key "));
    ASSERT_TRUE(spinUntil([&] { return section.markSymbol() == QStringLiteral("checkmark.circle.fill"); }));
    ASSERT_TRUE(spinUntil([&] { return TestSupport::await(GeminiKey::load()) == QStringLiteral(" stored-good-key "); }));
    EXPECT_FALSE(settings.contains(QStringLiteral("geminiAPIKey")));
    // Searching the raw file for the unpadded key also finds it inside the padded text, or under
    // another setting name.
    EXPECT_FALSE(TestSupport::readFile(settings.filePath()).contains("stored-good-key"));

    section.keyPageLink()->click();
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0].scheme(), QStringLiteral("https"));
}

TEST_F(GeminiKeyViewTest, KeystrokesAreWrittenInOrderSoTheLastTextIsTheStoredKeyEvenAfterTheSheetCloses)
{
    TestSupport::FakeUrlOpener opener;
    auto sheet = std::make_unique<APIKeySetupView>(opener);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Gemini API Key"));
    QTest::keyClicks(sheet->section()->field(), QStringLiteral("AIza-typed"));
    // Destroys the sheet directly after the last keystroke, so writes still under way have to
    // finish without it.
    sheet.reset();
    ASSERT_TRUE(spinUntil([&] { return TestSupport::await(GeminiKey::load()) == QStringLiteral("AIza-typed"); }));
    // Reads the key again after a pause: a write of an earlier text such as "AIza-type" that
    // landed late would replace the full key only now.
    ViewsTest::settle(100);
    EXPECT_EQ(TestSupport::await(GeminiKey::load()), QStringLiteral("AIza-typed"));
}

TEST_F(GeminiKeyViewTest, WithoutAKeyringTheSessionOnlyNoticeIsShown)
{
    TestSupport::FakeUrlOpener opener;
    GeminiAPIKeySection section(opener);
    // isVisible() is false for a child until its window is shown, so the notice can't be tested
    // without this.
    section.show();
    EXPECT_TRUE(secrets.isSessionOnly());
    EXPECT_TRUE(section.sessionNotice()->isVisible());
    EXPECT_EQ(section.sessionNotice()->text(), Platform::Secrets::sessionOnlyNotice());
}

TEST_F(TallyloomSettingsViewTest, ThePromptEditorShowsThePromptInUseAndStoresEveryEdit)
{
    ChapterPromptSection section;
    EXPECT_EQ(section.editor()->toPlainText(), ChapterGenerator::defaultPrompt());
    EXPECT_FALSE(settings.contains(TallyloomSettings::kChapterPrompt)) << "showing the default stores nothing";

    // The caret has to be moved to the end first, as the expected text has the "!" after the
    // default prompt.
    section.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(section.editor(), QStringLiteral("!"));
    EXPECT_EQ(settings.stringValue(TallyloomSettings::kChapterPrompt), ChapterGenerator::defaultPrompt() + QLatin1Char('!'));

    section.editor()->clear();
    EXPECT_EQ(settings.stringValue(TallyloomSettings::kChapterPrompt), QString()) << "an empty prompt is a set prompt";

    section.resetButton()->click();
    // Reset removes the setting instead of storing a copy of the default text, which returns to
    // the state checked at the start of the test.
    EXPECT_FALSE(settings.contains(TallyloomSettings::kChapterPrompt));
    EXPECT_EQ(section.editor()->toPlainText(), ChapterGenerator::defaultPrompt());
}

TEST_F(TallyloomSettingsViewTest, TheLanguagePickerShowsAndStoresTheTranscriptLocale)
{
    settings.setString(TallyloomSettings::kTranscriptLocale, QStringLiteral("en-US"));
    TallyloomSettingsView view;
    EXPECT_EQ(view.languagePicker()->currentText(), QStringLiteral("English (US)"));
    // This number has to change together with the list of languages offered.
    EXPECT_EQ(view.languagePicker()->count(), 11);
    const int german = view.languagePicker()->findText(QStringLiteral("German"));
    view.languagePicker()->setCurrentIndex(german);
    // QComboBox emits activated() only for a user's choice, not for setCurrentIndex(), so the test
    // emits it by hand.
    Q_EMIT view.languagePicker()->activated(german);
    EXPECT_EQ(settings.stringValue(TallyloomSettings::kTranscriptLocale), QStringLiteral("de-DE"));
}
