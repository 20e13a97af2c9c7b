/*
 * Shows a fixed table of commands beside the keys their actions carry at the moment. The
 * constructor lays out a title and a value label per row, and refresh() fills the values by asking
 * the action source and matching actions to rows by their text. Table and labels are tied by
 * position alone.
 */
#include "Wavelore/Views/Settings/ShortcutsSettingsView.h"

#include "Wavelore/Views/Settings/SettingsControls.h"
#include "Wavelore/Views/Shared/SecondaryText.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace Wavelore {

namespace {
// Reduces a menu text to the bare command name, so "&Edit Metadata…" and "Edit Metadata" compare
// equal. Every ampersand goes, so a title with a plain "&" also matches a menu text that doubles
// it: both keep the two spaces around the gap.
QString plainTitle(QString text)
{
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QStringLiteral("…"))) {
        text.chop(1);
    } else if (text.endsWith(QStringLiteral("..."))) {
        text.chop(3);
    }
    return text.trimmed();
}
} // namespace

// Rows of one section must stay next to each other, as the constructor opens a new card whenever
// the section changes. The titles are translated once, on the first call.
const QList<ShortcutsSettingsView::Row>& ShortcutsSettingsView::rows()
{
    static const QList<Row> table{
        {tr("Library"), tr("New Feed")},
        {tr("Library"), tr("Paste YouTube URL")},
        {tr("Library"), tr("Import Media Files…")},
        {tr("Episodes"), tr("Play or Pause")},
        {tr("Episodes"), tr("Edit Metadata…")},
        {tr("Episodes"), tr("Select All Episodes")},
        {tr("Episodes"), tr("Deselect All Episodes")},
        {tr("Episodes"), tr("Delete Episode")},
        {tr("Downloads"), tr("Show Downloads & Processing")},
        {tr("Downloads"), tr("Pause or Resume Downloads")},
        {tr("Downloads"), tr("Sync Channels Now")},
    };
    return table;
}

QAction* ShortcutsSettingsView::actionForCommand(const QList<QAction*>& actions, const QString& title)
{
    const QString wanted = plainTitle(title);
    const bool isDelete = wanted == QStringLiteral("Delete Episode");
    for (QAction* action : actions) {
        const QString text = plainTitle(action->text());
        if (text == wanted) {
            return action;
        }
        // A delete action may name a count: "Delete 3 Episodes" starts with "Delete " and contains
        // "Episode", so it answers for the "Delete Episode" row. The first action that fits wins.
        if (isDelete && text.startsWith(QStringLiteral("Delete ")) && text.contains(QStringLiteral("Episode"))) {
            return action;
        }
    }
    return nullptr;
}

ShortcutsSettingsView::ShortcutsSettingsView(ActionSource actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    auto* layout = new QVBoxLayout(this);
    QString section;
    FormSection current;
    for (const Row& row : rows()) {
        // The section starts out empty, so the first row opens a card before anything is added to
        // one.
        if (row.section != section) {
            section = row.section;
            current = makeFormSection(section, this);
            layout->addWidget(current.box);
        }
        auto* title = new QLabel(row.title, this);
        title->setTextFormat(Qt::PlainText);
        auto* value = new QLabel(this);
        value->setTextFormat(Qt::PlainText);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setSecondaryStyle(value);
        current.rows->addRow(title, value);
        // Appended once per row, in table order: refresh() uses the row's index to find its label.
        m_values.append(value);
    }
    layout->addStretch();
    refresh();
}

void ShortcutsSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Keys or actions may have changed while the tab was hidden, so they are read again.
    refresh();
}

void ShortcutsSettingsView::refresh()
{
    // An empty std::function throws when called; without a source the list is empty and each key
    // stays blank.
    const QList<QAction*> actions = m_actions ? m_actions() : QList<QAction*>();
    for (qsizetype i = 0; i < rows().size(); ++i) {
        QAction* action = actionForCommand(actions, rows().at(i).title);
        m_values.at(i)->setText(action ? action->shortcut().toString(QKeySequence::NativeText) : QString());
    }
}

QStringList ShortcutsSettingsView::shortcutTexts() const
{
    QStringList texts;
    for (const QLabel* value : m_values) {
        texts.append(value->text());
    }
    return texts;
}

} // namespace Wavelore
