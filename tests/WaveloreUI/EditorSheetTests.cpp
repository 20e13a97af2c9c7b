/*
 * Drives the episode and feed editing sheets as a user would, by typing, clicking, pasting and
 * closing, and then compares the stored objects, the widgets and the text layout with what is
 * expected. The controller comes first, then the stored objects, then the sheet, which is followed
 * through a guarded pointer because it deletes itself when it closes. Descriptions are read and
 * written on a worker pool, so tests that depend on them wait for a condition, while the others
 * just let the event loop settle. Some tests occupy that pool, or replace the description writer,
 * to keep a sheet in a passing state long enough to examine it.
 */
#include "EditorFixture.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Wavelore/Subscriptions/DescriptionText.h"

#include "Wavelore/Views/Editors/DescriptionEditor.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"
#include "Wavelore/Views/Editors/FeedEditorViewModel.h"
#include "Wavelore/Views/MainWindow/MainWindow.h"
#include "Wavelore/Views/Shared/LanguagePicker.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTextList>
#include <QThreadPool>

using namespace Wavelore;
using EditorFixture::EditorTest;

namespace {

// The openers dereference the controller, so a test calls makeEditorController() before it opens a
// sheet; sheetOverNotes() does so itself.
class EditorSheet : public EditorTest {
protected:
    void TearDown() override
    {
        // A sheet that closed by itself has already cleared its pointer, and deleting null does
        // nothing. One still open, perhaps after a failed assertion, goes here, before the window
        // and before the base fixture, whose controller it was given.
        delete episodeSheet.data();
        delete feedSheet.data();
        window.reset();
        EditorTest::TearDown();
    }

    // The reference holds only until the sheet closes; after that, ask episodeSheet. The next call
    // overwrites that pointer, so tests which open several sheets in a row close each one first.
    // Because this settles the event loop, a test that must see the sheet in its very first state
    // calls openEpisodeEditor() directly instead.
    EpisodeEditorView& episodeEditor(const Episode& episode)
    {
        episodeSheet = openEpisodeEditor(parentWindow(), *controller, episode.id());
        settle();
        return *episodeSheet;
    }
    // A null feed opens the form for creating one; any other feed is looked up again by its id.
    FeedEditorView& feedEditor(const PodcastFeed* feed)
    {
        feedSheet = feed ? openFeedEditor(parentWindow(), *controller, feed->id())
                         : openNewFeedEditor(parentWindow(), *controller);
        settle();
        return *feedSheet;
    }
    // Made on first use, so a test that brings its own main window never shows this one. It lasts
    // until the fixture object is destroyed, which is after TearDown() has deleted the sheets.
    QWidget* parentWindow()
    {
        if (!host) {
            host = std::make_unique<QWidget>();
            host->resize(800, 600);
            host->show();
        }
        return host.get();
    }
    // Show notes of more than EpisodeEditorViewModel::kDescriptionStartLength characters, as a podcast
    // item's HTML, in 2000 paragraphs.
    Episode* itemWithLongShowNotes(QString& html)
    {
        // The paragraphs are appended to the caller's string, which therefore has to be empty at
        // the call if it is to equal the stored HTML later. Each paragraph has 143 characters
        // besides the digits of its number, which makes about 290,000 in all. The numbers run from
        // 0 to 1999, so a test can tell the first from the last.
        PodcastFeed* feed = makeFeed();
        Episode* item = podcastEpisode(feed);
        for (int paragraph = 0; paragraph < 2000; ++paragraph) {
            html += QStringLiteral("<p>Paragraph %1: we talk about <b>lathes</b>, chucks and the patience of turning "
                                   "green wood, at the length a paragraph of show notes runs to.</p>")
                        .arg(paragraph);
        }
        // The tests of a start shown ahead of the whole need notes longer than this limit. Should
        // the limit be raised beyond them, the failure appears here and not as a puzzling timeout.
        EXPECT_GT(html.size(), EpisodeEditorViewModel::kDescriptionStartLength);
        item->rssMetadata()->setHtmlDescription(html);
        // Deliberately not the text of the HTML: a save that derived the plain form again without
        // an edit would replace these words and be noticed.
        item->setEpisodeDescription(QStringLiteral("The plain notes"));
        context().save();
        return item;
    }
    // The sheet of a new podcast item whose notes are that HTML, once they have loaded.
    EpisodeEditorView& sheetOverNotes(const QString& html, Episode*& item)
    {
        makeEditorController();
        item = podcastEpisode(makeFeed());
        item->rssMetadata()->setHtmlDescription(html);
        context().save();
        EpisodeEditorView& sheet = episodeEditor(*item);
        // ASSERT macros return from the enclosing function without a value, which one that returns
        // a reference cannot do. A timeout is only recorded here, so the callers assert the same
        // condition again before they rely on the notes.
        EXPECT_TRUE(TestSupport::spinUntil([&] { return sheet.model().isDescriptionLoaded(); }));
        return sheet;
    }

