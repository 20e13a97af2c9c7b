#pragma once

#include "Wavelore/Views/Browsers/BrowserRows.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QUuid>

class QListView;
class QStackedWidget;
class QLabel;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class ChannelSubscription;

// The items of the podcast feed the controller's browser holds, for one subscription, in feed
// order, with what each row shows. Rows exist only while the loaded channel belongs to the
// subscription, so another feed's items are never offered here.
class RSSBrowserModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Mark = ImportMark;
    enum Role {
        GuidRole = Qt::UserRole + 1,
        DetailRole,         // "<date> · <duration> · <S1E2>", the parts there are
        DescriptionRole,    // the plain description's start, may be empty
        ImageURLRole,       // the item's picture, else the fallback artwork; invalid for none
        FallbackSymbolRole, // "play.rectangle" for video items, "waveform" otherwise
        MarkRole,           // Mark as int
    };

    RSSBrowserModel(AppController& controller, QUuid subscriptionID, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The library changed: marks may have turned to imported.
    void refreshMarks();
    // The row's "Add": queues the item into the subscription's feed.
    void queueRow(int row);

private:
    void reload();
    ChannelSubscription* subscription() const;
    bool showsThisSubscription() const;

    AppController& m_controller;
    QUuid m_subscriptionID;
    int m_rows = 0;
};

// The sheet that lists every item of a podcast subscription's feed as its publisher lists it
// now, and adds single items to the subscription's feed. It loads the feed each time it opens.
class RSSBrowserView : public QDialog {
    Q_OBJECT
public:
    RSSBrowserView(AppController& controller, ChangeCoalescer& changes, QUuid subscriptionID,
                   QWidget* parent = nullptr);

    RSSBrowserModel& model() const { return *m_model; }
    QListView& list() const { return *m_list; }
    // Which content shows: "loading", "error", "list" or "empty".
    QString content() const;
    QString errorText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppController& m_controller;
    QUuid m_subscriptionID;
    RSSBrowserModel* m_model;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_error;
    QLabel* m_errorText = nullptr;
    QListView* m_list;
    QWidget* m_empty;
    bool m_started = false;
};

} // namespace Wavelore
