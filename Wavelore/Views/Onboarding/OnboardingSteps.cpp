/*
 * Builds the pages of the onboarding steps from the shared source records and a few helpers for
 * labels, tinted icons and tiles. The two pages with choice tiles follow one loop: a click writes
 * to the model or the preferences, their change signal runs refresh(), and refresh() marks the
 * matching tile. The how-it-works page is filled through setSource(), which replaces its rows. The
 * last page stores no choice and reports clicks as signals. The model and the preferences are held
 * by reference and have to outlive their pages.
 */
#include "Wavelore/Views/Onboarding/OnboardingSteps.h"

#include "Platform/Symbols.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Views/Onboarding/AnimationViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>

namespace Wavelore {

namespace {

QFont sizedFont(double points, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Text styles of the onboarding, in points.
constexpr double kTitle2 = 14;
constexpr double kTitle3 = 12;
constexpr double kHeadline = 11;
constexpr double kLargeTitle = 20;

// Makes a wrapping label that shows its text literally, markup included. A secondary label takes
// the palette's placeholder colour as its own text colour, read once when the label is made.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent, bool secondary = false)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    return label;
}

// The symbol's icon in the given colour (symbolic icons are single-coloured shapes).
QPixmap tintedSymbol(const QString& symbol, const QColor& color, int side)
{
    const QIcon icon = Platform::symbolIcon(symbol);
    if (icon.isNull()) {
        return {};
    }
    QPixmap pixmap = icon.pixmap(QSize(side, side));
    QPainter painter(&pixmap);
    // SourceIn scales the fill by the alpha already in the pixmap: opaque pixels take the full
    // colour, half-transparent edges half of it, and empty ones stay empty. The default mode would
    // fill the whole square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QColor textColor(const QWidget& widget)
{
    return widget.palette().color(QPalette::WindowText);
}

} // namespace

OnboardingQuietButton::OnboardingQuietButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFlat(true);
    // Tab reaches the button but a click does not give it focus, so using the mouse does not bring
    // up the ring drawn in paintEvent().
    setFocusPolicy(Qt::TabFocus);
}

void OnboardingQuietButton::paintFocusRing(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    // A 2 pixel pen reaches 1 pixel to either side of its path, so the path is inset by 1 to keep
    // the stroke inside. For a 100 by 30 rect it runs from (1, 1) to (99, 29).
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 5, 5);
    painter.restore();
}

void OnboardingQuietButton::paintEvent(QPaintEvent* event)
{
    // The base class paints first with its own painter and ours opens afterwards, because a widget
    // takes one active painter at a time and the ring has to lie on top.
    QPushButton::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        paintFocusRing(painter, QRectF(rect()), palette().color(QPalette::Active, QPalette::Highlight));
    }
}

// A tile whose picture and title are child labels, not the button's own icon and text. symbolSize
// also picks the title font: the 40 of the personalize step gives 14 points, the 0 of the
// listening step gives 11. An empty symbol means that the caller supplies the picture through
// setPicture().
OnboardingChoiceButton::OnboardingChoiceButton(const QString& symbol, const QColor& tint, const QString& title,
                                               int symbolSize, QWidget* parent)
    : QPushButton(parent), m_symbol(symbol), m_tint(tint), m_symbolSize(symbolSize)
{
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 24, 8, 24);
    layout->setSpacing(14);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = plainLabel(title, sizedFont(symbolSize >= 40 ? kTitle2 : kHeadline, QFont::Bold), this);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_icon);
    layout->addWidget(label);
    restyle();
}

void OnboardingChoiceButton::setChosen(bool chosen)
{
    // The refresh() methods call this on each of their tiles, so tiles whose state stays the same
    // skip rebuilding the style sheet and the icon.
    if (chosen != m_chosen) {
        m_chosen = chosen;
        restyle();
    }
}

void OnboardingChoiceButton::setPicture(const QPixmap& picture)
{
    // Lasts only on a tile without a symbol, where restyle() leaves the picture alone. With a
    // symbol, the next restyle() puts the tinted one back.
    m_icon->setPixmap(picture);
}