    // Replaces the whole content, since the first key overwrites the selection. Real key events
    // are used because setText() does not emit textEdited(), and they take the field through each
    // intermediate text as typing would.
    static void type(QLineEdit& field, const QString& text)
    {
        field.selectAll();
        QTest::keyClicks(&field, text);
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<MainWindow> window;
    // These turn null when the sheet is destroyed, which is how the tests learn that a sheet has
    // closed; a plain pointer would dangle instead.
    QPointer<EpisodeEditorView> episodeSheet;
    QPointer<FeedEditorView> feedSheet;
};

} // namespace

TEST_F(EditorSheet, TheEpisodeSheetShowsTheLinkOnlyForLocalFilesAndPodcastFieldsOnlyForItems)
{
    makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* local = addEpisode(feed, QStringLiteral("Local"));
    Episode* video = addEpisode(feed, QStringLiteral("Video"), 1);
    video->setSourceKindRaw(QStringLiteral("youtube"));
    Episode* item = podcastEpisode(feed);
    // A local file offers the link but no podcast fields, a video neither, and a podcast item only
    // the podcast fields.
    const struct {
        Episode* episode;
        bool link;
        bool podcast;
    } cases[] = {{local, true, false}, {video, false, false}, {item, false, true}};
    for (const auto& c : cases) {
        EpisodeEditorView& sheet = episodeEditor(*c.episode);
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Edit Episode"));
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
        // isVisibleTo() asks whether the widget would show if the sheet did, so the answer depends
        // neither on the sheet being on screen nor on how far it is scrolled.
        EXPECT_EQ(sheet.youtubeField().isVisibleTo(&sheet), c.link) << c.episode->title().toStdString();
        EXPECT_EQ(sheet.podcastSection().isVisibleTo(&sheet), c.podcast) << c.episode->title().toStdString();
        // The limit is taken from the fixture's clock, so the result does not change with the day
        // on which the test runs.
        EXPECT_EQ(sheet.publishedField().maximumDate(), clock.now().date()) << "no later day can be picked";
        sheet.cancelButton().click();
        settle();
        EXPECT_TRUE(episodeSheet.isNull()) << "a closed sheet deletes itself";
    }
    EXPECT_EQ(item->rssMetadata()->itunesSeasonNumber(), 12) << "Cancel writes nothing";
}

// At its opening size the sheet shows a local file's episode down to the auto-delete footer,
// and its description box is named beside it as every other box is.
TEST_F(EditorSheet, TheEpisodeSheetOpensShowingItsSectionsAndNamesItsDescription)
{
    makeEditorController();
    Episode* episode = addEpisode(makeFeed(), QStringLiteral("Local"));
    EpisodeEditorView& sheet = episodeEditor(*episode);
    ASSERT_TRUE(sheet.isVisible());
    // The text editors inside the sheet are QAbstractScrollAreas and not QScrollAreas, so this
    // search does not mistake one of them for the area that scrolls the form.
    const QScrollArea* scroll = sheet.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QWidget* viewport = scroll->viewport();
    const std::pair<const char*, QWidget*> rows[] = {
        {"Language", &sheet.languagePicker()},
        {"Include in RSS", &sheet.includeInRSS()},
        {"Auto-delete this episode", &sheet.autoDeleteToggle()},
        {"the auto-delete footer", &sheet.autoDeleteFooter()},
    };
    for (const auto& [name, row] : rows) {
        // The row's rectangle is translated into the viewport's coordinates, and contains()
        // requires all of it to be inside, so a row cut off at the lower edge fails as well as one
        // wholly out of view.
        const QRect area(row->mapTo(viewport, QPoint(0, 0)), row->size());
        EXPECT_TRUE(viewport->rect().contains(area))
            << name << " lies outside the sheet's view at its opening size " << sheet.width() << "x" << sheet.height();
    }

    // Every visible label tied to the box is collected, so the comparison also fails when a second
    // label names it or when the only one is hidden.
    QStringList names;
    for (const QLabel* label : sheet.findChildren<QLabel*>()) {
        if (label->buddy() == &sheet.descriptionEditor() && label->isVisibleTo(&sheet)) {
            names.append(label->text());
        }
    }
    EXPECT_EQ(names, QStringList{QStringLiteral("Description")});
}

TEST_F(EditorSheet, SaveNeedsATitleAndAUsableVideoLink)
{
    makeEditorController();
    Episode* episode = addEpisode(makeFeed(), QStringLiteral("Local"));
    EpisodeEditorView& sheet = episodeEditor(*episode);
    EXPECT_TRUE(sheet.saveButton().isEnabled());
    // Blanks alone do not count as a title, yet a title that has other characters is stored as
    // typed: " Named " keeps both of its spaces in the check after the save.
    type(sheet.titleField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet.saveButton().isEnabled());
    type(sheet.titleField(), QStringLiteral(" Named "));
    EXPECT_TRUE(sheet.saveButton().isEnabled());

    // The ID in this link is well formed and is accepted on its own further down, so it is the
    // host that makes the link unusable.
    type(sheet.youtubeField(), QStringLiteral("https://example.com/watch?v=dQw4w9WgXcQ"));
    EXPECT_FALSE(sheet.saveButton().isEnabled());
    EXPECT_TRUE(sheet.youtubeProblem().isVisibleTo(&sheet));
    EXPECT_EQ(sheet.youtubeProblem().textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet.youtubeProblem().text(),
              QStringLiteral("Enter a link to a YouTube video or its 11-character video ID."));
    // A bare ID is enough for Save, and what gets stored is the full watch address built around
    // it.
    type(sheet.youtubeField(), QStringLiteral("dQw4w9WgXcQ"));
    EXPECT_TRUE(sheet.saveButton().isEnabled());
    EXPECT_FALSE(sheet.youtubeProblem().isVisibleTo(&sheet));

    sheet.saveButton().click();
    settle();
    EXPECT_EQ(episode->title(), QStringLiteral(" Named "));
    EXPECT_EQ(episode->youtubeURL(), QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    EXPECT_TRUE(episodeSheet.isNull());
}

TEST_F(EditorSheet, AutoDeleteRowsAndFooterFollowTheSwitchAndThePolicy)
{
    makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* dated = addEpisode(feed, QStringLiteral("Dated"));
    dated->setExpiresAt(QDateTime(QDate(2023, 12, 24), QTime(12, 0)));
    Episode* undated = addEpisode(feed, QStringLiteral("Undated"), 1);
    // Switched off and without a date, so that switching it on in the sheet shows whether a date
    // appears before anything is committed.
    undated->setAutoDeleteEnabled(false);
    undated->setExpiresAt(std::nullopt);
    preferences.setAutoDeleteRetentionDays(14);
    preferences.setAutoDeleteKeepCount(6);

    // The date in the abbreviated style, without the time.
    const auto restoreLocale = qScopeGuard([previous = QLocale()] { QLocale::setDefault(previous); });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EpisodeEditorView& sheet = episodeEditor(*dated);
    EXPECT_TRUE(sheet.expiresValue().isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.resetTimerButton().isVisibleTo(&sheet));
    EXPECT_EQ(sheet.expiresValue().text(), QStringLiteral("Dec 24, 2023"));
    EXPECT_EQ(sheet.autoDeleteFooter().text(),
              QStringLiteral("This episode is deleted automatically 14 days after it was added."));
    // The row and the footer follow the form's own switch, not the stored episode. The Cancel
    // below discards the change, and the last part of this test relies on that: it opens the same
    // episode and expects its switch to be on.
    sheet.autoDeleteToggle().click();
    EXPECT_FALSE(sheet.expiresValue().isVisibleTo(&sheet)) << "the row follows the switch before saving";
    EXPECT_EQ(sheet.autoDeleteFooter().text(), QStringLiteral("This episode is kept until you delete it manually."));
    sheet.cancelButton().click();
    settle();

    EpisodeEditorView& off = episodeEditor(*undated);
    off.autoDeleteToggle().click();
    EXPECT_FALSE(off.expiresValue().isVisibleTo(&off)) << "the date comes only with the commit";
    EXPECT_EQ(off.autoDeleteFooter().text(),
              QStringLiteral("This episode is deleted automatically 14 days after it was added."));
    off.cancelButton().click();
    settle();

    // Under this policy the stored date no longer matters: the episode still has one, but its row
    // and button are hidden and the footer speaks of the keep count of 6 set above.
    preferences.setAutoDeletePolicy(AutoDeletePolicy::count);
    EpisodeEditorView& counted = episodeEditor(*dated);
    EXPECT_FALSE(counted.expiresValue().isVisibleTo(&counted));
    EXPECT_FALSE(counted.resetTimerButton().isVisibleTo(&counted));
    EXPECT_EQ(counted.autoDeleteFooter().text(),
              QStringLiteral("This episode is deleted automatically once its feed keeps 6 newer episodes."));
}

TEST_F(EditorSheet, ResetTimerActsAtOnceAndCancelKeepsTheNewDate)
{
    makeEditorController();
    Episode* episode = addEpisode(makeFeed(), QStringLiteral("Timed"));
    episode->setExpiresAt(QDateTime(QDate(2023, 11, 20), QTime(10, 0), Qt::UTC));
    context().save();
    // Moves the clock on between storing the old date and renewing it, so the new date has to be
    // counted from the time of the click.
    clock.advance(std::chrono::hours(24 * 3));
    EpisodeEditorView& sheet = episodeEditor(*episode);
    sheet.resetTimerButton().click();
    settle();
    // The test sets no retention, so the 30 days are the preference as the fixture leaves it. The
    // clock stands still unless it is advanced, which allows an exact comparison instead of a
    // tolerance.
    const QDateTime renewed = clock.now().addSecs(30 * 24 * 3600);
    EXPECT_EQ(episode->expiresAt(), renewed);
    // Nothing has pressed Save yet, so an empty list of changes means the button stored the date
    // itself. That is also why the Cancel below cannot take it back.
    EXPECT_FALSE(context().hasChanges()) << "saved at once";
    EXPECT_EQ(sheet.expiresValue().text(), QLocale().toString(renewed.date(), QLocale::ShortFormat));
    sheet.cancelButton().click();
    settle();
    EXPECT_EQ(episode->expiresAt(), renewed);
}

// Return in the title saves the sheet even after the focus passed over another of its buttons
// ("Reset Timer", the artwork's "Choose…"): the sheet's default stays its confirmation button.
TEST_F(EditorSheet, ReturnInTheTitleConfirmsAfterTheFocusPassedAnotherButton)
{
    makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* episode = addEpisode(feed, QStringLiteral("Timed"));
    const QDateTime expires(QDate(2023, 11, 20), QTime(10, 0), Qt::UTC);
    episode->setExpiresAt(expires);
    context().save();

    EpisodeEditorView& sheet = episodeEditor(*episode);
    // Focus changes reach widgets only in the active window, and a push button in a dialog can
    // become the default by receiving the focus. Without this line the test could pass without
    // having tried the case.
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(sheet.resetTimerButton().isVisibleTo(&sheet));
    // The order matters: the focus first lands on the other button, as with Tab, and then returns
    // to the title. Return must afterwards act on the confirmation button.
    sheet.resetTimerButton().setFocus(Qt::TabFocusReason);
    sheet.titleField().setFocus(Qt::BacktabFocusReason);
    type(sheet.titleField(), QStringLiteral("Renamed"));
    QTest::keyClick(&sheet.titleField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(episode->title(), QStringLiteral("Renamed"));
    // The title proves that Return saved; the unchanged date proves that it did not press the
    // button which had the focus before.
    EXPECT_EQ(episode->expiresAt(), expires) << "Return renewed the timer";
    EXPECT_TRUE(episodeSheet.isNull()) << "the sheet stayed open";

    FeedEditorView& feedForm = feedEditor(feed);
    QApplication::setActiveWindow(&feedForm);
    feedForm.chooseArtworkButton().setFocus(Qt::TabFocusReason);
    feedForm.titleField().setFocus(Qt::BacktabFocusReason);
    type(feedForm.titleField(), QStringLiteral("Renamed Feed"));
    QTest::keyClick(&feedForm.titleField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(feed->title(), QStringLiteral("Renamed Feed"));
    EXPECT_TRUE(fileDialogs.requests.isEmpty()) << "Return opened the picture chooser";
}

TEST_F(EditorSheet, OpeningAndSavingLeavesAStoredHTMLDescriptionAsItWas)
{
    makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* item = podcastEpisode(feed);
    // A colour, a list and a local image, markup that would hardly come back letter for letter
    // from a document written out as HTML again. An identical string after Save therefore shows
    // that the notes were left alone.
    item->rssMetadata()->setHtmlDescription(
        QStringLiteral("<p style=\"color:red\">Red <i>italic</i></p><ul><li>one</li></ul><img src=\"file:///etc/x.png\">"));
    context().save();
    const QString stored = *item->rssMetadata()->htmlDescription();
    EpisodeEditorView& sheet = episodeEditor(*item);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.model().isDescriptionLoaded(); }));
    // The editor works on the model's own document and not on a copy, so typed text is in the
    // model without being handed over.
    EXPECT_EQ(sheet.descriptionEditor().document(), &sheet.model().episodeDescription());
    sheet.saveButton().click();
    settle();
    EXPECT_EQ(item->rssMetadata()->htmlDescription(), stored);
    // This is the plain text the item had from the start. It does not match the HTML set above, so
    // its survival shows that the plain form was not derived anew either.
    EXPECT_EQ(item->episodeDescription(), QStringLiteral("Hello bold world"));

    // Typed into the sheet's editor, the text reaches both forms.
    EpisodeEditorView& again = episodeEditor(*item);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return again.model().isDescriptionLoaded(); }));
    again.descriptionEditor().moveCursor(QTextCursor::End);
    QTest::keyClicks(&again.descriptionEditor(), QStringLiteral(" more"));
    again.saveButton().click();
    // A changed description is written on the pool; the sheet closes once it is saved.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return episodeSheet.isNull(); }));
    EXPECT_TRUE(item->episodeDescription().endsWith(QStringLiteral(" more")));
    EXPECT_TRUE(item->rssMetadata()->htmlDescription()->contains(QStringLiteral(" more")));
}

