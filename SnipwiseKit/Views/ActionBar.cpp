/*
 * Lays out the editor's top row once and then keeps it in step with the AppModel. Typing and
 * clicks go to the model's methods; the model's change signals come back to refresh, which sets
 * enabled and visible states from the model's answers, so the bar holds no editing state of its
 * own. Whether the model is hosted is settled at construction and decides which buttons exist.
 */
#include "SnipwiseKit/Views/ActionBar.h"

#include "Platform/Ports/Clipboard.h"
#include "Platform/Widgets/SymbolButton.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/ViewSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace Snipwise {

namespace {
// The button needs its text first: the tool tip is made from it, as in "Import (Ctrl+I)", and a
// later setText would clear the shortcut.
void setShortcut(QPushButton* button, const QKeySequence& keys)
{
    button->setShortcut(keys);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(button->text(), keys.toString(QKeySequence::NativeText)));
}
} // namespace

ActionBar::ActionBar(AppModel* model, Platform::Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), m_model(model), m_clipboard(clipboard)
{
    auto* row = new QHBoxLayout(this);
    row->setSpacing(15);

    const int iconSide = fontMetrics().height() * 3 / 2;
    auto* magnifier = ViewSupport::symbolImage(QStringLiteral("magnifyingglass"), iconSide, this);
    row->addWidget(magnifier);

    m_linkField = new QLineEdit(this);
    m_linkField->setFrame(false);
    m_linkField->setPlaceholderText(QStringLiteral("YouTube URL or Video ID"));
    m_linkField->setText(model->input());
    ViewSupport::scaleFont(m_linkField, 1.45);
    // Room for a whole video link, also beside the standalone editor's extra buttons.
    m_linkField->setMinimumWidth(
        m_linkField->fontMetrics().horizontalAdvance(QStringLiteral("YouTube URL or Video ID")) + 16);
    // textEdited fires for the user's edits only, not for setText, so filling the field from the
    // model does not report back to it.
    connect(m_linkField, &QLineEdit::textEdited, model, &AppModel::setInput);
    connect(m_linkField, &QLineEdit::returnPressed, model, &AppModel::startFetch);
    connect(model, &AppModel::inputChanged, this, [this] {
        // Setting the same text again would throw the cursor to the end while someone types in the
        // middle.
        if (m_linkField->text() != m_model->input()) {
            m_linkField->setText(m_model->input());
        }
    });
    row->addWidget(m_linkField, 1);

    m_loadButton = Platform::symbolButton(QStringLiteral("Load"), QStringLiteral("arrow.down.circle.fill"), this);
    m_loadButton->setDefault(false);
    connect(m_loadButton, &QPushButton::clicked, model, &AppModel::startFetch);
    row->addWidget(m_loadButton);

    if (!model->isHosted()) {
        m_pasteButton =
            Platform::symbolButton(QStringLiteral("Paste Chapters"), QStringLiteral("text.append"), this);
        connect(m_pasteButton, &QPushButton::clicked, this, &ActionBar::pasteChapters);
        row->addWidget(m_pasteButton);

        m_importButton = Platform::symbolButton(QStringLiteral("Import"), QStringLiteral("waveform"), this);
        m_importButton->setFlat(true);
        setShortcut(m_importButton, QKeySequence(Qt::CTRL | Qt::Key_I));
        connect(m_importButton, &QPushButton::clicked, model, &AppModel::openMedia);
        row->addWidget(m_importButton);
    }

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Exporting"));
    row->addWidget(m_progress);

    if (model->isHosted()) {
        m_exportButton =
            Platform::symbolButton(QStringLiteral("Save"), QStringLiteral("square.and.arrow.down.fill"), this);
        setShortcut(m_exportButton, QKeySequence(Qt::CTRL | Qt::Key_S));
    } else {
        m_exportButton =
            Platform::symbolButton(QStringLiteral("Export"), QStringLiteral("square.and.arrow.up.fill"), this);
        setShortcut(m_exportButton, QKeySequence(Qt::CTRL | Qt::Key_E));
    }
    connect(m_exportButton, &QPushButton::clicked, model, &AppModel::startExport);
    row->addWidget(m_exportButton);

    // The big buttons of the bar: a little larger than the toolkit's default.
    for (QPushButton* button : {m_loadButton, m_pasteButton, m_importButton, m_exportButton}) {
        if (button) {
            // A font height of 16 gives an icon side of 24, so a minimum height of 40 and icons of
            // 20. The sizes are set before the progress bar takes its width from the export
            // button's size hint.
            button->setMinimumHeight(iconSide + 16);
            button->setIconSize(QSize(iconSide * 2 / 3 + 4, iconSide * 2 / 3 + 4));
        }
    }
    // The progress takes the button's place at the button's width: the bar, and the window, keep
    // their size while a file is written.
    m_progress->setFixedWidth(m_exportButton->sizeHint().width());

    for (auto signal : {&AppModel::inputChanged, &AppModel::isFetchingChanged, &AppModel::isExportingChanged,
                        &AppModel::segmentsChanged, &AppModel::mediaURLChanged}) {
        // Loading has no signal in this list; AppModel::finishLoad ends it before setting the
        // segments, and their signal then brings the button states up to date.
        connect(model, signal, this, &ActionBar::refresh);
    }
    refresh();
}

void ActionBar::refresh()
{
    // The model may be destroyed before the bar; the guarded pointer is then null.
    if (!m_model) {
        return;
    }
    m_loadButton->setEnabled(m_model->canFetch());
    const bool exporting = m_model->isExporting();
    // Read-only rather than disabled, so the link can still be selected and copied during an
    // export.
    m_linkField->setReadOnly(exporting);
    for (QPushButton* button : {m_pasteButton, m_importButton}) {
        if (button) {
            button->setEnabled(m_model->canEdit());
        }
    }
    m_progress->setVisible(exporting);
    m_exportButton->setVisible(!exporting);
    m_exportButton->setEnabled(m_model->canExport());
}

void ActionBar::pasteChapters()
{
    const std::optional<QString> text = m_clipboard.text();
    // An empty clipboard is passed over silently; text without chapters reaches the model, which
    // reports that none were found.
    if (m_model && text && !text->isEmpty()) {
        m_model->importChapters(*text);
    }
}

} // namespace Snipwise
