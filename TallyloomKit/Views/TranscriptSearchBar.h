#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

namespace Brindle {
class IconButton;
}

namespace Tallyloom {

class TranscriptSearch;

// The search field over a transcript, with the match counter, previous and next buttons
// (Ctrl+Up and Ctrl+Down) and the options menu.
class TranscriptSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptSearchBar(TranscriptSearch* search, QWidget* parent = nullptr);

    // "No results", or "<current> of <count>".
    static QString counterText(const TranscriptSearch& search);

    // Makes the previous/next shortcuts work while the focus is anywhere inside scope (the
    // pane that holds the bar and its list).
    void addShortcutsTo(QWidget* scope);

    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    QAction* previousAction() const { return m_previous; }
    QAction* nextAction() const { return m_next; }
    QAction* caseSensitiveAction() const { return m_caseSensitive; }
    QAction* wholeWordsAction() const { return m_wholeWords; }
    QAction* regexAction() const { return m_regex; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<TranscriptSearch> m_search;
    QLineEdit* m_field;
    QLabel* m_counter;
    QAction* m_previous;
    QAction* m_next;
    Brindle::IconButton* m_previousButton;
    Brindle::IconButton* m_nextButton;
    QToolButton* m_options;
    QAction* m_caseSensitive;
    QAction* m_wholeWords;
    QAction* m_regex;
};

} // namespace Tallyloom