// A short description edited in the sheet keeps its links, styles, lists and headings when saved.
TEST_F(EditorSheet, AnEditedDescriptionKeepsItsLinksStylesListsAndHeadings)
{
    Episode* item = nullptr;
    EpisodeEditorView& sheet = sheetOverNotes(
        QStringLiteral("<h2>Notes</h2><p>See <a href=\"https://example.org/x?a=1&amp;b=2\">the page</a>, <b>bold</b> and "
                       "<i>italic</i>.</p><ul><li>conflicts</li></ul><ol><li>first</li></ol>"),
        item);
    ASSERT_TRUE(sheet.model().isDescriptionLoaded());
    // The end of the document lies inside the last numbered item, so the typed word belongs to it:
    // the HTML below must hold "first more" within the list, not a new paragraph after it.
    sheet.descriptionEditor().moveCursor(QTextCursor::End);
    QTest::keyClicks(&sheet.descriptionEditor(), QStringLiteral(" more"));
    sheet.saveButton().click();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return episodeSheet.isNull(); }));
    // The writer may break lines between blocks.
    const QString stored = item->rssMetadata()->htmlDescription().value_or(QString()).remove(u'\n');
    for (const char* kept : {"<h2>Notes</h2>", "<a href=\"https://example.org/x?a=1&amp;b=2\">the page</a>",
                             "<b>bold</b>", "<i>italic</i>", "<ul><li>conflicts</li></ul>", "<ol><li>first more</li></ol>"}) {
        EXPECT_TRUE(stored.contains(QLatin1StringView(kept))) << kept << " in " << stored.toStdString();
    }
    // The plain form has one line for each block; link addresses, styles and list markers leave no
    // trace in it.
    EXPECT_EQ(item->episodeDescription(), QStringLiteral("Notes\nSee the page, bold and italic.\nconflicts\nfirst more"));
}

// Esc cancels the sheet even while a long paste goes in or typed keys wait for the notes: it is
// the sheet's key, not one to type later.
TEST_F(EditorSheet, EscCancelsTheSheetWhileALongPasteGoesIn)
{
    makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* item = podcastEpisode(feed);
    const QString stored = *item->rssMetadata()->htmlDescription();
    EpisodeEditorView& sheet = episodeEditor(*item);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.model().isDescriptionLoaded(); }));
    DescriptionEditor& editor = sheet.descriptionEditor();
    // Twenty steps' worth of text, so the paste is still going on when the key event returns. The
    // assertion below makes sure of it, because after a finished paste Esc would prove nothing.
    QGuiApplication::clipboard()->setText(QString(20 * DescriptionEditor::kPasteStep, u'p'));
    QTest::keySequence(&editor, QKeySequence::Paste);
    ASSERT_TRUE(editor.isPasting());
    QTest::keyClicks(&editor, QStringLiteral("ab"));
    QTest::keyClick(&editor, Qt::Key_Escape);
    // A rejected sheet is hidden first and destroyed by a later event, so either state counts as
    // closed.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return episodeSheet.isNull() || !episodeSheet->isVisible(); }));
    EXPECT_EQ(item->rssMetadata()->htmlDescription(), stored);
    EXPECT_EQ(item->episodeDescription(), QStringLiteral("Hello bold world"));
}

