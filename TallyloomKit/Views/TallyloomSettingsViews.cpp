/*
 * Shows the stored transcript language and chapter prompt and writes the user's changes back at
 * once, with no apply step. Both settings follow the same loop: a user's change goes to the shared
 * SettingsStore, and its valueChanged signal brings the widget back in line with the stored value,
 * wherever the change came from. Each widget is filled once before its handlers are connected, so
 * the first fill stores nothing.
 */
#include "TallyloomKit/Views/TallyloomSettingsViews.h"

#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/TallyloomSettings.h"

#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Tallyloom {

ChapterPromptSection::ChapterPromptSection(QWidget* parent)
    : QGroupBox(tr("Chapter Prompt"), parent), m_editor(new QPlainTextEdit(this)), m_reset(new QPushButton(tr("Reset to Default"), this))
{
    auto* layout = new QVBoxLayout(this);
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The editor alone is as tall as the whole fixed-size settings view, so the button and footer
    // below it are reached through the scroll area that TallyloomSettingsView puts around this
    // section.
    m_editor->setMinimumHeight(600);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(m_editor);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_reset);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto* footer = new QLabel(
        tr("Wrap text in [sponsors] ... [else] ... [/sponsors] to switch it with the Detect Sponsors toolbar toggle. "
           "The [sponsors] half is used when detection is on, the optional [else] half when it is off."),
        this);
    footer->setWordWrap(true);
    footer->setTextFormat(Qt::PlainText);
    QPalette secondary = footer->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    footer->setPalette(secondary);
    layout->addWidget(footer);

    showStoredPrompt();
    // setPlainText emits textChanged too. Without the m_showing test, displaying the default
    // prompt would store it as if the user had typed it.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing) {
            Platform::SettingsStore::shared().setString(TallyloomSettings::kChapterPrompt, m_editor->toPlainText());
        }
    });
    // Only the key is removed here. The editor gets the default text through the valueChanged
    // handler below, when showStoredPrompt finds no stored prompt.
    connect(m_reset, &QPushButton::clicked, this,
            [] { Platform::SettingsStore::shared().remove(TallyloomSettings::kChapterPrompt); });
    connect(&Platform::SettingsStore::shared(), &Platform::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == TallyloomSettings::kChapterPrompt) {
            showStoredPrompt();
        }
    });
}

void ChapterPromptSection::showStoredPrompt()
{
    const QString prompt = TallyloomSettings::chapterPrompt().value_or(ChapterGenerator::defaultPrompt());
    // The editor's own edits come back as a change of the setting; the text is already there.
    if (m_editor->toPlainText() == prompt) {
        // Leaving early also keeps the cursor and the undo history, which setPlainText would reset
        // at every keystroke.
        return;
    }
    m_showing = true;
    m_editor->setPlainText(prompt);
    m_showing = false;
}

// displayName is what the user reads; identifier is what is stored and later looked up with
// findData, so changing an identifier leaves values already stored without a match.
const QList<TallyloomSettingsView::Locale>& TallyloomSettingsView::locales()
{
    static const QList<Locale> list{
        {tr("English (US)"), QStringLiteral("en-US")},
        {tr("English (UK)"), QStringLiteral("en-GB")},
        {tr("German"), QStringLiteral("de-DE")},
        {tr("Spanish"), QStringLiteral("es-ES")},
        {tr("French"), QStringLiteral("fr-FR")},
        {tr("Italian"), QStringLiteral("it-IT")},
        {tr("Portuguese (BR)"), QStringLiteral("pt-BR")},
        {tr("Dutch"), QStringLiteral("nl-NL")},
        {tr("Japanese"), QStringLiteral("ja-JP")},
        {tr("Korean"), QStringLiteral("ko-KR")},
        {tr("Chinese (Simplified)"), QStringLiteral("zh-CN")},
    };
    return list;
}

TallyloomSettingsView::TallyloomSettingsView(QWidget* parent)
    : QTabWidget(parent), m_language(new QComboBox), m_prompt(new ChapterPromptSection)
{
    setFixedSize(700, 600);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* general = new QWidget(scroll);
    auto* layout = new QVBoxLayout(general);
    auto* form = new QFormLayout;
    for (const Locale& locale : locales()) {
        m_language->addItem(locale.displayName, locale.identifier);
    }
    form->addRow(tr("Transcript Language"), m_language);
    layout->addLayout(form);
    layout->addWidget(m_prompt);
    scroll->setWidget(general);
    addTab(scroll, Platform::symbolIcon(QStringLiteral("gearshape")), tr("General"));

    showStoredLocale();
    // activated is sent for a user's choice only, not for setCurrentIndex, so showStoredLocale
    // cannot write back through this handler.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        Platform::SettingsStore::shared().setString(TallyloomSettings::kTranscriptLocale,
                                                    m_language->itemData(index).toString());
    });
    connect(&Platform::SettingsStore::shared(), &Platform::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == TallyloomSettings::kTranscriptLocale) {
            showStoredLocale();
        }
    });
}

// For an identifier outside the list, such as "en-AU", findData returns -1, and index -1 clears
// the selection. The stored value stays as it is until the user picks an entry.
void TallyloomSettingsView::showStoredLocale()
{
    // A stored identifier that the list does not offer shows no choice rather than a wrong one.
    m_language->setCurrentIndex(m_language->findData(TallyloomSettings::transcriptLocale()));
}

} // namespace Tallyloom
