#pragma once

#include <QDialog>
#include <QUuid>

#include <vector>

class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QLabel;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class ChannelBrowserModel;

// The sheet that lists a channel or playlist subscription's uploads, filters them by title
// and adds single videos to the subscription's feed. It loads the first page when shown.
class ChannelBrowserView : public QDialog {
    Q_OBJECT
public:
    ChannelBrowserView(AppController& controller, ChangeCoalescer& changes, QUuid subscriptionID,
                       QWidget* parent = nullptr);

    ChannelBrowserModel& model() const { return *m_model; }
    QLineEdit& searchField() const { return *m_search; }
    QPushButton& loadMoreButton() const { return *m_loadMore; }
    QToolButton& formatButton(int index) const { return *m_formats[size_t(index)]; }
    QListView& list() const { return *m_list; }
    // Which content shows: "loading", "error", "list" or "noResults".
    QString content() const;
    QString errorText() const;
    // The row's "Add" (also what a click on its button does).
    void addRow(int row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppController& m_controller;
    ChannelBrowserModel* m_model;
    QLineEdit* m_search;
    std::vector<QToolButton*> m_formats;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_error;
    QLabel* m_errorText = nullptr;
    QWidget* m_listPage;
    QListView* m_list;
    QPushButton* m_loadMore;
    QWidget* m_noResults;
    QLabel* m_noResultsTitle;
    bool m_started = false;
};

} // namespace Wavelore
