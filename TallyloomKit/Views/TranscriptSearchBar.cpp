/*
 * Lets the user search a transcript, while a TranscriptSearch object keeps the query, the options
 * and the matches. Typing, toggling an option or stepping to a match only calls into that object;
 * its change signals then run refresh, which copies its state back into the widgets. A query set
 * elsewhere therefore shows up here too. The constructor ends with a refresh, once the widgets it
 * touches exist. The previous and next shortcuts need a call to addShortcutsTo before they work.
 */
#include "TallyloomKit/Views/TranscriptSearchBar.h"

#include "TallyloomKit/TranscriptSearch.h"

#include "BrindleKit/IconButton.h"
#include "Platform/Symbols.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace Tallyloom {

TranscriptSearchBar::TranscriptSearchBar(TranscriptSearch* search, QWidget* parent)
    : QWidget(parent), m_search(search), m_field(new QLineEdit(this)), m_counter(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 8, 6);

    m_field->setPlaceholderText(tr("Search transcript"));
    m_field->setFrame(false);
    m_field->setClearButtonEnabled(true);
    QFont larger = m_field->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.25);
    m_field->setFont(larger);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A transparent base lets the rounded panel drawn by paintEvent show through the field.
    QPalette clear = m_field->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(clear);
    layout->addWidget(m_field, 1);

    // Digits of equal width keep the counter from shifting as the numbers change; the fixed font
    // takes over the label's own size.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(m_counter->font().pointSizeF());
    m_counter->setFont(digits);
    QPalette secondary = m_counter->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_counter->setPalette(secondary);
    layout->addWidget(m_counter);

    m_previous = new QAction(Platform::symbolIcon(QStringLiteral("chevron.up")), tr("Previous Match"), this);
    m_previous->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    m_next = new QAction(Platform::symbolIcon(QStringLiteral("chevron.down")), tr("Next Match"), this);
    m_next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    // With this context a shortcut fires only while the focus is in a widget that lists the
    // action, or in one of its children. Being the action's parent is not enough, which is why
    // addShortcutsTo adds both actions to a scope.
    for (QAction* action : {m_previous, m_next}) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    connect(m_previous, &QAction::triggered, this, [this] { m_search->previousMatch(); });
    connect(m_next, &QAction::triggered, this, [this] { m_search->nextMatch(); });
    const auto withShortcut = [](QAction* action) {
        return action->text() + QStringLiteral(" (") + action->shortcut().toString(QKeySequence::NativeText)
            + QLatin1Char(')');
    };
    // The buttons trigger the actions instead of calling the search, so button and shortcut share
    // one path and one enabled state: a disabled action ignores trigger.
    m_previousButton = new Brindle::IconButton(m_previous->text(), QStringLiteral("chevron.up"), false,
                                               [this] { m_previous->trigger(); }, this);
    m_previousButton->setToolTip(withShortcut(m_previous));
    m_nextButton = new Brindle::IconButton(m_next->text(), QStringLiteral("chevron.down"), false,
                                           [this] { m_next->trigger(); }, this);
    m_nextButton->setToolTip(withShortcut(m_next));
    layout->addWidget(m_previousButton);
    layout->addWidget(m_nextButton);

    auto* menu = new QMenu(this);
    m_caseSensitive = menu->addAction(tr("Case Sensitive"));
    m_wholeWords = menu->addAction(tr("Whole Words"));
    m_regex = menu->addAction(tr("Regular Expression"));
    for (QAction* action : {m_caseSensitive, m_wholeWords, m_regex}) {
        action->setCheckable(true);
    }
    connect(m_caseSensitive, &QAction::toggled, this, [this](bool on) { m_search->setCaseSensitive(on); });
    connect(m_wholeWords, &QAction::toggled, this, [this](bool on) { m_search->setWholeWords(on); });
    connect(m_regex, &QAction::toggled, this, [this](bool on) { m_search->setRegex(on); });
    m_options = new QToolButton(this);
    m_options->setText(tr("Options"));
    m_options->setToolTip(tr("Options"));
    m_options->setIcon(Platform::symbolIcon(QStringLiteral("slider.horizontal.3")));
    m_options->setProperty("symbol", QStringLiteral("slider.horizontal.3"));
    // When the symbol yields no icon, the button shows its text instead of staying blank.
    m_options->setToolButtonStyle(m_options->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    m_options->setAutoRaise(true);
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_options->setMenu(menu);
    layout->addWidget(m_options);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_search->setQuery(text); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_search->nextMatch(); });
    // This list compiles only while the signals share one parameter list; a signal with other
    // arguments needs its own connect.
    for (auto signal : {&TranscriptSearch::queryChanged, &TranscriptSearch::caseSensitiveChanged,
                        &TranscriptSearch::wholeWordsChanged, &TranscriptSearch::regexChanged,
                        &TranscriptSearch::matchesChanged, &TranscriptSearch::currentMatchChanged}) {
        connect(search, signal, this, &TranscriptSearchBar::refresh);
    }
    refresh();
}

QString TranscriptSearchBar::counterText(const TranscriptSearch& search)
{
    if (search.matches().isEmpty()) {
        return tr("No results");
    }
    // currentMatch counts from 0, so index 2 among 7 matches reads "3 of 7".
    return tr("%1 of %2").arg(search.currentMatch() + 1).arg(search.matches().size());
}

void TranscriptSearchBar::addShortcutsTo(QWidget* scope)
{
    scope->addAction(m_previous);
    scope->addAction(m_next);
}

void TranscriptSearchBar::refresh()
{
    if (!m_search) {
        return;
    }
    // While the user types, the two texts are already equal, and setText would move the cursor to
    // the end. When they differ, setText emits textChanged, which hands the search the query it
    // already has.
    if (m_field->text() != m_search->query()) {
        m_field->setText(m_search->query());
    }
    const bool hasQuery = m_search->hasQuery();
    m_counter->setVisible(hasQuery);
    m_counter->setText(counterText(*m_search));
    m_previousButton->setVisible(hasQuery);
    m_nextButton->setVisible(hasQuery);
    m_previous->setEnabled(hasQuery);
    m_next->setEnabled(hasQuery);
    // The blockers last to the end of the function. Without them setChecked would emit toggled and
    // send each value back to the search.
    const QSignalBlocker blockCase(m_caseSensitive);
    const QSignalBlocker blockWords(m_wholeWords);
    const QSignalBlocker blockRegex(m_regex);
    m_caseSensitive->setChecked(m_search->caseSensitive());
    m_wholeWords->setChecked(m_search->wholeWords());
    m_regex->setChecked(m_search->regex());
    // Word boundaries are the expression's own business; the option keeps its value meanwhile.
    m_wholeWords->setEnabled(!m_search->regex());
}

void TranscriptSearchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of half a pixel puts the one-pixel outline on whole pixels: a bar of 200 by 40
    // gets a path from 0.5 to 199.5 across and from 0.5 to 39.5 down.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.92f);
    painter.fillPath(path, fill);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawPath(path);
}

} // namespace Tallyloom
