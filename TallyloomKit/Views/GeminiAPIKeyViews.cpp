/*
 * Builds the key section and the dialog around it, and ties the widgets to the presenter by
 * signals. Typed text goes from the field to the presenter; the loaded key, the verdict and the
 * session-only state come back and update the field, the mark and the notice. The section reads
 * the presenter's starting state by hand and begins loading only once the connections stand.
 */
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"

#include "TallyloomKit/Views/ContentUnavailableView.h"
#include "TallyloomKit/Views/GeminiAPIKeyPresenter.h"

#include "Platform/Ports/UrlOpener.h"
#include "Platform/Secrets.h"
#include "Platform/Symbols.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tallyloom {

namespace {

// Plain text keeps characters such as "<" from being read as markup. The muted look comes from
// using the placeholder colour as the text colour.
QLabel* secondaryText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

} // namespace

GeminiAPIKeySection::GeminiAPIKeySection(Platform::UrlOpener& urlOpener, QWidget* parent)
    : QWidget(parent), m_presenter(new GeminiAPIKeyPresenter(this)), m_field(new QLineEdit), m_mark(new QLabel)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* keyBox = new QGroupBox(this);
    auto* keyLayout = new QVBoxLayout(keyBox);
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(tr("Gemini API key"), keyBox);
    title->setBuddy(m_field);
    row->addWidget(title);
    m_field->setParent(keyBox);
    // The key is a password: it is never shown in clear, on screen or in a screenshot.
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_field->setPlaceholderText(tr("Gemini API key"));
    m_field->setAccessibleName(tr("Gemini API key"));
    // Tells input methods to hide the text and neither predict nor remember it, which the password
    // echo mode alone does not ask of an on-screen keyboard.
    m_field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    row->addWidget(m_field, 1);
    m_mark->setParent(keyBox);
    row->addWidget(m_mark);
    keyLayout->addLayout(row);
    layout->addWidget(keyBox);
    layout->addWidget(secondaryText(
        tr("Enter your personal Gemini API key to enable chapter generation. Transcripts are sent to Google's Gemini "
           "API to generate chapters; transcription itself runs on-device. The key is stored only on this device."),
        this));
    m_sessionNotice = new QLabel(Platform::Secrets::sessionOnlyNotice(), this);
    m_sessionNotice->setWordWrap(true);
    m_sessionNotice->setTextFormat(Qt::PlainText);
    m_sessionNotice->setVisible(false);
    layout->addWidget(m_sessionNotice);

    auto* linkBox = new QGroupBox(this);
    auto* linkLayout = new QHBoxLayout(linkBox);
    m_link = new QPushButton(tr("Get a key at Google AI Studio →"), linkBox);
    m_link->setFlat(true);
    m_link->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = m_link->palette();
    linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
    m_link->setPalette(linkPalette);
    linkLayout->addWidget(m_link);
    linkLayout->addStretch(1);
    layout->addWidget(linkBox);

    // The opener is captured by reference, so it must outlive this section.
    connect(m_link, &QPushButton::clicked, this,
            [&urlOpener] { urlOpener.open(QUrl(QString::fromLatin1(kKeyPageURL))); });
    // textEdited reports typing but not setText(), so a key loaded into the field is not sent back
    // to the keyring as an edit.
    connect(m_field, &QLineEdit::textEdited, m_presenter, &GeminiAPIKeyPresenter::setKey);
    connect(m_presenter, &GeminiAPIKeyPresenter::keyLoaded, this, [this](const QString& key) {
        // Setting equal text again would still move the cursor to the end and clear the undo
        // history.
        if (m_field->text() != key) {
            m_field->setText(key);
        }
    });
    connect(m_presenter, &GeminiAPIKeyPresenter::isValidChanged, this, &GeminiAPIKeySection::refreshMark);
    connect(m_presenter, &GeminiAPIKeyPresenter::sessionOnlyChanged, m_sessionNotice, &QWidget::setVisible);
    // The presenter took its session-only state in its constructor, before this connection
    // existed, and signals only later changes.
    m_sessionNotice->setVisible(m_presenter->isSessionOnly());
    refreshMark();
    // Comes last so that keyLoaded and the first verdict find their receivers connected.
    m_presenter->load();
}

void GeminiAPIKeySection::refreshMark()
{
    const bool valid = m_presenter->isValid();
    // Recorded even when the theme has no such icon, so markSymbol() tells the state whether a
    // picture or a character is shown.
    m_markSymbol = valid ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
    const QColor color = valid ? QColor(0x2e, 0xa0, 0x43) : QColor(Qt::red);
    const QPixmap mark = tintedSymbol(m_markSymbol, color, 18);
    // QLabel shows either a text or a pixmap, and setting one drops the other, so the mark can
    // switch between the two without being cleared.
    if (mark.isNull()) {
        m_mark->setText(valid ? QStringLiteral("✓") : QStringLiteral("✗"));
    } else {
        m_mark->setPixmap(mark);
    }
    QPalette palette = m_mark->palette();
    // Colours the fallback character; the pixmap is already tinted.
    palette.setColor(QPalette::WindowText, color);
    m_mark->setPalette(palette);
    m_mark->setToolTip(valid ? tr("The key works.") : tr("The key is missing or does not work."));
}

// The section is created before the layout, so the key lookup starts as soon as the dialog is
// constructed, not when it is shown.
APIKeySetupView::APIKeySetupView(Platform::UrlOpener& urlOpener, QWidget* parent)
    : QDialog(parent), m_section(new GeminiAPIKeySection(urlOpener, this))
{
    setWindowTitle(tr("Gemini API Key"));
    // Blocks the parent window and its ancestors but leaves other windows of the application
    // usable.
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* symbol = new QLabel(this);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setFixedHeight(66);
    symbol->setPixmap(tintedSymbol(QStringLiteral("key.fill"), palette().color(QPalette::Highlight), 50));
    symbol->setProperty("symbol", QStringLiteral("key.fill"));
    layout->addWidget(symbol);
    layout->addWidget(m_section);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it arrives as rejected() and not as accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // With the width fixed, the wrapped texts decide the height.
    setFixedWidth(550);
}

} // namespace Tallyloom
