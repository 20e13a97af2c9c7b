#pragma once

#include <QDialog>

class QListView;
class QPushButton;
class QStackedWidget;
class QStyledItemDelegate;

namespace Wavelore {

class AppController;
class DownloadsModel;
class EpisodeProcessor;
class SpinnerTicker;

// The "Downloads & Processing" window: links being resolved, the download queue and the
// processing runs, with cancel and remove per job, "Clear Finished", and pause and resume of
// the queue. It keeps no state of its own; closing it sets the controller's showingDownloads
// back to false.
class DownloadsWindow : public QDialog {
    Q_OBJECT
public:
    DownloadsWindow(AppController& controller, EpisodeProcessor* processor, QWidget* parent = nullptr);

    DownloadsModel& model() const { return *m_model; }
    QListView& list() const { return *m_list; }
    bool showsPlaceholder() const;
    QPushButton& clearFinishedButton() const { return *m_clearFinished; }
    QPushButton& pauseButton() const { return *m_pause; }
    QPushButton& doneButton() const { return *m_done; }
    // The texts the row's last paint drew, line by line, top to bottom.
    QStringList linesAsDrawn(int row) const;
    // Whether busy rows are being redrawn so their spinners turn.
    bool spinnerTurns() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void showMenu(const QPoint& position);

    AppController& m_controller;
    DownloadsModel* m_model;
    QStackedWidget* m_stack;
    QListView* m_list;
    QPushButton* m_clearFinished;
    QPushButton* m_pause;
    QPushButton* m_done;
    SpinnerTicker* m_spinner = nullptr;
    QStyledItemDelegate* m_delegate = nullptr;
};

// What the window registry's "downloads" id opens: a window-modal sheet of `parent` when given.
QWidget* makeDownloadsWindow(AppController& controller, EpisodeProcessor* processor, QWidget* parent = nullptr);

} // namespace Wavelore