void OnboardingChoiceButton::restyle()
{
    // Tinted while chosen, a light frosted tile otherwise.
    QColor fill = m_tint;
    fill.setAlphaF(m_chosen ? 0.35f : 0.06f);
    QColor border = m_tint;
    border.setAlphaF(m_chosen ? 0.9f : 0.25f);
    // The selector keeps the background and border off the child labels, which a bare rule would
    // reach too. Qt style sheets write the :: of a namespace as --, hence the second name. Colours
    // go in as #AARRGGBB: a chosen red tile has alpha 0.35, so its fill is #59eb4034.
    setStyleSheet(QStringLiteral("OnboardingChoiceButton, Wavelore--OnboardingChoiceButton { background: %1; border: "
                                 "%2px solid %3; border-radius: 14px; }")
                      .arg(fill.name(QColor::HexArgb))
                      .arg(m_chosen ? 2 : 1)
                      .arg(border.name(QColor::HexArgb)));
    if (m_symbol.isEmpty()) {
        return;
    }
    m_icon->setPixmap(tintedSymbol(m_symbol, m_chosen ? textColor(*this) : m_tint, m_symbolSize));
}

OnboardingIntroStep::OnboardingIntroStep(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(10);
    // One sentence with its one coloured word; every part is our own fixed text.
    auto* headline = new QLabel(this);
    headline->setTextFormat(Qt::RichText);
    // The accent is written into the markup as a fixed hex value when the page is built, so it
    // does not follow a later palette change.
    headline->setText(QStringLiteral("Turn anything into a <span style=\"color:%1\">private</span> podcast.")
                          .arg(OnboardingColors::accent().name()));
    headline->setFont(sizedFont(22, QFont::Bold));
    headline->setWordWrap(true);
    headline->setAlignment(Qt::AlignCenter);
    headline->setObjectName(QStringLiteral("introHeadline"));
    auto* subtitle = plainLabel(QStringLiteral("Wavelore gathers shows, channels, and files into private feeds you "
                                               "can keep, sync, and play anywhere."),
                                sizedFont(kTitle3), this, true);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(headline);
    layout->addWidget(subtitle);
}

OnboardingPersonalizeStep::OnboardingPersonalizeStep(OnboardingFlowModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(10);
    auto* title = plainLabel(QStringLiteral("What do you want to feed in first?"), sizedFont(kLargeTitle, QFont::Bold), this);
    title->setAlignment(Qt::AlignCenter);
    m_subtitle = plainLabel(QString(), sizedFont(kTitle3), this, true);
    m_subtitle->setAlignment(Qt::AlignCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(12, 12, 12, 12);
    for (OnboardingSource source : allOnboardingSources()) {
        const OnboardingSourceInfo& info = sourceInfo(source);
        auto* button = new OnboardingChoiceButton(info.symbol, info.tint, info.title, 40, this);
        // The source is captured by value, as the loop variable is gone by the time of a click.
        // Picking the same source again renews the model's pulse but leaves the tiles alone, since
        // sourceChanged stays silent.
        connect(button, &QPushButton::clicked, this, [this, source] { m_model.pick(source); });
        m_buttons.append(button);
        row->addWidget(button, 1);
    }
    layout->addWidget(title);
    layout->addWidget(m_subtitle);
    layout->addLayout(row);
    connect(&m_model, &OnboardingFlowModel::sourceChanged, this, &OnboardingPersonalizeStep::refresh);
    // Runs once by hand, because the model may already hold a source and no signal announces that.
    refresh();
}

QString OnboardingPersonalizeStep::subtitle() const
{
    return m_subtitle->text();
}

void OnboardingPersonalizeStep::refresh()
{
    m_subtitle->setText(personalizeSubtitle(m_model.source()));
    for (int i = 0; i < m_buttons.size(); ++i) {
        // Tile i stands for entry i of allOnboardingSources(), the order the constructor added
        // them in. While nothing is picked, the empty optional equals no entry and the tiles stay
        // unchosen.
        m_buttons[i]->setChosen(m_model.source() == allOnboardingSources()[i]);
    }
}

OnboardingHowItWorksStep::OnboardingHowItWorksStep(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(10);
    m_title = plainLabel(QString(), sizedFont(kLargeTitle, QFont::Bold), this);
    m_subtitle = plainLabel(QString(), sizedFont(kTitle3), this, true);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    layout->addLayout(m_rows);
    layout->addStretch(1);
    // Gives the page content before a source is set from outside. It has to come after the labels
    // and m_rows are created, since setSource() writes to them.
    setSource(OnboardingSource::rss);
}

void OnboardingHowItWorksStep::setSource(OnboardingSource source)
{
    m_source = source;
    const OnboardingSourceInfo& info = sourceInfo(source);
    m_title->setText(info.howItWorksTitle);
    m_subtitle->setText(info.howItWorksSubtitle);
    // Deleting a row also deletes its labels and takes it out of m_rows. The list must be cleared
    // straight after, or storyTitles() and the next call would use dangling pointers.
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
    for (const OnboardingStory& story : info.stories) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("storyRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 7, 0, 7);
        auto* tile = new QLabel(row);
        tile->setFixedSize(60, 60);
        tile->setAlignment(Qt::AlignCenter);
        QColor tileColor = story.tint;
        tileColor.setAlphaF(0.2f);
        tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 15px;").arg(tileColor.name(QColor::HexArgb)));
        tile->setPixmap(tintedSymbol(story.symbol, story.tint, 30));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(5);
        auto* title = plainLabel(story.title, sizedFont(kTitle2, QFont::Bold), row);
        title->setObjectName(QStringLiteral("storyTitle"));
        texts->addWidget(title);
        texts->addWidget(plainLabel(story.subtitle, QFont(), row, true));
        auto* number = plainLabel(QLocale().toString(story.id), sizedFont(24, QFont::Black), row);
        QPalette palette = number->palette();
        palette.setColor(QPalette::WindowText, story.tint);
        number->setPalette(palette);
        rowLayout->addWidget(tile);
        rowLayout->addLayout(texts, 1);
        rowLayout->addWidget(number);
        m_rows->addWidget(row);
        m_rowWidgets.append(row);
    }
}

QString OnboardingHowItWorksStep::title() const
{
    return m_title->text();
}

QStringList OnboardingHowItWorksStep::storyTitles() const
{
    QStringList titles;
    for (QWidget* row : m_rowWidgets) {
        // findChild() gives null when no label has that name, so this line depends on setSource()
        // naming the title label in each row it builds.
        titles.append(row->findChild<QLabel*>(QStringLiteral("storyTitle"))->text());
    }
    return titles;
}

// Draws a rounded tile with the first letter of the app's name, or an ellipsis for other. The
// measures scale with side: at 50 the corners have a radius of 11 and the letter is 18 points. The
// colour is chosen by the enum's integer value without a range check, so a sixth app would need a
// sixth colour.
QPixmap podcastAppPicture(PreferredPodcastApp app, int side)
{
    static const std::array<QColor, 5> colors{QColor(150, 70, 220), QColor(240, 120, 30), QColor(230, 60, 60),
                                              QColor(40, 170, 150), QColor(130, 130, 140)};
    const QColor color = colors[static_cast<std::size_t>(app)];
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, side);
    gradient.setColorAt(0, color.lighter(120));
    gradient.setColorAt(1, color.darker(110));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    painter.setPen(Qt::white);
    painter.setFont(sizedFont(side * 0.36, QFont::Bold));
    const QString mark = app == PreferredPodcastApp::other ? QStringLiteral("…") : displayName(app).left(1);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, mark);
    return pixmap;
}

