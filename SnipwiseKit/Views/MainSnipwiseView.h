#pragma once

#include "SnipwiseKit/SnipwiseRequest.h"
#include "SnipwiseKit/Views/AppModel.h"

#include <QMainWindow>
#include <QUrl>

#include <memory>
#include <optional>

class QAction;
class QSplitter;

namespace Brindle {
class MediaPlayerView;
class PlatformPlayer;
} // namespace Brindle

namespace Snipwise {

class ActionBar;
class SegmentList;
class SnipwiseInspectorView;

// The cut editor window for one media file: the player, the link bar, the segment list and the
// category inspector. Given an export callback it is hosted: Save hands the cut copy to the
// host. Without one it stands alone and exports to a file the user picks.
class MainSnipwiseView : public QMainWindow {
    Q_OBJECT
public:
    // `platformPlayer` replaces Qt Multimedia under the player (tests pass a fake).
    MainSnipwiseView(std::optional<QUrl> mediaURL, QString chapterText, std::optional<QString> videoInput,
                     ExportCallback onExport, SnipwisePorts ports, QWidget* parent = nullptr,
                     std::unique_ptr<Brindle::PlatformPlayer> platformPlayer = nullptr);
    // A hosted editor for a host's request; every export goes to `handler` with the request.
    MainSnipwiseView(const SnipwiseRequest& request, SnipwiseExportHandler handler, SnipwisePorts ports,
                     QWidget* parent = nullptr, std::unique_ptr<Brindle::PlatformPlayer> platformPlayer = nullptr);
    ~MainSnipwiseView() override;

    AppModel* model() const { return m_model; }
    ActionBar* actionBar() const { return m_actionBar; }
    SegmentList* segmentList() const { return m_segmentList; }
    SnipwiseInspectorView* inspector() const { return m_inspector; }
    // None until the editor has a media file.
    Brindle::MediaPlayerView* playerView() const { return m_playerView; }
    QAction* categoriesAction() const { return m_categoriesAction; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateTitle();
    void updatePlayer();
    void updateTimeline();
    // Widens the window when it first shows and once its video first shows, when the left column
    // then needs more room, so the inspector keeps its ideal width beside it. Nothing else widens
    // it: what a load, a save or playback shows fits the width the window has.
    void makeRoomForTheContent();

    AppModel* m_model;
    QSplitter* m_columns;
    QSplitter* m_rows;
    ActionBar* m_actionBar;
    SegmentList* m_segmentList;
    SnipwiseInspectorView* m_inspector;
    Brindle::MediaPlayerView* m_playerView = nullptr;
    QAction* m_categoriesAction;
    bool m_appeared = false;
    std::optional<int> m_givenWidth;
    // From the window's first showing, and from the moment its player first has a video, until
    // the window has made room for what they show.
    bool m_needsRoom = false;
    bool m_sawVideo = false;
};

} // namespace Snipwise
