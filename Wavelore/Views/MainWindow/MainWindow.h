#pragma once

#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Shared/LibraryOperations.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class EpisodeDetailView;
class FeedDetailView;
class Sidebar;

// The main window: feeds, the selected feed, and the selected episode's column. It takes
// dropped files and web links, opens the file chooser when the controller asks, reports
// failed online publishing, and runs the controller's start-up work each time it is shown.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppController& controller, LibraryOperations operations = {},
               ConfirmPrompt confirm = messageBoxPrompt(), QWidget* parent = nullptr);
    ~MainWindow() override;

    Sidebar& sidebar() const { return *m_sidebar; }
    FeedDetailView& feedDetail() const { return *m_detail; }
    EpisodeDetailView& episodePane() const { return *m_episodePane; }
    bool showsDropOverlay() const;

    // Only local files and http/https links are taken, and only as a copy.
    static QList<QUrl> acceptedDropURLs(const QList<QUrl>& urls);
    // What a drop of these URLs does; true when any was taken.
    bool dropURLs(const QList<QUrl>& urls);

    // Subscription browsers ----------------------------------------------------------------
    // The browser sheet of the subscription in the controller's viewingChannel, if one is up.
    QDialog* subscriptionBrowser() const { return m_browser; }

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void feedsMayHaveChanged();
    void openFileImporter();
    void answerEarlierRequests();
    void showOnlineError();
    // Shows why an import the person started failed, once; reading it clears it.
    void showImportError();
    void showServerError();
    void showActionFailure();
    // A window-modal warning named `name`, unless one is up already; `clear` runs when it closes.
    void showErrorOnce(const QString& name, const QString& title, const std::optional<QString>& error,
                       std::function<void()> clear);
    void dismissUnbuiltSheets();
    // Opens (or keeps) the browser of viewingChannel; false when it has none to browse.
    bool presentSubscriptionBrowser();

    AppController& m_controller;
    ChangeCoalescer* m_changes;
    Sidebar* m_sidebar;
    FeedDetailView* m_detail;
    QWidget* m_overlay;
    EpisodeDetailView* m_episodePane;
    QList<QUuid> m_feedIDs;
    QPointer<QDialog> m_browser;
    QUuid m_browserSubscriptionID;
};

} // namespace Wavelore