// The items of a list are indented and show their marker in the indent: a bullet for an
// unordered list, the item's number for an ordered one; a paragraph keeps its place.
TEST_F(EditorSheet, ListItemsShowTheirMarkersInTheirIndent)
{
    Episode* item = nullptr;
    EpisodeEditorView& sheet = sheetOverNotes(
        QStringLiteral("<p>Intro</p><ul><li>conflicts</li><li>clocks</li></ul><ol><li>first</li><li>second</li></ol>"),
        item);
    ASSERT_TRUE(sheet.model().isDescriptionLoaded());
    DescriptionEditor& editor = sheet.descriptionEditor();
    // The size has to be set before the picture is taken: positions read later must belong to the
    // same layout as the painted pixels.
    editor.resize(500, 300);
    // The picture and cursorRect() both use the viewport's coordinates, which lets a text position
    // serve directly as a pixel position where one logical pixel is one image pixel.
    const QImage painted = editor.viewport()->grab().toImage();
    const QColor paper = editor.viewport()->palette().color(editor.viewport()->backgroundRole());
    const QTextBlock intro = editor.document()->begin();
    ASSERT_EQ(intro.text(), QStringLiteral("Intro"));
    // Where a block's text begins, and its first line, as the editor shows them.
    const auto textStart = [&](const QTextBlock& block) {
        QTextCursor cursor(block);
        return editor.cursorRect(cursor);
    };
    const int paragraphStart = textStart(intro).left();
    // Pixels that differ from the paper in the part of a block's first line left of its text.
    const auto inkBeforeText = [&](const QTextBlock& block) {
        // The cursor rectangle at the start of a block gives both where the text begins and the
        // height of its first line. The scan covers that height from the paragraphs' margin up to
        // just before the text, leaving out the column next to the first letter.
        const QRect line = textStart(block);
        int ink = 0;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            for (int x = paragraphStart; x < line.left() - 1; ++x) {
                ink += painted.pixelColor(x, y) != paper ? 1 : 0;
            }
        }
        return ink;
    };
    int items = 0;
    for (QTextBlock block = intro.next(); block.isValid(); block = block.next()) {
        SCOPED_TRACE(block.text().toStdString());
        ASSERT_NE(block.textList(), nullptr);
        ++items;
        EXPECT_GT(textStart(block).left(), paragraphStart + 10);
        EXPECT_GT(inkBeforeText(block), 4);
    }
    // Two bullets and two numbers. The count also guards against a document without items, for
    // which the loop would have checked nothing.
    EXPECT_EQ(items, 4);
    // An ordered list's items show their numbers, which differ.
    const QTextBlock first = intro.next().next().next();
    // Different digits cover different numbers of pixels, whereas the same marker drawn twice
    // would give equal counts.
    EXPECT_NE(inkBeforeText(first), inkBeforeText(first.next()));
}

// A list item longer than a block is cut into blocks like any paragraph: all of them stand in
// the item's indent, and only its first shows the marker.
TEST_F(EditorSheet, AListItemCutIntoBlocksStandsInItsIndentThroughout)
{
    QString words;
    // Stops at three times the longest block or a little more. With the trailing space trimmed
    // there is still too much text for two blocks, so the item takes at least three, of which two
    // or more continue the first.
    for (int n = 0; words.size() < 3 * kLongestDescriptionBlock; ++n) {
        words += QStringLiteral("word%1 ").arg(n);
    }
    Episode* item = nullptr;
    EpisodeEditorView& sheet = sheetOverNotes(
        QStringLiteral("<p>Intro</p><ul><li>%1</li><li>after</li></ul><p>Outro</p>").arg(words.trimmed()), item);
    ASSERT_TRUE(sheet.model().isDescriptionLoaded());
    DescriptionEditor& editor = sheet.descriptionEditor();
    editor.resize(500, 300);
    const auto textStart = [&](const QTextBlock& block) { return editor.cursorRect(QTextCursor(block)).left(); };
    const QTextBlock intro = editor.document()->begin();
    const QTextBlock first = intro.next();
    ASSERT_NE(first.textList(), nullptr);
    const int itemStart = textStart(first);
    EXPECT_GT(itemStart, textStart(intro) + 10);
    int continuing = 0;
    QTextBlock block = first.next();
    // Walks over the blocks that continue the item and stops on the first that does not, so
    // afterwards the variable names the next item, "after".
    for (; block.isValid() && continuesParagraph(block); block = block.next(), ++continuing) {
        SCOPED_TRACE(continuing);
        EXPECT_EQ(textStart(block), itemStart);
    }
    EXPECT_GE(continuing, 2);
    ASSERT_EQ(block.text(), QStringLiteral("after"));
    EXPECT_EQ(textStart(block), itemStart);
    EXPECT_EQ(textStart(block.next()), textStart(intro)) << "the paragraph after the list";

    // The same of an item that a paste makes longer than a block.
    QTextCursor end(block);
    end.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(end);
    // The leading space joins the pasted words to "after" as one paragraph. The text contains no
    // line break, so any further block comes from the cutting and not from a new item.
    QGuiApplication::clipboard()->setText(QLatin1Char(' ') + words);
    QTest::keySequence(&editor, QKeySequence::Paste);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !editor.isPasting(); }));
    int pasted = 0;
    // The block variable still names the item "after", because the paste adds to its end; the walk
    // therefore begins with the first block that continues it.
    for (block = block.next(); block.isValid() && continuesParagraph(block); block = block.next(), ++pasted) {
        SCOPED_TRACE(pasted);
        EXPECT_EQ(textStart(block), itemStart);
    }
    EXPECT_GE(pasted, 2);
    ASSERT_EQ(block.text(), QStringLiteral("Outro"));
    EXPECT_EQ(textStart(block), textStart(intro));
}

// Edits that take a long item's first block out of its list, or join a long paragraph to an
// item, move every block of it into or out of the indent, and undoing them moves them back: the
// editor's knowledge of which paragraph a block continues follows each edit.
TEST_F(EditorSheet, EveryBlockOfALongItemFollowsItsFirstIntoAndOutOfTheListThroughEditsAndUndo)
{
    QString words;
    for (int n = 0; words.size() < 3 * kLongestDescriptionBlock; ++n) {
        words += QStringLiteral("word%1 ").arg(n);
    }
    Episode* item = nullptr;
    EpisodeEditorView& sheet = sheetOverNotes(
        QStringLiteral("<p>Intro</p><ul><li>%1</li></ul><p>%1</p>").arg(words.trimmed()), item);
    ASSERT_TRUE(sheet.model().isDescriptionLoaded());
    DescriptionEditor& editor = sheet.descriptionEditor();
    editor.resize(500, 300);
    editor.setFocus();
    const auto textStart = [&](const QTextBlock& block) { return editor.cursorRect(QTextCursor(block)).left(); };
    const QTextBlock intro = editor.document()->begin();
    // The two positions are measured before any edit and serve as the reference for every later
    // check. They must lie clearly apart, or the labels made from them could not be told from each
    // other.
    const int margin = textStart(intro);
    const int itemStart = textStart(intro.next());
    ASSERT_GT(itemStart, margin + 10);
    // Where each paragraph after the intro begins, by the text it begins with, with its blocks.
    const auto starts = [&] {
        // Each paragraph adds one entry, and a block that continues it adds something only where
        // its position differs from that of the block before. An item and a paragraph, each in one
        // line throughout, give "indent, margin"; an item whose later blocks fell back to the
        // margin would give "indent then margin, margin". A position that is neither appears as
        // its number.
        QStringList shown;
        QString last;
        for (QTextBlock block = intro.next(); block.isValid(); block = block.next()) {
            const QString where = textStart(block) == itemStart ? QStringLiteral("indent")
                                  : textStart(block) == margin  ? QStringLiteral("margin")
                                                                : QString::number(textStart(block));
            if (!continuesParagraph(block)) {
                shown += where;
            } else if (where != last) {
                shown.back() += QStringLiteral(" then ") + where;
            }
            last = where;
        }
        return shown.join(QStringLiteral(", "));
    };
    const auto pressAt = [&](const QTextBlock& block, Qt::Key key) {
        QTextCursor at(block);
        editor.setTextCursor(at);
        QTest::keyClick(&editor, key);
        settle();
        // Painting makes the editor lay out the changed blocks, so the positions read next are
        // those after the edit.
        editor.viewport()->grab();
    };
    ASSERT_EQ(starts().toStdString(), "indent, margin");

    // Backspace at an item's start takes it out of its list.
    pressAt(intro.next(), Qt::Key_Backspace);
    EXPECT_EQ(intro.next().textList(), nullptr);
    EXPECT_EQ(starts().toStdString(), "margin, margin");
    QTest::keySequence(&editor, QKeySequence::Undo);
    settle();
    editor.viewport()->grab();
    EXPECT_EQ(starts().toStdString(), "indent, margin");

    // Backspace at the start of the paragraph after the item joins the paragraph to the item.
    QTextBlock paragraph = intro.next();
    // Finds the last block of the item by looking one block ahead. The paragraph after the item
    // does not continue anything, so the walk ends there and the next step lands on its first
    // block.
    while (continuesParagraph(paragraph.next())) {
        paragraph = paragraph.next();
    }
    paragraph = paragraph.next();
    ASSERT_FALSE(continuesParagraph(paragraph));
    pressAt(paragraph, Qt::Key_Backspace);
    // One entry means that the joined paragraph's first block now continues the item too, and that
    // no block of either stayed at the margin.
    EXPECT_EQ(starts().toStdString(), "indent");
    QTest::keySequence(&editor, QKeySequence::Undo);
    settle();
    editor.viewport()->grab();
    EXPECT_EQ(starts().toStdString(), "indent, margin");
}

