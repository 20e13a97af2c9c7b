#pragma once

#include "SnipwiseKit/TimeRange.h"
#include "Wavelore/Views/EpisodePane/EpisodePaneServices.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace Wavelore {

class AppController;
class Episode;

// One of the three buttons that open the episode in a tool window.
struct ToolButtonState {
    // The window registry's identifier: "chapterEditor", "transcript" or "cutEditor".
    QString windowID;
    QString title;
    QString symbol;
    // "blue", "green" or "yellow".
    QString tint;
    bool enabled = false;
    QString help;
    friend bool operator==(const ToolButtonState&, const ToolButtonState&) = default;
};

struct LabelItem {
    QString text;
    QString symbol;
    friend bool operator==(const LabelItem&, const LabelItem&) = default;
};

struct Badge {
    enum class Style { secondary, warning, tint };
    QString text;
    QString symbol;
    Style style = Style::secondary;
    friend bool operator==(const Badge&, const Badge&) = default;
};

struct MetadataRow {
    QString label;
    QString value;
    friend bool operator==(const MetadataRow&, const MetadataRow&) = default;
};

// An entry of the toolbar's menus; a separator has no id.
struct MenuEntry {
    QString id;
    QString title;
    bool destructive = false;
    bool enabled = true;
    bool isSeparator() const { return id.isEmpty(); }
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// Everything the pane shows for one episode, computed from the episode, the controller and
// the settings at one moment. No widget reads the episode itself.
struct EpisodePaneState {
    std::optional<QUuid> episodeID;

    QList<ToolButtonState> tools;

    QString title;
    QList<LabelItem> byline;
    QList<Badge> badges;
    QString description;
    QList<MetadataRow> metadata;
    // Present when the episode came from a podcast item (it may hold no rows).
    std::optional<QList<MetadataRow>> podcastMetadata;

    // The RSS toggle's label.
    LabelItem rssToggle;
    QList<MenuEntry> shareMenu;
    QList<MenuEntry> moreMenu;

    // Player area: whether the video is shown, else the thumbnail file (when one is set).
    bool hasVideo = false;
    std::optional<QString> thumbnailPath;
    // Changes exactly when the player must load the episode again.
    QString playerKey;

    // Transcript section: the file whose transcript is shown, the cuts it must skip and where
    // its uncut timeline ends.
    std::optional<QString> transcriptMediaPath;
    Snipwise::TimeRanges transcriptCuts;
    std::optional<double> transcriptUncutEnd;
    // What the transcript section says while it has no transcript and none can come without the
    // person: why, and what they can do. None while one comes once the episode is transcribed.
    struct TranscriptNote {
        QString title;
        QString description;
        friend bool operator==(const TranscriptNote&, const TranscriptNote&) = default;
    };
    std::optional<TranscriptNote> noTranscriptNote;

    friend bool operator==(const EpisodePaneState&, const EpisodePaneState&) = default;

    const MenuEntry* moreEntry(const QString& id) const;
    QStringList moreIDs() const;
    QStringList shareIDs() const;
    const ToolButtonState& tool(const QString& windowID) const;
};

// The episode pane without widgets: it turns the shown episode into texts, symbols and enabled
// states, and carries out what the pane's buttons and menus ask. It holds the episode's id,
// never the episode, and looks it up for every action, so an episode deleted meanwhile is
// never touched.
class EpisodePanePresenter : public QObject {
    Q_OBJECT
public:
    EpisodePanePresenter(AppController& controller, EpisodePaneServices services, QObject* parent = nullptr);

    static EpisodePaneState stateFor(const AppController& controller, const EpisodePaneServices& services,
                                     const Episode* episode);
    // The message of the delete confirmation.
    static QString deleteMessage(const QString& title);

    const EpisodePaneState& state() const { return m_state; }
    const EpisodePaneServices& services() const { return m_services; }
    AppController& controller() const { return m_controller; }
    Episode* episode() const;

    // Shows this episode (none: the empty state) and recomputes.
    void setEpisodeID(const std::optional<QUuid>& id);
    // Recomputes; emits changed only when something shown differs.
    void refresh();

    // Opens the tool window; for the chapter generator and the cut editor only once the values
    // they are opened with are known, and only when the episode still exists then.
    void openTool(const QString& windowID);
    // Carries out a toolbar or menu entry by its id (the delete button is the pane's).
    void trigger(const QString& entryID);
    // Deletes the shown episode (after the pane asked).
    void deleteEpisode();

Q_SIGNALS:
    void changed();

private:
    AppController& m_controller;
    EpisodePaneServices m_services;
    std::optional<QUuid> m_episodeID;
    EpisodePaneState m_state;
    // The episode whose notes, still only in the store, were last asked for on the pool: asked
    // once per episode shown, so notes that cannot be read are not asked for again and again.
    std::optional<QUuid> m_storedNotesAskedFor;

    void readStoredNotes(const Episode& episode);
};

} // namespace Wavelore
