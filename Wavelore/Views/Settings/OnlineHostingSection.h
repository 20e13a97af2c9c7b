#pragma once

#include "Wavelore/Views/Settings/SettingsControls.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Platform {
class Secrets;
class SettingsStore;
}

namespace Wavelore {

class OnlineHostingClient;

// Where the online hosting service is set up: its address (a setting) and access token (kept
// in the keyring, never shown again once saved), with buttons to save them, to test them with
// a small upload that is removed again, and to clear both. The line below the buttons says what
// the last action did.
class OnlineHostingSection : public QWidget {
    Q_OBJECT
public:
    OnlineHostingSection(OnlineHostingClient& client, Platform::SettingsStore& settings, Platform::Secrets& secrets,
                         QWidget* parent = nullptr);

    QLineEdit& address() const { return *m_address; }
    QLineEdit& token() const { return *m_token; }
    QPushButton& saveButton() const { return *m_save; }
    QPushButton& testButton() const { return *m_test; }
    QPushButton& clearButton() const { return *m_clear; }
    QString status() const;
    // The explanation under the section, which says where the token is kept.
    QString footer() const;

    // The name of the document a connection test uploads and deletes again.
    static QString testDocumentName();

    // The steps behind the buttons, for tests to await.
    QCoro::Task<> save();
    QCoro::Task<> test();
    QCoro::Task<> clear();

Q_SIGNALS:
    // An action ended and its outcome is in status().
    void finished();

private:
    QCoro::Task<> showTokenState();
    void showWhereTheTokenIsKept();
    void setBusy(bool busy);
    void report(const QString& text);

    OnlineHostingClient& m_client;
    Platform::SettingsStore& m_settings;
    Platform::Secrets& m_secrets;
    FormSection m_section;
    QLineEdit* m_address;
    QLineEdit* m_token;
    QPushButton* m_save;
    QPushButton* m_test;
    QPushButton* m_clear;
    QLabel* m_status;
};

} // namespace Wavelore
