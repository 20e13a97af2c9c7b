#pragma once

#include "Wavelore/Models/LibraryEnums.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QCompleter;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace Wavelore {

class AppController;
class PodcastSuggestionsModel;
class PodcastFeed;

// The strip through which material enters: a video link (mode youtube), a podcast feed
// address (mode rss), or files from disk (mode local). The mode is the stored setting
// "importSource"; text, format and destination live in the controller, so they survive a
// change of mode.
class ImportBar : public QWidget {
    Q_OBJECT
public:
    explicit ImportBar(AppController& controller, QWidget* parent = nullptr);

    static constexpr const char* kSettingKey = "importSource";
    // The stored mode; local when nothing (or something unknown) is stored.
    static ImportSource storedMode(const AppController& controller);

    ImportSource mode() const { return m_mode; }
    void setFeeds(std::vector<PodcastFeed*> feeds);

    QLineEdit& linkField() const { return *m_link; }
    QLineEdit& searchField() const { return *m_search; }
    QPushButton& addButton() const { return *m_add; }
    QPushButton& importFileButton() const { return *m_importFile; }
    QToolButton& pasteButton() const { return *m_paste; }
    QComboBox& formatPicker() const { return *m_format; }
    QComboBox& destinationPicker() const { return *m_destination; }

    // Return in the podcast field: a feed address is subscribed into the destination, else the
    // first suggestion shown; plain words without suggestions stay in the field.
    void submitPodcastInput();

    // Podcast directory suggestions ---------------------------------------------------------
    PodcastSuggestionsModel& suggestions() const { return *m_suggestions; }
    QCompleter& completer() const { return *m_completer; }
    // What choosing a suggestion row does: its marker becomes the search text, which subscribes.
    void chooseSuggestion(int row);
    // True for an http or https address whose host has a dot.
    static bool isFeedAddress(const QString& text);

private:
    void applyMode();
    // The cursor goes to the field of the source now shown (files have none).
    void takeCursorToTheField();
    // Runs the suggestion search for the current search text (only in the podcast mode).
    void refreshSuggestions();
    void refreshDestinations();
    // The destination picker is as wide as the choice it shows, leaving the link field the rest.
    void fitDestinationToItsChoice();
    void refreshAddEnabled();
    std::optional<QUuid> destinationInList() const;

    AppController& m_controller;
    ImportSource m_mode = ImportSource::local;
    std::vector<PodcastFeed*> m_feeds;
    QToolButton* m_searchIcon;
    QLineEdit* m_link;
    QLineEdit* m_search;
    QToolButton* m_paste;
    QComboBox* m_format;
    QComboBox* m_destination;
    QPushButton* m_add;
    QPushButton* m_importFile;
    PodcastSuggestionsModel* m_suggestions;
    QCompleter* m_completer;
};

} // namespace Wavelore
