#pragma once

#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "Wavelore/Views/Shared/Confirmation.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QAction;
class QFormLayout;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace Tallyloom {
class PlaybackTranscriptView;
}

namespace Wavelore {

class ChangeCoalescer;
class EpisodePlayer;
class LongTextLabel;

// The main window's right-hand column: the selected episode with its tool buttons, player,
// details or transcript, and the toolbar of its actions. It follows the controller's
// selection by itself. The section picked (details or transcript) stays when another episode
// is selected.
class EpisodeDetailView : public QWidget {
    Q_OBJECT
public:
    enum class Section { details, transcript };

    EpisodeDetailView(AppController& controller, ChangeCoalescer& changes, EpisodePaneServices services,
                      ConfirmPrompt confirm, QWidget* parent = nullptr);
    ~EpisodeDetailView() override;

    EpisodePanePresenter& presenter() const { return *m_presenter; }
    EpisodePlayer* player() const { return m_player; }
    Section section() const { return m_section; }
    void setSection(Section section);
    bool showsPlaceholder() const;

    // Widgets, for tests and screenshots.
    QToolBar* toolBar() const { return m_toolBar; }
    QPushButton* toolButton(const QString& windowID) const;
    QAction* toolbarAction(const QString& id) const;
    QMenu* shareMenu() const { return m_shareMenu; }
    QMenu* moreMenu() const { return m_moreMenu; }
    QAbstractButton* sectionButton(Section section) const;
    QWidget* bylineRow() const { return m_byline; }
    QWidget* badgeRow() const { return m_badges; }
    QFormLayout* metadataForm() const { return m_metadata; }
    QFormLayout* podcastMetadataForm() const { return m_podcastMetadata; }
    LongTextLabel* description() const { return m_description; }
    Tallyloom::PlaybackTranscriptView* transcriptView() const;

    // Asks "Delete this episode?" for the shown episode and deletes it when confirmed.
    void confirmDelete();

    // The column is never narrower than 300, nor than its player's controls need.
    static constexpr int kLeastWidth = 300;
    QSize minimumSizeHint() const override;

private:
    void showSelectedEpisode();
    void render();
    void renderToolbar(const EpisodePaneState& state);
    void renderDetails(const EpisodePaneState& state);
    void renderTranscript(const EpisodePaneState& state);
    void fillMenu(QMenu* menu, const QList<MenuEntry>& entries);

    AppController& m_controller;
    EpisodePanePresenter* m_presenter;
    ConfirmPrompt m_confirm;
    Section m_section = Section::details;

    QStackedWidget* m_pages;
    QWidget* m_placeholder;
    QWidget* m_content;
    QToolBar* m_toolBar;
    QAction* m_rssAction;
    QAction* m_editAction;
    QAction* m_shareAction;
    QAction* m_deleteAction;
    QAction* m_moreAction;
    QMenu* m_shareMenu;
    QMenu* m_moreMenu;
    QToolButton* m_sectionButtons[2];
    QList<QPushButton*> m_toolButtons;
    EpisodePlayer* m_player;
    QStackedWidget* m_sections;
    QLabel* m_title;
    QWidget* m_byline;
    QWidget* m_badges;
    LongTextLabel* m_description;
    QFormLayout* m_metadata;
    QLabel* m_podcastHeading;
    QFormLayout* m_podcastMetadata;
    QWidget* m_podcastSection;
    QVBoxLayout* m_transcriptBox;
    QPointer<QWidget> m_transcript;
    // What the transcript view was made for; another file or transcriber makes a new one.
    QString m_transcriptKey;
};

} // namespace Wavelore