// A paste of two long paragraphs into the middle of a numbered item splits it into two items:
// each is numbered in turn and stands in the indent through all of its blocks, and what
// followed the paste stays in the second.
TEST_F(EditorSheet, ANumberedItemSplitByALongPasteIsTwoItemsInTheirIndentThroughout)
{
    QString words;
    // Longer than two full blocks, so each pasted paragraph needs at least three, whatever part of
    // the old item is joined to it.
    for (int n = 0; words.size() < 2 * kLongestDescriptionBlock + 100; ++n) {
        words += QStringLiteral("word%1 ").arg(n);
    }
    Episode* item = nullptr;
    EpisodeEditorView& sheet = sheetOverNotes(
        QStringLiteral("<p>Intro</p><ol><li>first half</li><li>next</li></ol><p>Outro</p>"), item);
    ASSERT_TRUE(sheet.model().isDescriptionLoaded());
    DescriptionEditor& editor = sheet.descriptionEditor();
    editor.resize(500, 300);
    const auto textStart = [&](const QTextBlock& block) { return editor.cursorRect(QTextCursor(block)).left(); };
    const QTextBlock intro = editor.document()->begin();
    QTextBlock block = intro.next();
    ASSERT_EQ(block.text(), QStringLiteral("first half"));
    const int itemStart = textStart(block);
    EXPECT_GT(itemStart, textStart(intro) + 10);

    QTextCursor middle(block);
    // Puts the cursor 6 characters into "first half", between the space and "half". The line break
    // in the pasted text is then what splits the item in two.
    middle.setPosition(block.position() + int(QStringLiteral("first ").size()));
    editor.setTextCursor(middle);
    QGuiApplication::clipboard()->setText(words + QLatin1Char('\n') + words);
    QTest::keySequence(&editor, QKeySequence::Paste);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !editor.isPasting(); }));

    // Read after the paste, so that all three items are compared with the list as it stands now.
    const QTextList* list = block.textList();
    ASSERT_NE(list, nullptr);
    QString items;
    // Each pass begins on the first block of an item, collects the blocks that continue it and
    // ends on the next item. itemNumber() counts from 0, so it must equal the pass. The first two
    // items are long, while "next" fits in one block.
    for (int number = 0; number < 3; ++number) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(block.isValid());
        ASSERT_EQ(block.textList(), list);
        EXPECT_FALSE(continuesParagraph(block));
        EXPECT_EQ(list->itemNumber(block), number);
        EXPECT_EQ(textStart(block), itemStart);
        QString text = block.text();
        int continuing = 0;
        for (block = block.next(); block.isValid() && continuesParagraph(block); block = block.next(), ++continuing) {
            EXPECT_EQ(textStart(block), itemStart) << "block " << continuing << " continuing the item";
            text += block.text();
        }
        if (number < 2) {
            EXPECT_GE(continuing, 2);
        } else {
            EXPECT_EQ(continuing, 0);
        }
        items += text + u'|';
    }
    // The blocks of an item are joined with nothing between them, so this also shows that the
    // cutting neither drops nor adds a character, and that "half" follows the second pasted
    // paragraph.
    EXPECT_EQ(items, QStringLiteral("first ") + words + u'|' + words + QStringLiteral("half|next|"));
    ASSERT_EQ(block.text(), QStringLiteral("Outro"));
    EXPECT_EQ(textStart(block), textStart(intro));
}

// A podcast item with show notes of megabytes opens its sheet at once: the notes are made into
// styled text in the background and then shown in an editor that lays out only the paragraphs in
// view. Saving without touching them leaves both forms as stored; a typed word reaches both.
TEST_F(EditorSheet, LongShowNotesOpenAtOnceAndAreNeverLaidOutWhole)
{
    makeEditorController();
    QString html;
    Episode* item = itemWithLongShowNotes(html);

    // Opened without the helper, which would settle the event loop and could let the notes arrive
    // before the first check. The sheet is still handed to the fixture's pointer so that
    // TearDown() deletes it if the test ends early.
    EpisodeEditorView& sheet = *openEpisodeEditor(parentWindow(), *controller, item->id());
    episodeSheet = &sheet;
    EXPECT_FALSE(sheet.model().isDescriptionLoaded()) << "the notes were read while the sheet opened";
    QPlainTextEdit* editor = &sheet.descriptionEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isReadOnly());
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.model().isDescriptionLoaded(); }));
    settle();
    EXPECT_FALSE(editor->isReadOnly());
    QTextDocument& notes = sheet.model().episodeDescription();
    EXPECT_EQ(editor->document(), &notes);
    EXPECT_TRUE(notes.toPlainText().startsWith(QStringLiteral("Paragraph 0: we talk about lathes")));
    EXPECT_EQ(notes.blockCount(), 2000);
    // The document is made on the pool, but a QObject's events are handled in the thread it lives
    // in, so it has to belong to the main thread before an editor there uses it.
    EXPECT_EQ(notes.thread(), QCoreApplication::instance()->thread());
    // Painting is what asks for layout. A block that has not been laid out reports no lines, and
    // the counts below use this to tell which paragraphs were handled.
    editor->grab();
    EXPECT_GT(notes.firstBlock().layout()->lineCount(), 0) << "the paragraphs in view are laid out";
    // The paragraphs in view and a screenful at the end (which sizes the scroll bar), no more.
    int laidOut = 0;
    for (QTextBlock block = notes.firstBlock(); block.isValid(); block = block.next()) {
        laidOut += block.layout()->lineCount() > 0 ? 1 : 0;
    }
    EXPECT_LT(laidOut, 100) << "of " << notes.blockCount() << " paragraphs";
    EXPECT_EQ(notes.findBlockByNumber(1000).layout()->lineCount(), 0) << "a paragraph out of sight was laid out";

    sheet.saveButton().click();
    settle();
    EXPECT_EQ(item->rssMetadata()->htmlDescription(), html);
    EXPECT_EQ(item->episodeDescription(), QStringLiteral("The plain notes"));

    QPointer<EpisodeEditorView> again = openEpisodeEditor(parentWindow(), *controller, item->id());
    episodeSheet = again;
    ASSERT_TRUE(TestSupport::spinUntil([&] { return again->model().isDescriptionLoaded(); }));
    settle();
    again->descriptionEditor().moveCursor(QTextCursor::End);
    QTest::keyClicks(&again->descriptionEditor(), QStringLiteral(" more"));
    again->saveButton().click();
    // A changed long description is written on the pool; the sheet closes once it is saved.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return again.isNull(); }));
    EXPECT_TRUE(item->episodeDescription().endsWith(QStringLiteral("length a paragraph of show notes runs to. more")));
    EXPECT_TRUE(item->rssMetadata()->htmlDescription()->contains(QStringLiteral(" more")));
    EXPECT_TRUE(item->rssMetadata()->htmlDescription()->contains(QStringLiteral("<b>lathes</b>")))
        << "the notes keep their styles";
}

