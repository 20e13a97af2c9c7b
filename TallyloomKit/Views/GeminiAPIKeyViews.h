#pragma once

#include <QDialog>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Platform {
class UrlOpener;
}

namespace Tallyloom {

class GeminiAPIKeyPresenter;

// The key field with its validity mark, the explanation, the notice shown when no keyring
// keeps the key, and the link to the page where keys are issued. The field never shows the
// key in clear.
class GeminiAPIKeySection : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kKeyPageURL = "https://aistudio.google.com/app/apikey";

    explicit GeminiAPIKeySection(Platform::UrlOpener& urlOpener, QWidget* parent = nullptr);

    GeminiAPIKeyPresenter* presenter() const { return m_presenter; }
    QLineEdit* field() const { return m_field; }
    // The symbol of the mark now shown.
    const QString& markSymbol() const { return m_markSymbol; }
    QLabel* sessionNotice() const { return m_sessionNotice; }
    QPushButton* keyPageLink() const { return m_link; }

private:
    void refreshMark();

    GeminiAPIKeyPresenter* m_presenter;
    QLineEdit* m_field;
    QLabel* m_mark;
    QString m_markSymbol;
    QLabel* m_sessionNotice;
    QPushButton* m_link;
};

// The sheet that asks for the key: a key symbol above the key section, and a close button.
class APIKeySetupView : public QDialog {
    Q_OBJECT
public:
    explicit APIKeySetupView(Platform::UrlOpener& urlOpener, QWidget* parent = nullptr);

    GeminiAPIKeySection* section() const { return m_section; }

private:
    GeminiAPIKeySection* m_section;
};

} // namespace Tallyloom