OnboardingListenWithStep::OnboardingListenWithStep(Preferences& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(20);
    m_soundwave = new SoundwaveView(this);
    layout->addWidget(m_soundwave, 0, Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("Where do you listen?"), sizedFont(kLargeTitle, QFont::Bold), this);
    title->setAlignment(Qt::AlignCenter);
    auto* subtitle = plainLabel(QStringLiteral("Wavelore adds a one-tap subscribe link for your favorite app. Pick "
                                               "Other to skip it, you can change this anytime."),
                                sizedFont(kTitle3), this, true);
    subtitle->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    layout->addLayout(texts);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (PreferredPodcastApp app : allCases<PreferredPodcastApp>()) {
        auto* button = new OnboardingChoiceButton(QString(), OnboardingColors::accent(), displayName(app), 0, this);
        button->setPicture(podcastAppPicture(app, 50));
        connect(button, &QPushButton::clicked, this, [this, app] { m_preferences.setPreferredPodcastApp(app); });
        m_buttons.append(button);
        row->addWidget(button, 1);
    }
    layout->addLayout(row);
    connect(&m_preferences, &Preferences::changed, this, &OnboardingListenWithStep::refresh);
    refresh();
}

void OnboardingListenWithStep::refresh()
{
    const PreferredPodcastApp chosen = m_preferences.preferredPodcastApp();
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChosen(allCases<PreferredPodcastApp>()[i] == chosen);
    }
}

