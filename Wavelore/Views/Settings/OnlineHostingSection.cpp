/*
 * Builds the form for the hosting address and access token and runs its three button actions as
 * coroutines. A click starts a detached task that enters save, test or clear; each of these
 * disables the buttons before it waits, and ends in report, which fills the status line and emits
 * finished. The address lives in the settings store and the token in the secrets store, so the
 * token is reached only through awaited calls. The widget can be destroyed during such a wait, so
 * the coroutines hold a QPointer to it and check that before they update the form.
 */
#include "Wavelore/Views/Settings/OnlineHostingSection.h"

#include "Platform/Async/Detached.h"
#include "Platform/Error.h"
#include "Platform/Secrets.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Wavelore {

namespace {

// The body that test uploads: a minimal RSS document whose channel has nothing but a title.
const QByteArray kTestDocument =
    QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Wavelore "
                      "connection test</title></channel></rss>\n");

} // namespace

OnlineHostingSection::OnlineHostingSection(OnlineHostingClient& client, Platform::SettingsStore& settings,
                                           Platform::Secrets& secrets, QWidget* parent)
    : QWidget(parent)
    , m_client(client)
    , m_settings(settings)
    , m_secrets(secrets)
    , m_address(new QLineEdit(this))
    , m_token(new QLineEdit(this))
    , m_save(new QPushButton(tr("Save"), this))
    , m_test(new QPushButton(tr("Test Connection"), this))
    , m_clear(new QPushButton(tr("Clear"), this))
    , m_status(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_section = makeFormSection(tr("Online Hosting"), this);
    layout->addWidget(m_section.box);

    m_address->setPlaceholderText(QStringLiteral("https://feeds.example.com/podcasts"));
    // A missing setting shows as an empty field, which save in turn treats as "remove the
    // address".
    m_address->setText(m_settings.stringValue(OnlineHostingClient::baseURLSettingKey()).value_or(QString()));
    m_token->setEchoMode(QLineEdit::Password);
    m_section.rows->addRow(tr("Service address"), m_address);
    m_section.rows->addRow(tr("Access token"), m_token);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_save);
    buttons->addWidget(m_test);
    buttons->addWidget(m_clear);
    buttons->addStretch();
    m_section.rows->addRow(buttons);
    m_status->setWordWrap(true);
    m_status->setVisible(false);
    m_section.rows->addRow(m_status);
    // The footer is filled at once, since the token look-up started below answers only later.
    showWhereTheTokenIsKept();
    connect(&m_secrets, &Platform::Secrets::sessionOnlyChanged, this, &OnlineHostingSection::showWhereTheTokenIsKept);

    QPointer<OnlineHostingSection> self(this);
    // Turns a member coroutine into a click handler. It captures the guarded pointer rather than
    // the widget itself, so a task that starts after the widget has gone does nothing.
    auto run = [self](QCoro::Task<> (OnlineHostingSection::*step)(), const char* name) {
        Platform::startDetached(
            [self, step]() -> QCoro::Task<> {
                if (self) {
                    co_await (self.data()->*step)();
                }
            },
            QString::fromLatin1(name), QStringLiteral("online hosting"));
    };
    connect(m_save, &QPushButton::clicked, this, [run] { run(&OnlineHostingSection::save, "settings save"); });
    connect(m_test, &QPushButton::clicked, this, [run] { run(&OnlineHostingSection::test, "connection test"); });
    connect(m_clear, &QPushButton::clicked, this, [run] { run(&OnlineHostingSection::clear, "settings clear"); });
    // A constructor cannot await, so the look-up runs detached; until it answers, the token field
    // has no placeholder.
    Platform::startDetached(
        [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->showTokenState();
            }
        },
        QStringLiteral("token look-up"), QStringLiteral("online hosting"));
}

QString OnlineHostingSection::status() const
{
    return m_status->text();
}

QString OnlineHostingSection::footer() const
{
    return m_section.footer->text();
}

// PUT and DELETE both take the name from here, so the document removed is the one uploaded, and
// repeated tests reuse one name.
QString OnlineHostingSection::testDocumentName()
{
    return QStringLiteral("wavelore-connection-test.xml");
}

// Reads the secret only to learn whether there is one: the value goes no further than this
// coroutine. An empty stored token counts as none. It runs at construction and again after save
// and clear have changed the store.
QCoro::Task<> OnlineHostingSection::showTokenState()
{
    QPointer<OnlineHostingSection> self(this);
    const std::optional<QString> stored = co_await m_secrets.read(OnlineHostingClient::tokenSecretName());
    if (!self) {
        co_return;
    }
    // The token itself is never shown again; the field only says whether one is kept, and where.
    if (!stored || stored->isEmpty()) {
        m_token->setPlaceholderText(tr("Not set"));
    } else {
        m_token->setPlaceholderText(m_secrets.isSessionOnly() ? tr("Kept until Wavelore quits")
                                                              : tr("Saved in the keyring"));
    }
    showWhereTheTokenIsKept();
}

