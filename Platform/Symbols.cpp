/*
 * Turns symbol names into icons, pixmaps and actions by way of a fixed table of freedesktop icon
 * names. An icon is looked for in the desktop's theme first and among the pictures built into the
 * program second; an unknown symbol ends in a null icon, not an error. The tinted pixmaps and the
 * actions are both made from that same lookup, so they share its fallbacks. The fallback theme is
 * set up separately and changes Qt's icon settings for the whole application, which later lookups
 * then use.
 */
#include "Platform/Symbols.h"
#include "Platform/TintedSymbol.h"

#include <QAction>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QStandardPaths>

// Registers the pictures shipped for symbols that a stock desktop's themes lack; a static
// library's resources are only linked when something refers to them.
static void initShippedSymbols()
{
    // The macro declares and calls a function that has to resolve in the global namespace, which
    // is why this helper stands outside Platform.
    Q_INIT_RESOURCE(PlatformSymbols);
}

namespace Platform {

namespace {
// The table is built on the first call and shared from then on, so it does not depend on the order
// in which static objects are set up. Several symbols may share an icon: "play", "play.fill" and
// "playpause" all give "media-playback-start", so an icon name cannot be turned back into its
// symbol. If a symbol were listed twice, the later entry would silently replace the earlier one.
const QHash<QString, QString>& symbolTable()
{
    // Icon names are entered without "-symbolic", because symbolIcon() adds that ending itself.
    static const QHash<QString, QString> table{
        // Transport
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("backward.end.fill"), QStringLiteral("media-skip-backward")},
        {QStringLiteral("forward.end.fill"), QStringLiteral("media-skip-forward")},
        {QStringLiteral("gobackward.15"), QStringLiteral("media-seek-backward")},
        {QStringLiteral("goforward.15"), QStringLiteral("media-seek-forward")},
        // Timeline labels
        {QStringLiteral("bookmark.fill"), QStringLiteral("bookmark-new")},
        {QStringLiteral("rectangle.dashed"), QStringLiteral("edit-select-all")},
        // Video
        {QStringLiteral("video.fill"), QStringLiteral("camera-video")},
        {QStringLiteral("video.slash.fill"), QStringLiteral("camera-disabled")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("view-restore")},
        // Chapter editor
        {QStringLiteral("bookmark"), QStringLiteral("bookmark-new")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("view-more")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("edit-undo")},
        {QStringLiteral("sidebar.right"), QStringLiteral("sidebar-show-right")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("play"), QStringLiteral("media-playback-start")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list")},
        // Chapter editor settings
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread")},
        {QStringLiteral("questionmark.circle.fill"), QStringLiteral("help-browser")},
        {QStringLiteral("lightbulb.fill"), QStringLiteral("dialog-information")},
        {QStringLiteral("ladybug.fill"), QStringLiteral("emblem-important")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("security-high")},
        {QStringLiteral("paperplane.fill"), QStringLiteral("mail-send")},
        // Transcripts and chapters
        {QStringLiteral("waveform.circle"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("text.page"), QStringLiteral("text-x-generic")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("eye.fill"), QStringLiteral("view-reveal")},
        {QStringLiteral("eye.slash.fill"), QStringLiteral("view-conceal")},
        {QStringLiteral("exclamationmark.waveform"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("sparkles"), QStringLiteral("starred")},
        {QStringLiteral("megaphone"), QStringLiteral("audio-volume-high")},
        // Search
        {QStringLiteral("chevron.up"), QStringLiteral("go-up")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-other")},
        // Keys and settings
        {QStringLiteral("key"), QStringLiteral("dialog-password")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("dialog-error")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        // Cut editor
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("folder-download")},
        {QStringLiteral("text.append"), QStringLiteral("edit-paste")},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("square.and.arrow.down.fill"), QStringLiteral("document-save")},
        {QStringLiteral("square.and.arrow.up.fill"), QStringLiteral("document-save-as")},
        {QStringLiteral("scissors"), QStringLiteral("edit-cut")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
        {QStringLiteral("hand.thumbsup"), QStringLiteral("starred")},
        // Menu commands
        {QStringLiteral("arrow.down.circle"), QStringLiteral("software-update-available")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-open")},
        {QStringLiteral("playpause"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("checklist"), QStringLiteral("edit-select-all")},
        {QStringLiteral("checklist.unchecked"), QStringLiteral("edit-clear-all")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("arrow.down"), QStringLiteral("folder-download")},
        {QStringLiteral("pause"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        // Episode pane
        {QStringLiteral("eye"), QStringLiteral("view-reveal")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-conceal")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-send")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list")},
        {QStringLiteral("cpu.fill"), QStringLiteral("system-run")},
        {QStringLiteral("timeline.selection"), QStringLiteral("edit-cut")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("text.quote"), QStringLiteral("format-justify-left")},
        {QStringLiteral("clock.badge.exclamationmark"), QStringLiteral("alarm")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("avatar-default")},
        {QStringLiteral("calendar"), QStringLiteral("x-office-calendar")},
        {QStringLiteral("clock.arrow.2.circlepath"), QStringLiteral("view-refresh")},
        {QStringLiteral("play.circle"), QStringLiteral("media-playback-start")},
        // Downloads, storage and settings windows
        {QStringLiteral("tray"), QStringLiteral("emblem-documents")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("network-wireless")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("applications-science")},
        {QStringLiteral("hand.wave.fill"), QStringLiteral("face-smile")},
        {QStringLiteral("globe"), QStringLiteral("web-browser")},
        // Feed editor
        // Onboarding
        {QStringLiteral("play.rectangle.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("headphones"), QStringLiteral("audio-headphones")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("emblem-ok")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("arrow.trianglehead.2.clockwise.rotate.90"), QStringLiteral("view-refresh")},
        {QStringLiteral("tray.full.fill"), QStringLiteral("mail-inbox")},
        {QStringLiteral("tray.and.arrow.down.fill"), QStringLiteral("document-open")},
        {QStringLiteral("rectangle.stack.fill"), QStringLiteral("view-list")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("document-edit")},
        // Episode media and subscription kinds
        {QStringLiteral("music.note"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("film"), QStringLiteral("video-x-generic")},
        {QStringLiteral("play.rectangle"), QStringLiteral("video-x-generic")},
        {QStringLiteral("music.note.tv"), QStringLiteral("video-display")},
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("network-wireless")},
        {QStringLiteral("antenna.radiowaves.left.and.right.slash"), QStringLiteral("network-wireless-offline")},
        {QStringLiteral("dot.radiowaves.up.forward"), QStringLiteral("network-transmit")},
        {QStringLiteral("list.and.film"), QStringLiteral("media-playlist-consecutive")},
    };
    return table;
}
} // namespace

// The match is exact, so "eye" and "eye.fill" each need an entry of their own. An unknown symbol
// gives an empty string, which symbolIcon() takes as its sign to stop.
QString freedesktopIconName(const QString& symbol)
{
    return symbolTable().value(symbol);
}

// The keys come in the hash's arbitrary order; a caller that needs a stable order has to sort
// them.
QStringList knownSymbols()
{
    return symbolTable().keys();
}

// Tries up to three sources in turn. For "scissors" these are the theme's "edit-cut-symbolic", the
// theme's "edit-cut", and last the built-in picture "edit-cut-symbolic.svg".
QIcon symbolIcon(const QString& symbol)
{
    const QString name = freedesktopIconName(symbol);
    // Without this return an unknown symbol would go on as the bare name "-symbolic".
    if (name.isEmpty()) {
        return {};
    }
    // Symbolic variants match the monochrome look the symbols are chosen for; the plain
    // name is the fallback for themes without them.
    const QString symbolic = name + QStringLiteral("-symbolic");
    // One of the two names is enough, since the call below prefers the symbolic icon and takes the
    // plain one as its fallback. Asking first is what lets a name missing from the theme reach the
    // shipped picture.
    if (QIcon::hasThemeIcon(symbolic) || QIcon::hasThemeIcon(name)) {
        return QIcon::fromTheme(symbolic, QIcon::fromTheme(name));
    }
    // A name that Debian's stock themes (Adwaita, hicolor) lack comes with the program.
    static const bool shipped = (initShippedSymbols(), true);
    // The variable exists only for its initializer, which registers the resources once, the first
    // time a theme lacks an icon. That has to happen before the path below is looked up, or the
    // picture would not be found.
    Q_UNUSED(shipped);
    // The picture is named after the icon and not the symbol, so symbols that share an icon share
    // the file too.
    const QString picture = QStringLiteral(":/Platform/Symbols/%1.svg").arg(symbolic);
    // QIcon loads a file on demand, so a missing picture is ruled out here, where it can still
    // become a null icon.
    return QFile::exists(picture) ? QIcon(picture) : QIcon();
}

// Needs the application object to exist, because the desktop's theme name and search paths come
// from Qt's platform support.
void useFallbackIconTheme()
{
    const QString fallback = QStringLiteral("Adwaita");
    // Platforms without a desktop (offscreen, a bare X server) may search no icon folders.
    QStringList paths = QIcon::themeSearchPaths();
    // Finds the "icons" folder in each of the system's data locations, such as /usr/share/icons
    // where /usr/share is one of them. LocateDirectory is needed because the search looks for
    // plain files by default.
    for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                           QStandardPaths::LocateDirectory)) {
        // Folders Qt already searches keep their place and are not added twice; new ones go to the
        // end, so they do not override the desktop's own.
        if (!paths.contains(folder)) {
            paths.append(folder);
        }
    }
    QIcon::setThemeSearchPaths(paths);
    // This covers single icons that the current theme lacks, while the theme name set below covers
    // a desktop without a usable theme. A desktop that names a theme of its own keeps it.
    QIcon::setFallbackThemeName(fallback);
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QStringLiteral("hicolor")) {
        QIcon::setThemeName(fallback);
    }
}

// Uses the icon as a stencil: its shape is kept and its own colours are replaced by `color`.
QPixmap tintedSymbol(const QString& symbol, const QSize& size, const QColor& color, qreal devicePixelRatio)
{
    // The size is in logical units: 16 by 16 at a ratio of 2 asks for 32 by 32 pixels.
    QPixmap pixmap = symbolIcon(symbol).pixmap(size, devicePixelRatio);
    // An unknown symbol ends here, since a painter cannot work on a null pixmap; the caller gets
    // the null pixmap back.
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPainter tint(&pixmap);
    // SourceIn scales the fill by the alpha already in the pixmap. Clear pixels stay clear and
    // half-covered edge pixels get the colour at half strength, which keeps the outline smooth.
    // The default mode would paint a solid rectangle.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in pixels but the painter counts in logical units, so at a ratio of 2 it
    // reaches past the pixmap and is clipped, leaving no part untinted.
    tint.fillRect(pixmap.rect(), color);
    return pixmap;
}

QAction* symbolAction(const QString& text, const QString& symbol, QObject* parent)
{
    // The parent owns the action and deletes it; with a null parent that falls to the caller.
    auto* action = new QAction(symbolIcon(symbol), text, parent);
    // An icon cannot be asked which symbol it came from, so the name is kept beside it, even when
    // the icon turned out null.
    action->setProperty(kSymbolProperty, symbol);
    return action;
}

} // namespace Platform
