#pragma once

#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Shared/LibraryOperations.h"
#include "Wavelore/Views/Sidebar/FeedListView.h"

#include <QWidget>

class QLabel;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class ChapterUsageCard;
class FeedListModel;
class PodcastFeed;

// The first column: the feeds in the user's order, the selected one being the controller's
// selected feed; rows reorder by dragging; each row's menu edits, copies the podcast link,
// shows the folder or deletes (after a confirmation); "New Feed" at the top, the chapter
// usage card at the foot.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm, LibraryOperations operations,
            QWidget* parent = nullptr);

    FeedListModel& model() const { return *m_model; }
    FeedListView& list() const { return *m_list; }
    ChapterUsageCard& usageCard() const { return *m_usage; }

    // Asks, then deletes the feed; nothing happens when the user declines.
    void requestDelete(PodcastFeed* feed);
    static QString deleteTitle(const QString& feedTitle);

private:
    void showMenu(const QPoint& position);
    void selectRow(int row);
    void syncSelectionFromController();
    void refreshTexts();

    AppController& m_controller;
    ConfirmPrompt m_confirm;
    LibraryOperations m_operations;
    FeedListModel* m_model;
    FeedListView* m_list;
    QLabel* m_header;
    QLabel* m_empty;
    ChapterUsageCard* m_usage;
};

} // namespace Wavelore