void OnlineHostingSection::showWhereTheTokenIsKept()
{
    // Without a keyring the token is never written anywhere, not even in the clear: the person
    // is told that it will be asked for again.
    const QString kept = m_secrets.isSessionOnly()
                             ? tr("No keyring is available, so the token is not saved: enter it again each time "
                                  "Wavelore starts.")
                             : tr("The token is kept in the keyring.");
    // Only the last sentence depends on where the token is kept; the rest is fixed.
    setFooter(m_section, tr("Feeds hosted online are uploaded to this service, which serves them to podcast apps "
                            "anywhere; their episodes still come from this computer. ")
                             + kept);
}

// Stores the two fields under different rules. An empty address removes the setting, but an empty
// token field leaves the stored token alone, because the field is also blank when a token is
// already kept. Only clear removes the token.
QCoro::Task<> OnlineHostingSection::save()
{
    QPointer<OnlineHostingSection> self(this);
    const QString address = m_address->text().trimmed();
    const QString token = m_token->text().trimmed();
    const QString key = OnlineHostingClient::baseURLSettingKey();
    if (!address.isEmpty() && !OnlineHostingClient::usableBaseURL(address)) {
        // An address the client would refuse is not kept, so the one that worked stays.
        report(tr("This address cannot be used. Enter an https:// address (plain http:// only to this "
                  "computer) without a query."));
        // Leaves before anything is written, so a refused address also holds back a token typed
        // beside it.
        co_return;
    }
    if (address.isEmpty()) {
        m_settings.remove(key);
    } else {
        m_settings.setString(key, address);
    }
    setBusy(true);
    QString text = tr("Saved.");
    if (!token.isEmpty()) {
        const Platform::Secrets::Storage storage =
            co_await m_secrets.write(OnlineHostingClient::tokenSecretName(), token);
        if (!self) {
            co_return;
        }
        // The placeholder set by showTokenState is visible only in an empty field, so the typed
        // token has to go first.
        m_token->clear();
        if (storage == Platform::Secrets::Storage::SessionOnly) {
            text += QLatin1Char(' ') + Platform::Secrets::sessionOnlyNotice();
        }
        co_await showTokenState();
        if (!self) {
            co_return;
        }
    }
    setBusy(false);
    report(text);
}

QCoro::Task<> OnlineHostingSection::test()
{
    QPointer<OnlineHostingSection> self(this);
    setBusy(true);
    QString text;
    try {
        // A small document goes up and is removed again: both answers must be what publishing
        // needs, with the address and token as saved.
        co_await m_client.request(QStringLiteral("PUT"), testDocumentName(), kTestDocument);
        co_await m_client.request(QStringLiteral("DELETE"), testDocumentName(), std::nullopt);
        // Reached only when both requests returned without throwing. If either throws, the catch
        // below puts the error's text here instead, so both outcomes leave by the same path.
        text = tr("Connected: the service accepted a test upload.");
    } catch (const std::exception& error) {
        text = Platform::errorText(error);
    }
    if (self) {
        setBusy(false);
        report(text);
    }
}

// Removes the address setting first, then the token. The fields are emptied only after the token's
// removal has returned, and the placeholder is then read back from the store rather than assumed.
QCoro::Task<> OnlineHostingSection::clear()
{
    QPointer<OnlineHostingSection> self(this);
    setBusy(true);
    m_settings.remove(OnlineHostingClient::baseURLSettingKey());
    co_await m_secrets.remove(OnlineHostingClient::tokenSecretName());
    if (!self) {
        co_return;
    }
    m_address->clear();
    m_token->clear();
    co_await showTokenState();
    if (self) {
        setBusy(false);
        report(tr("Online hosting is no longer set up."));
    }
}

// Keeps a second click from starting an action while one is waiting. The text fields stay
// editable, and direct calls to the coroutines are not held back.
void OnlineHostingSection::setBusy(bool busy)
{
    for (QPushButton* button : {m_save, m_test, m_clear}) {
        button->setEnabled(!busy);
    }
}

void OnlineHostingSection::report(const QString& text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    // Emitted last, so a listener that reads status() gets the new text, and finds the buttons
    // enabled again.
    Q_EMIT finished();
}

} // namespace Wavelore