// Making megabytes of styled text takes the memory system's locks so often that a sheet drawn
// meanwhile waits on them: the notes are made once the sheet is on screen, not while it opens.
TEST_F(EditorSheet, LongShowNotesAreMadeOnlyOnceTheirSheetIsDrawn)
{
    makeEditorController();
    QString html;
    Episode* item = itemWithLongShowNotes(html);
    EpisodeEditorView sheet(*controller, new EpisodeEditorViewModel(context(), *item), parentWindow());
    // Each turn lets the pool finish and then delivers events, so work started by the event loop
    // and results sent back from the pool both get their chance. Three turns would reveal a load
    // that did not wait for the sheet to be drawn.
    for (int turn = 0; turn < 3; ++turn) {
        Platform::workPool().waitForDone();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(sheet.model().isDescriptionLoaded()) << "the notes were made before the sheet was drawn";

    sheet.show();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.model().isDescriptionLoaded(); }));
    settle();
    EXPECT_TRUE(sheet.descriptionEditor().toPlainText().startsWith(QStringLiteral("Paragraph 0: we talk")));
    EXPECT_FALSE(sheet.descriptionEditor().isReadOnly());
}

// Long show notes show their start, to be read, as soon as it is made, while the rest is made;
// the whole then replaces it and can be edited. Closing the sheet stops the making.
TEST_F(EditorSheet, LongShowNotesShowTheirStartFirstAndClosingTheSheetStopsTheirMaking)
{
    makeEditorController();
    QString html;
    Episode* item = itemWithLongShowNotes(html);
    QPointer<EpisodeEditorView> sheet = openEpisodeEditor(parentWindow(), *controller, item->id());
    episodeSheet = sheet;
    QPlainTextEdit* editor = &sheet->descriptionEditor();
    ASSERT_NE(editor, nullptr);
    // As the sheet shows the start: what the editor holds then, and whether it may be edited.
    std::optional<QString> startShown;
    // Both flags start with the value that fails the test, so a signal that never came cannot pass
    // for a good result; the optional likewise tells "never shown" from "shown empty".
    bool startEditable = true;
    bool wholeMadeFirst = true;
    // Connected before the event loop runs again, so the signal cannot be missed. The sheet is the
    // context object, which ends the connection with it; the lambda refers to local variables.
    QObject::connect(&sheet->model(), &EpisodeEditorViewModel::descriptionStartShown, sheet, [&] {
        startShown = editor->toPlainText();
        startEditable = !editor->isReadOnly();
        wholeMadeFirst = sheet->model().isDescriptionLoaded();
    });
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet->model().isDescriptionLoaded(); }));
    settle();
    ASSERT_TRUE(startShown.has_value()) << "the start was never shown";
    EXPECT_FALSE(wholeMadeFirst);
    EXPECT_FALSE(startEditable) << "only the whole may be edited";
    EXPECT_TRUE(startShown->startsWith(QStringLiteral("Paragraph 0: we talk about lathes")));
    EXPECT_LT(startShown->size(), 2 * EpisodeEditorViewModel::kDescriptionStartLength);
    const QString whole = editor->toPlainText();
    // The whole must begin with exactly what was shown before, so that the text does not change
    // under someone already reading it.
    EXPECT_TRUE(whole.startsWith(*startShown));
    EXPECT_TRUE(whole.contains(QStringLiteral("Paragraph 1999:")));
    EXPECT_FALSE(editor->isReadOnly());
    sheet->reject();
    settle();

    // Closed while its notes are made: the making is told to stop, and nothing is left running.
    QPointer<EpisodeEditorView> closing = openEpisodeEditor(parentWindow(), *controller, item->id());
    episodeSheet = closing;
    // The token is kept apart from the sheet, because it is asked again after the sheet has gone.
    const Platform::CancellationToken token = closing->model().descriptionToken();
    // Text in the document means that the making is under way, so the cancellation checked below
    // stops work that had really begun.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !closing->descriptionEditor().document()->isEmpty(); }));
    EXPECT_FALSE(token.isCancelled());
    closing->reject();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return closing.isNull(); }));
    EXPECT_TRUE(token.isCancelled());
    // A cancelled job may still be on its way out. Waiting for it keeps it from running on into
    // the following checks or the next test.
    Platform::workPool().waitForDone();
    settle();
    EXPECT_EQ(item->rssMetadata()->htmlDescription(), html);
}

// Save before the long notes arrived, on a sheet never drawn (its notes never started) and on one
// saved as soon as it is on screen (its notes started, then dropped with the sheet): the other
// fields are saved and the notes stay as stored, never replaced by the empty document that stands
// in for them meanwhile.
TEST_F(EditorSheet, SavingBeforeLongShowNotesArriveLeavesThemAsStored)
{
    makeEditorController();
    QString html;
    Episode* item = itemWithLongShowNotes(html);
    struct Case {
        const char* name;
        bool drawn;
    };
    for (const Case& c : {Case{"never drawn", false}, Case{"saved once on screen", true}}) {
        SCOPED_TRACE(c.name);
        const QString title = QStringLiteral("Saved when %1").arg(QLatin1String(c.name));
        QPointer<EpisodeEditorView> sheet =
            new EpisodeEditorView(*controller, new EpisodeEditorViewModel(context(), *item), parentWindow());
        // The sheet is constructed directly here, so the test itself asks for deletion on close,
        // which the null check after Save depends on.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        if (c.drawn) {
            sheet->show();
            // A window that is exposed has been put on screen, which is when the making of the
            // notes may start.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
        } else {
            settle();
            EXPECT_FALSE(sheet->model().isDescriptionLoaded());
        }
        type(sheet->titleField(), title);
        sheet->saveButton().click();
        settle();
        EXPECT_TRUE(sheet.isNull());
        // Gives a late result every chance to arrive after the sheet has closed. The checks below
        // then show that it did not overwrite the stored notes.
        Platform::workPool().waitForDone();
        settle();

        EXPECT_EQ(item->title(), title);
        EXPECT_EQ(item->rssMetadata()->htmlDescription(), html);
        EXPECT_EQ(item->episodeDescription(), QStringLiteral("The plain notes"));
    }
}

