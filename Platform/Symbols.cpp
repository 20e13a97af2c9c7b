#include "Platform/Symbols.h"

#include <QHash>

namespace Platform {

namespace {
const QHash<QString, QString>& symbolTable()
{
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
    };
    return table;
}
} // namespace

QString freedesktopIconName(const QString& symbol)
{
    return symbolTable().value(symbol);
}

QIcon symbolIcon(const QString& symbol)
{
    const QString name = freedesktopIconName(symbol);
    if (name.isEmpty()) {
        return {};
    }
    // Symbolic variants match the monochrome look the symbols are chosen for; the plain
    // name is the fallback for themes without them.
    return QIcon::fromTheme(name + QStringLiteral("-symbolic"), QIcon::fromTheme(name));
}

} // namespace Platform
