#pragma once

#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Shared/LibraryOperations.h"

#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QTimer;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class ChannelSubscription;
class PodcastFeed;

// One subscription of the shown feed: kind symbol, name and status, format picker, "Browse",
// the sync switch and delete (which asks first). Acts on the subscription by id.
class SubscriptionRow : public QWidget {
    Q_OBJECT
public:
    SubscriptionRow(AppController& controller, const LibraryOperations& operations, ConfirmPrompt confirm,
                    QUuid subscriptionID, QWidget* parent = nullptr);

    void refresh();
    // The kind symbol's name and whether it is drawn in the accent colour.
    static QString kindSymbol(const ChannelSubscription& subscription);
    QString symbol() const;
    bool symbolTinted() const;
    QString statusText() const;
    QComboBox& formatPicker() const { return *m_format; }
    QPushButton& browseButton() const { return *m_browse; }
    QCheckBox& syncSwitch() const { return *m_sync; }
    QToolButton& deleteButton() const { return *m_delete; }
    // Asks, then deletes the subscription; false when it was kept.
    bool confirmDelete();

private:
    ChannelSubscription* subscription() const;

    class NameLabel;

    AppController& m_controller;
    const LibraryOperations& m_operations;
    ConfirmPrompt m_confirm;
    QUuid m_subscriptionID;
    QLabel* m_symbol;
    NameLabel* m_name;
    QLabel* m_status;
    QComboBox* m_format;
    QPushButton* m_browse;
    QCheckBox* m_sync;
    QToolButton* m_delete;
    bool m_refreshing = false;
};

// The top of a selected feed: artwork (a click replaces it), title, episode count and
// description, the link buttons for podcast apps, "Edit", and the feed's subscriptions.
class FeedHeader : public QWidget {
    Q_OBJECT
public:
    FeedHeader(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm, LibraryOperations operations,
               QWidget* parent = nullptr);

    void setFeedID(const std::optional<QUuid>& feedID);
    void refresh();

    QToolButton& artworkButton() const { return *m_artwork; }
    QLabel& titleLabel() const;
    QLabel& countLabel() const { return *m_count; }
    QLabel& descriptionLabel() const { return *m_description; }
    QProgressBar& publishingIndicator() const { return *m_publishing; }
    QPushButton& copyLinkButton() const { return *m_copyLink; }
    QPushButton& appLinkButton() const { return *m_appLink; }
    QPushButton& editButton() const { return *m_edit; }
    QToolButton& localLinksButton() const { return *m_localLinks; }
    const std::vector<SubscriptionRow*>& subscriptionRows() const { return m_rows; }

    // The artwork chooser a click on the picture runs.
    void chooseArtwork();
    // Moves the subscriptions' "synced … ago" on; it runs only while they are on screen.
    QTimer& statusTicker() const { return *m_statusTicker; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PodcastFeed* feed() const;
    // Whether a library change touches what the header shows: the feed, its subscriptions or
    // how many episodes it has. A change that names nothing may touch anything.
    bool shows(const QSet<QUuid>& changedIDs) const;
    void showArtwork(const PodcastFeed& feed);
    void rebuildRows(const PodcastFeed* feed);
    void tickWhileShown();

    class TitleLabel;

    AppController& m_controller;
    ConfirmPrompt m_confirm;
    LibraryOperations m_operations;
    std::optional<QUuid> m_feedID;
    QToolButton* m_artwork;
    // The picture the artwork button shows (the placeholder while none or while it is decoded).
    QString m_artworkPath;
    qint64 m_artworkPixmapKey = 0;
    TitleLabel* m_title;
    QLabel* m_count;
    QLabel* m_description;
    QProgressBar* m_publishing;
    QPushButton* m_copyLink;
    QPushButton* m_appLink;
    QPushButton* m_edit;
    QToolButton* m_localLinks;
    QVBoxLayout* m_rowsLayout;
    std::vector<SubscriptionRow*> m_rows;
    std::vector<QUuid> m_rowIDs;
    qsizetype m_shownEpisodeCount = -1;
    QTimer* m_statusTicker;
};

} // namespace Wavelore
