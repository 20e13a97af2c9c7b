#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace Platform {
class Clipboard;
}

namespace Snipwise {

class AppModel;

// The cut editor's top bar: the video link field with Load, and the export button (Save when
// hosted, Export when standalone). A standalone editor also offers Paste Chapters and Import.
class ActionBar : public QWidget {
    Q_OBJECT
public:
    ActionBar(AppModel* model, Platform::Clipboard& clipboard, QWidget* parent = nullptr);

    QLineEdit* linkField() const { return m_linkField; }
    QPushButton* loadButton() const { return m_loadButton; }
    // None in a hosted editor.
    QPushButton* pasteChaptersButton() const { return m_pasteButton; }
    QPushButton* importButton() const { return m_importButton; }
    QPushButton* exportButton() const { return m_exportButton; }
    QProgressBar* progressIndicator() const { return m_progress; }

private:
    void refresh();
    void pasteChapters();

    QPointer<AppModel> m_model;
    Platform::Clipboard& m_clipboard;
    QLineEdit* m_linkField;
    QPushButton* m_loadButton;
    QPushButton* m_pasteButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_exportButton;
    QProgressBar* m_progress;
};

} // namespace Snipwise