// Save pressed while the notes load, after keys were typed into their start: the sheet says it
// saves, takes no edit and does not close meanwhile, and once the notes are there it saves them
// with the keys typed, and closes.
TEST_F(EditorSheet, SavingWhileLongShowNotesLoadSavesTheKeysTypedIntoTheirStart)
{
    makeEditorController();
    QString html;
    Episode* item = itemWithLongShowNotes(html);
    QPointer<EpisodeEditorView> sheet = openEpisodeEditor(parentWindow(), *controller, item->id());
    episodeSheet = sheet;
    // Takes the pool at the moment the start is shown, so the rest cannot be finished and the
    // sheet stays in its loading state until poolTaken is reset.
    std::optional<TestSupport::ThreadPoolHold> poolTaken;
    QObject::connect(&sheet->model(), &EpisodeEditorViewModel::descriptionStartShown, sheet,
                     [&] { poolTaken.emplace(); });
    ASSERT_TRUE(TestSupport::spinUntil([&] { return poolTaken.has_value(); }));
    DescriptionEditor& editor = sheet->descriptionEditor();
    QTextCursor cursor = editor.textCursor();
    // Position 20, right after "talk". The typed word must later appear at this place in the
    // complete notes, and not at their start or end.
    cursor.setPosition(QStringLiteral("Paragraph 0: we talk").size());
    editor.setTextCursor(cursor);
    QTest::keyClicks(&editor, QStringLiteral(" quietly"));
    EXPECT_EQ(sheet->descriptionStatus().text(),
              QStringLiteral("Loading the description… What you type is added once it has loaded."));

    sheet->saveButton().click();
    settle();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isSaving());
    EXPECT_EQ(sheet->descriptionStatus().text(), QStringLiteral("Saving the description…"));
    EXPECT_FALSE(sheet->saveButton().isEnabled());
    EXPECT_FALSE(sheet->titleField().isEnabled());
    // While it saves, the sheet must not give way to Esc either: closing now would lose the keys
    // that are still waiting for the notes.
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(sheet && sheet->isVisible()) << "the sheet closed before its notes were saved";

    // Releases the pool, so the rest of the notes is made, the waiting keys go in, the result is
    // written and the sheet closes, with no further input from the test.
    poolTaken.reset();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.isNull(); }));
    EXPECT_TRUE(item->episodeDescription().startsWith(QStringLiteral("Paragraph 0: we talk quietly about lathes")))
        << item->episodeDescription().left(60).toStdString();
    EXPECT_TRUE(item->rssMetadata()->htmlDescription()->startsWith(
        QStringLiteral("<p>Paragraph 0: we talk quietly about <b>lathes</b>")))
        << item->rssMetadata()->htmlDescription()->left(80).toStdString();
}

// Long notes whose writing fails, for want of memory or for any other reason: the sheet leaves
// "Saving the description…", takes edits and Cancel again, says that the description was not
// saved and why, and keeps what was typed where it was typed; nothing is stored until a Save
// that writes.
TEST_F(EditorSheet, LongShowNotesThatCannotBeWrittenLeaveTheSheetOpenSayingWhyWithWhatWasTyped)
{
    makeEditorController();
    QString html;
    Episode* item = itemWithLongShowNotes(html);
    const QString storedTitle = item->title();
    QPointer<EpisodeEditorView> sheet = openEpisodeEditor(parentWindow(), *controller, item->id());
    episodeSheet = sheet;
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet->model().isDescriptionLoaded(); }));
    settle();
    DescriptionEditor& editor = sheet->descriptionEditor();
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(QStringLiteral("Paragraph 0: we talk").size());
    editor.setTextCursor(cursor);
    QTest::keyClicks(&editor, QStringLiteral(" quietly"));
    type(sheet->titleField(), QStringLiteral("Turning"));

    // Running out of memory is described in the sheet's own words, while an error that carries a
    // message is shown with that message. Each reason is set into the same status line.
    const struct {
        const char* name;
        std::function<void()> fail;
        QString why;
    } failures[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, QStringLiteral("There was not enough memory to write it.")},
        {"an error of its own", [] { throw Platform::waveloreError(QStringLiteral("The text could not be converted.")); },
         QStringLiteral("The text could not be converted.")},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // The writer refers to the current table entry, which outlives the loop, and each round
        // installs its own. Both entries throw, so the return statement only gives the function
        // its result type.
        sheet->model().setDescriptionWriter([&failure](const QTextDocument&, const Platform::CancellationToken&) {
            failure.fail();
            return StoredDescription();
        });
        // The pool is taken until the sheet has said it saves, which a failing writer would
        // otherwise overtake.
        std::optional<TestSupport::ThreadPoolHold> poolTaken(std::in_place);
        sheet->saveButton().click();
        EXPECT_EQ(sheet->descriptionStatus().text(), QStringLiteral("Saving the description…"));
        EXPECT_FALSE(sheet->cancelButton().isEnabled());
        poolTaken.reset();
        // Ends on either outcome, so a sheet that wrongly closed is reported by the next assertion
        // instead of by a timeout.
        ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.isNull() || !sheet->isSaving(); }));
        ASSERT_FALSE(sheet.isNull()) << "the sheet closed without its notes";
        EXPECT_EQ(sheet->descriptionStatus().text(),
                  QStringLiteral("The description was not saved. %1 What you typed is still here.").arg(failure.why));
        EXPECT_TRUE(sheet->descriptionStatus().isVisibleTo(sheet));
        EXPECT_TRUE(sheet->saveButton().isEnabled());
        EXPECT_TRUE(sheet->cancelButton().isEnabled());
        EXPECT_TRUE(sheet->titleField().isEnabled());
        EXPECT_TRUE(editor.isEnabled() && !editor.isReadOnly());
        EXPECT_EQ(editor.document(), &sheet->model().episodeDescription());
        EXPECT_TRUE(editor.document()->toPlainText().startsWith(QStringLiteral("Paragraph 0: we talk quietly about")))
            << editor.document()->toPlainText().left(60).toStdString();
        // Position 28, the 20 characters before the typed word plus the 8 of " quietly", so typing
        // can go on where it stopped.
        EXPECT_EQ(editor.textCursor().position(), QStringLiteral("Paragraph 0: we talk quietly").size());
        // The title was changed as well and could have been stored by itself. It must not be,
        // because a save goes through as a whole or not at all.
        EXPECT_EQ(item->title(), storedTitle) << "saved without its notes";
        EXPECT_EQ(item->rssMetadata()->htmlDescription(), html);
    }

    // Typing on, then a Save that writes: all of it is stored, and the sheet closes.
    QTest::keyClicks(&editor, QStringLiteral(" and"));
    // An empty function brings back the normal writing, so this Save can succeed.
    sheet->model().setDescriptionWriter({});
    sheet->saveButton().click();
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(item->title(), QStringLiteral("Turning"));
    EXPECT_TRUE(item->episodeDescription().startsWith(QStringLiteral("Paragraph 0: we talk quietly and about lathes")))
        << item->episodeDescription().left(60).toStdString();
    Platform::workPool().waitForDone();
    settle();
}

TEST_F(EditorSheet, ASheetWhoseEpisodeIsDeletedCloses)
{
    AppController& app = makeEditorController();
    Episode* episode = addEpisode(makeFeed(), QStringLiteral("Doomed"));
    // The returned reference is not kept, since the sheet is about to disappear; only the guarded
    // pointer is used from here on.
    episodeEditor(*episode);
    ASSERT_FALSE(episodeSheet.isNull());
    app.deleteEpisodes({episode});
    ASSERT_TRUE(TestSupport::spinUntil([&] { return episodeSheet.isNull(); }));
}

