#include "CuemarkKit/Views/CuemarkSettingsView.h"

#include "CuemarkKit/Views/EditorShortcuts.h"

#include "Platform/Symbols.h"

#include <QFormLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Cuemark {

namespace {

QString keysOf(const QKeySequence& keys)
{
    return keys.toString(QKeySequence::NativeText);
}

// A command with several keys is listed by its first, the one its menu shows.
QString keysOf(const QList<QKeySequence>& keys)
{
    return keys.isEmpty() ? QString() : keysOf(keys.front());
}

} // namespace

QList<CuemarkSettingsView::ShortcutRow> CuemarkSettingsView::shortcutRows()
{
    return {
        {QStringLiteral("Play / Pause"), keysOf(EditorShortcuts::playPause())},
        {QStringLiteral("Add Chapter at Playhead"), keysOf(EditorShortcuts::addChapter())},
        {QStringLiteral("Duplicate"), keysOf(EditorShortcuts::duplicate())},
        {QStringLiteral("Open…"), keysOf(EditorShortcuts::open())},
        {QStringLiteral("Save"), keysOf(EditorShortcuts::save())},
        {QStringLiteral("Close Window"), keysOf(EditorShortcuts::closeWindow())},
    };
}

CuemarkSettingsView::CuemarkSettingsView(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Chapter Editor Settings"));
    auto* column = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    column->addWidget(m_tabs);

    auto* shortcuts = new QWidget(m_tabs);
    auto* form = new QFormLayout(shortcuts);
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const ShortcutRow& row : shortcutRows()) {
        auto* keys = new QLabel(row.keys, shortcuts);
        keys->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        keys->setForegroundRole(QPalette::PlaceholderText);
        form->addRow(row.title, keys);
    }
    m_tabs->addTab(shortcuts, Platform::symbolIcon(QStringLiteral("keyboard")), QStringLiteral("Shortcuts"));
    // No support tab: this program has no support address, web pages or store pages for links
    // to lead to, and a link must never point at a place that does not exist.

    setFixedSize(400, 320);
}

} // namespace Cuemark
