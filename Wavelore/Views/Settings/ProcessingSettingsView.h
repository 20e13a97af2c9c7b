#pragma once

#include "Wavelore/Views/Settings/SettingsControls.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace Platform {
class SettingsStore;
}

namespace Snipwise {
class SponsorCategoryDefaultsSection;
}
namespace Tallyloom {
class ChapterPromptSection;
}

namespace Wavelore {

class ChapterUsagePanel;
class EpisodeProcessor;
class Preferences;

// The Processing tab: chapter generation with the chapter service's usage, sponsor removal and
// the re-checks after release, the release delay of synced videos, kept originals, and the
// tool modules' default categories and chapter prompt. Every control writes its setting at once.
class ProcessingSettingsView : public QWidget {
    Q_OBJECT
public:
    // `settings` holds the chapter service's address.
    ProcessingSettingsView(Preferences& preferences, Platform::SettingsStore& settings, EpisodeProcessor* processor,
                           QWidget* parent = nullptr);

    QCheckBox& generateChapters() const { return *m_generateChapters; }
    QLineEdit& chapterServiceAddress() const { return *m_chapterService; }
    // Why the switch cannot take effect (empty while it can).
    QString chapterSwitchNote() const;
    // Why the address last typed was not kept (empty when it was).
    QString addressProblem() const;
    QCheckBox& removeChapterSponsors() const { return *m_removeChapterSponsors; }
    QCheckBox& removeSponsorBlock() const { return *m_removeSponsorBlock; }
    QCheckBox& refreshAfterRelease() const { return *m_refreshAfterRelease; }
    OptionPicker& refreshWindow() const { return *m_refreshWindow; }
    OptionPicker& releaseDelay() const { return *m_releaseDelay; }
    QCheckBox& deleteOriginals() const { return *m_deleteOriginals; }
    OptionPicker& originalRetention() const { return *m_originalRetention; }
    ChapterUsagePanel& usagePanel() const { return *m_usage; }
    bool rowShown(QWidget& field) const;
    bool showsCategories() const;
    bool showsChapterPrompt() const;

protected:
    // Each showing loads the chapter service's usage once.
    void showEvent(QShowEvent* event) override;

private:
    void showStoredValues();
    void storeChapterServiceAddress();

    Preferences& m_preferences;
    Platform::SettingsStore& m_settings;
    EpisodeProcessor* m_processor;
    FormSection m_sponsors;
    FormSection m_originals;
    QCheckBox* m_generateChapters;
    QLineEdit* m_chapterService;
    QLabel* m_chapterNote;
    QLabel* m_addressProblem;
    ChapterUsagePanel* m_usage;
    QCheckBox* m_removeChapterSponsors;
    QCheckBox* m_removeSponsorBlock;
    QCheckBox* m_refreshAfterRelease;
    OptionPicker* m_refreshWindow;
    OptionPicker* m_releaseDelay;
    QCheckBox* m_deleteOriginals;
    OptionPicker* m_originalRetention;
    Snipwise::SponsorCategoryDefaultsSection* m_categories;
    Tallyloom::ChapterPromptSection* m_prompt;
};

} // namespace Wavelore