namespace {

// Builds a row of icon, title and chevron on a button that has no text of its own. The accessible
// name does two jobs: it names the row for assistive tools, and
// OnboardingActivateStep::startButton() finds the button by it.
QPushButton* startActionButton(const QString& symbol, const QColor& tint, const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setAccessibleName(title);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(48);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 12px; border: 1px solid "
                                         "rgba(128,128,128,60); background: rgba(128,128,128,22); }"
                                         "QPushButton:hover { background: rgba(128,128,128,45); }"));
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(14, 6, 14, 6);
    auto* icon = new QLabel(button);
    icon->setFixedSize(40, 30);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(tintedSymbol(symbol, tint, 22));
    auto* label = plainLabel(title, sizedFont(kTitle3, QFont::Bold), button);
    label->setWordWrap(false);
    auto* chevron = new QLabel(button);
    chevron->setPixmap(tintedSymbol(QStringLiteral("chevron.right"), button->palette().color(QPalette::PlaceholderText), 14));
    for (QLabel* part : {icon, label, chevron}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layout->addWidget(icon);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(chevron);
    return button;
}

} // namespace

OnboardingActivateStep::OnboardingActivateStep(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(12);
    layout->addStretch(1);
    m_seal = new QLabel(this);
    // The fixed size holds the layout still while the animation hands this label pixmaps of
    // changing size, starting at 75 pixels.
    m_seal->setFixedSize(150, 150);
    m_seal->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_seal, 0, Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("You're all set!"), sizedFont(kLargeTitle, QFont::Bold), this);
    title->setAlignment(Qt::AlignCenter);
    auto* subtitle =
        plainLabel(QStringLiteral("Pick where to begin. You can mix and match anytime."), sizedFont(kTitle3), this, true);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    for (OnboardingSource source : allOnboardingSources()) {
        const OnboardingSourceInfo& info = sourceInfo(source);
        QPushButton* button = startActionButton(info.symbol, info.tint, info.startActionTitle, this);
        connect(button, &QPushButton::clicked, this, [this, source] { Q_EMIT startRequested(source); });
        m_startButtons.append(button);
        layout->addWidget(button);
    }
    QPushButton* opml = startActionButton(QStringLiteral("square.and.arrow.down"), OnboardingColors::green(),
                                          QStringLiteral("Import from OPML"), this);
    connect(opml, &QPushButton::clicked, this, &OnboardingActivateStep::importOPMLRequested);
    m_startButtons.append(opml);
    layout->addWidget(opml);
    auto* explore = new OnboardingQuietButton(QStringLiteral("I'll explore on my own"), this);
    // accessibleName() does not fall back to the button's text, so it is set here for
    // startButton() to find this button too.
    explore->setAccessibleName(explore->text());
    explore->setCursor(Qt::PointingHandCursor);
    connect(explore, &QPushButton::clicked, this, [this] { Q_EMIT startRequested(std::nullopt); });
    m_startButtons.append(explore);
    layout->addWidget(explore, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // The seal springs from half size to full size, overshooting a little as a spring would.
    m_sealAnimation = new QVariantAnimation(this);
    m_sealAnimation->setStartValue(0.5);
    m_sealAnimation->setEndValue(1.0);
    m_sealAnimation->setDuration(800);
    // Elastic easing runs past 1 before it settles: an eased progress of 1.2 gives a scale of 0.5
    // + 0.5 × 1.2 = 1.1, and so a disc 165 pixels wide.
    m_sealAnimation->setEasingCurve(QEasingCurve::OutElastic);
    connect(m_sealAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_sealScale = value.toDouble();
        const int side = qRound(150 * m_sealScale);
        QPixmap seal(side, side);
        seal.fill(Qt::transparent);
        QPainter painter(&seal);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor glass = OnboardingColors::accent();
        glass.setAlphaF(0.2f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glass);
        painter.drawEllipse(QRectF(0, 0, side, side));
        // The symbol takes half the disc and is centred with whole pixels. At scale 0.5 the disc
        // is 75 wide, the symbol qRound(37.5) = 38 and its offset (75 - 38) / 2 = 18; at full size
        // they are 150, 75 and 37.
        const int mark = qRound(side * 0.5);
        painter.drawPixmap((side - mark) / 2, (side - mark) / 2,
                           tintedSymbol(QStringLiteral("checkmark.seal.fill"), OnboardingColors::accent(), mark));
        // Closes the painter before the label gets the pixmap; otherwise it would stay open on it
        // until the lambda returns.
        painter.end();
        m_seal->setPixmap(seal);
    });
}

void OnboardingActivateStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // start() does nothing on an animation that is already running, so it is stopped and set back
    // to 0 first. This way the spring plays again when the user comes back to this step.
    m_sealAnimation->stop();
    m_sealAnimation->setCurrentTime(0);
    m_sealAnimation->start();
}

QPushButton* OnboardingActivateStep::startButton(const QString& title) const
{
    for (QPushButton* button : m_startButtons) {
        if (button->accessibleName() == title) {
            return button;
        }
    }
    return nullptr;
}

} // namespace Wavelore
