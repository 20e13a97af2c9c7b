#pragma once

#include <QGroupBox>
#include <QTabWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace Tallyloom {

// The prompt that chapter generation sends with the transcript: the editor always shows the
// prompt generation will use, every edit stores the whole text, and "Reset to Default" removes
// the stored prompt.
class ChapterPromptSection : public QGroupBox {
    Q_OBJECT
public:
    explicit ChapterPromptSection(QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* resetButton() const { return m_reset; }

private:
    void showStoredPrompt();

    QPlainTextEdit* m_editor;
    QPushButton* m_reset;
    bool m_showing = false;
};

// The module's own settings: the transcript language and the chapter prompt.
class TallyloomSettingsView : public QTabWidget {
    Q_OBJECT
public:
    struct Locale {
        QString displayName;
        QString identifier;
    };
    static const QList<Locale>& locales();

    explicit TallyloomSettingsView(QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return m_language; }
    ChapterPromptSection* promptSection() const { return m_prompt; }

private:
    void showStoredLocale();

    QComboBox* m_language;
    ChapterPromptSection* m_prompt;
};

} // namespace Tallyloom