TEST_F(EditorSheet, TheFeedSheetNamesItsModeAndShowsTheRightPicture)
{
    AppController& app = makeEditorController();
    FeedEditorView& fresh = feedEditor(nullptr);
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("New Feed"));
    EXPECT_EQ(fresh.confirmButton().text(), QStringLiteral("Create"));
    EXPECT_FALSE(fresh.confirmButton().isEnabled());
    EXPECT_FALSE(fresh.artworkPicture().isVisibleTo(&fresh)) << "nothing until a picture is picked";
    EXPECT_EQ(fresh.categoryPicker().currentText(), QStringLiteral("Society & Culture"));
    EXPECT_EQ(fresh.categoryPicker().count(), 19);
    EXPECT_EQ(fresh.typePicker().currentText(), QStringLiteral("Episodic"));
    type(fresh.titleField(), QStringLiteral(" \t"));
    EXPECT_FALSE(fresh.confirmButton().isEnabled());
    fileDialogs.queueReply({pictureFile(QStringLiteral("pick.png"), 50, 80, "PNG")});
    fresh.chooseArtworkButton().click();
    // The picked picture is read on the pool and shown once it is there.
    EXPECT_TRUE(TestSupport::spinUntil(
        [&] { return fresh.artworkPicture().property("symbol").toString() == QStringLiteral("picked"); }));
    EXPECT_TRUE(fresh.artworkPicture().isVisibleTo(&fresh));
    fresh.cancelButton().click();
    settle();
    EXPECT_TRUE(context().fetch<PodcastFeed>().empty()) << "Cancel creates nothing";
    EXPECT_FALSE(app.showingNewFeed());

    PodcastFeed* plain = makeFeed(QStringLiteral("Plain"));
    FeedEditorView& editing = feedEditor(plain);
    EXPECT_EQ(editing.windowTitle(), QStringLiteral("Edit Feed"));
    EXPECT_EQ(editing.confirmButton().text(), QStringLiteral("Save"));
    EXPECT_EQ(editing.artworkPicture().property("symbol").toString(), QStringLiteral("dot.radiowaves.left.and.right"));
    editing.cancelButton().click();
    settle();

    // The artwork has to be stored before the sheet opens, because the sheet reads it at that
    // point.
    ASSERT_TRUE(TestSupport::await(app.setFeedArtwork(*plain, pictureFile(QStringLiteral("s.jpg"), 40, 40, "JPEG"))));
    FeedEditorView& pictured = feedEditor(plain);
    EXPECT_TRUE(TestSupport::spinUntil(
        [&] { return pictured.artworkPicture().property("symbol").toString() == QStringLiteral("stored"); }));

    // Typing reads nothing from disk: the stored picture was read once, when the sheet opened.
    const QString stored = app.feedArtworkURL(*plain)->toLocalFile();
    {
        QFile file(stored);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a picture");
    }
    type(pictured.titleField(), QStringLiteral("Retitled"));
    EXPECT_EQ(pictured.model().title(), QStringLiteral("Retitled"));
    EXPECT_EQ(pictured.artworkPicture().property("symbol").toString(), QStringLiteral("stored"));
}

TEST_F(EditorSheet, ValuesThePickersLackAreWrittenBackAndCancelLeavesTheFeedAlone)
{
    makeEditorController();
    PodcastFeed* feed = makeFeed(QStringLiteral("Odd"));
    feed->setItunesCategory(QStringLiteral("Knitting"));
    feed->setItunesType(QStringLiteral("bonus"));
    feed->setLanguage(FeedLanguage::italian);
    context().save();

    FeedEditorView& cancelled = feedEditor(feed);
    cancelled.hostOnlineToggle().click();
    fileDialogs.queueReply({pictureFile(QStringLiteral("c.png"), 10, 10, "PNG")});
    cancelled.chooseArtworkButton().click();
    type(cancelled.titleField(), QStringLiteral("Other"));
    cancelled.cancelButton().click();
    settle();
    // That nothing happens cannot be awaited as a condition, so this gives the picked picture, or
    // a request to the service, a short time to show an effect after Cancel.
    QTest::qWait(50);
    EXPECT_EQ(feed->title(), QStringLiteral("Odd"));
    EXPECT_FALSE(feed->isOnline());
    EXPECT_FALSE(feed->artworkFileName());
    EXPECT_TRUE(service.requests().isEmpty());

    FeedEditorView& sheet = feedEditor(feed);
    // An unknown value leaves the picker without a selection. Falling back to the first entry
    // would let the next Save replace "Knitting" with a category nobody chose.
    EXPECT_EQ(sheet.categoryPicker().currentIndex(), -1);
    EXPECT_EQ(sheet.typePicker().currentIndex(), -1);
    EXPECT_EQ(sheet.languagePicker().selection(), FeedLanguage::italian);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return sheet.model().isDescriptionLoaded(); }));
    sheet.descriptionField().setPlainText(QStringLiteral("About"));
    sheet.confirmButton().click();
    // The edited description is written on the pool before the sheet saves and closes.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return feedSheet.isNull(); }));
    EXPECT_EQ(feed->itunesCategory(), QStringLiteral("Knitting"));
    EXPECT_EQ(feed->itunesType(), QStringLiteral("bonus"));
    EXPECT_EQ(feed->feedDescription(), QStringLiteral("About"));

    FeedEditorView& picked = feedEditor(feed);
    picked.categoryPicker().setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
    // the signal is sent by hand to stand for one. Entry 2 is "Comedy", and entry 1 of the type
    // picker is stored as "serial".
    Q_EMIT picked.categoryPicker().activated(2);
    picked.typePicker().setCurrentIndex(1);
    Q_EMIT picked.typePicker().activated(1);
    picked.confirmButton().click();
    settle();
    EXPECT_EQ(feed->itunesCategory(), QStringLiteral("Comedy"));
    EXPECT_EQ(feed->itunesType(), QStringLiteral("serial"));
}

TEST_F(EditorSheet, TheMainWindowPresentsTheEditorsTheControllerAsksFor)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed(QStringLiteral("Shown"));
    Episode* episode = addEpisode(feed, QStringLiteral("Ep"));
    context().save();
    // Only a new feed may start from this setting. The feed made above is not online, and its
    // sheet must show that further down although the default is now on.
    preferences.setDefaultFeedOnline(true);
    window = std::make_unique<MainWindow>(app, LibraryOperations{},
                                          [](QWidget*, const QString&, const QString&, const QString&) { return false; });
    window->resize(1200, 700);
    window->show();
    settle();

    // The window is not told to open anything: it has to react to the controller's state, and
    // closing the sheet has to clear that state again. The same round follows for an existing feed
    // and for an episode.
    app.setShowingNewFeed(true);
    settle();
    auto* newFeed = window->findChild<FeedEditorView*>(QStringLiteral("newFeedEditor"));
    ASSERT_NE(newFeed, nullptr);
    EXPECT_TRUE(newFeed->model().isOnline()) << "a new feed starts with the default hosting setting";
    newFeed->cancelButton().click();
    settle();
    EXPECT_FALSE(app.showingNewFeed());

    app.setEditingFeed(feed);
    settle();
    // Searched for by type alone, which works because the sheet for the new feed has already been
    // deleted by now.
    auto* feedEditorSheet = window->findChild<FeedEditorView*>();
    ASSERT_NE(feedEditorSheet, nullptr);
    EXPECT_FALSE(feedEditorSheet->model().isNewFeed());
    EXPECT_FALSE(feedEditorSheet->model().isOnline());
    feedEditorSheet->cancelButton().click();
    settle();
    EXPECT_EQ(app.editingFeed(), nullptr);

    app.setEditingEpisode(episode);
    settle();
    auto* episodeEditorSheet = window->findChild<EpisodeEditorView*>();
    ASSERT_NE(episodeEditorSheet, nullptr);
    EXPECT_EQ(episodeEditorSheet->model().episodeID(), episode->id());
    episodeEditorSheet->saveButton().click();
    settle();
    EXPECT_EQ(app.editingEpisode(), nullptr);
    // Looks for a sheet that was merely hidden: the controller's state could be cleared while the
    // widget still lingered in the window.
    EXPECT_EQ(window->findChild<EpisodeEditorView*>(), nullptr);
}
