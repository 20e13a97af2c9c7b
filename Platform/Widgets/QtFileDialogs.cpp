#include "Platform/Widgets/QtFileDialogs.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace Platform {

namespace {

QString filterText(const FileDialogRequest& request)
{
    return request.nameFilters.join(QStringLiteral(";;"));
}

// A panel given no folder would start in the program's working folder (the source tree, for a
// program started from it); the home folder is where a person looks first.
QString startFolder(const FileDialogRequest& request)
{
    return request.directory.isEmpty() ? QDir::homePath() : request.directory;
}

std::optional<QString> chosen(const QString& path)
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// The widest texts the panel's Size, Type and Date columns show for the files a person picks
// here (media, pictures, subscription lists, folders), in the desktop's language.
QStringList widestColumnTexts(int column)
{
    const QLocale locale = QLocale::system();
    switch (column) {
    case 1:
        return {locale.formattedDataSize(1024 * 1024 - 1), locale.formattedDataSize(999'990'000'000)};
    case 2: {
        QStringList types;
        const QMimeDatabase mimeTypes;
        for (const char* name : {"audio/mpeg", "audio/mp4", "video/mp4", "video/quicktime", "video/x-matroska",
                                 "video/webm", "audio/x-wav", "image/jpeg", "text/x-opml+xml", "inode/directory"}) {
            types.append(mimeTypes.mimeTypeForName(QString::fromLatin1(name)).comment());
        }
        return types;
    }
    case 3:
        return {locale.toString(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat)};
    default:
        return {};
    }
}

// Qt's own panel opens so narrow that its Size, Type and Date columns cut what they show short
// ("97....KiB", "MP3...dio"): the columns get room for their texts, and as the panel is shown, when
// its children are laid out but before it reaches the screen, it widens for them beside the file
// names, centred where it was and within its screen. The desktop's own panel sizes itself.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QFileDialog& panel, QTreeView& files) : QObject(&panel), m_panel(panel), m_files(files)
    {
        QHeaderView* header = files.header();
        const QFontMetrics metrics(files.font());
        const int padding = 2 * (files.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &files) + 1) +
                            metrics.averageCharWidth();
        for (int column = 0; column < header->count(); ++column) {
            int width = std::max(header->sectionSize(column), header->sectionSizeHint(column));
            for (const QString& text : widestColumnTexts(column)) {
                width = std::max(width, metrics.horizontalAdvance(text) + padding);
            }
            header->resizeSection(column, width);
            m_columns += width;
        }
        panel.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_panel && event->type() == QEvent::Show) {
            m_panel.removeEventFilter(this);
            widen();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void widen()
    {
        const int needed = m_columns + m_files.verticalScrollBar()->sizeHint().width() + 2 * m_files.frameWidth();
        const int missing = needed - m_files.width();
        if (missing <= 0) {
            return;
        }
        QRect placed = m_panel.geometry();
        const QScreen* screen = m_panel.screen();
        const QRect available = screen ? screen->availableGeometry() : placed.adjusted(-missing, 0, missing, 0);
        placed.setWidth(std::min(placed.width() + missing, available.width()));
        placed.moveLeft(m_panel.x() - (placed.width() - m_panel.width()) / 2);
        placed.moveLeft(std::clamp(placed.left(), available.left(), available.right() + 1 - placed.width()));
        m_panel.setGeometry(placed);
    }

    QFileDialog& m_panel;
    QTreeView& m_files;
    int m_columns = 0;
};

void fitColumns(QFileDialog& panel)
{
    if (auto* files = panel.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        new ColumnFitter(panel, *files);
    }
}

// Shows the panel and waits for the person's choice; nothing when they cancel.
QStringList choose(QFileDialog& panel)
{
    fitColumns(panel);
    if (panel.exec() != QDialog::Accepted) {
        return {};
    }
    return panel.selectedFiles();
}

} // namespace

std::optional<QString> QtFileDialogs::openFile(const FileDialogRequest& request)
{
    QFileDialog panel(request.parent, request.title, startFolder(request), filterText(request));
    panel.setFileMode(QFileDialog::ExistingFile);
    return chosen(choose(panel).value(0));
}

QStringList QtFileDialogs::openFiles(const FileDialogRequest& request)
{
    QFileDialog panel(request.parent, request.title, startFolder(request), filterText(request));
    panel.setFileMode(QFileDialog::ExistingFiles);
    return choose(panel);
}

std::optional<QString> QtFileDialogs::saveFile(const FileDialogRequest& request)
{
    QString start = startFolder(request);
    if (!request.suggestedName.isEmpty()) {
        start = QDir(start).filePath(request.suggestedName);
    }
    // An instance rather than the static call, which has no default suffix: a name typed
    // without an extension would otherwise get it only after the panel checked for an existing
    // file, and replace that file unasked.
    QFileDialog panel(request.parent, request.title, start, filterText(request));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setDefaultSuffix(request.defaultSuffix);
    return chosen(choose(panel).value(0));
}

std::optional<QString> QtFileDialogs::chooseFolder(const FileDialogRequest& request)
{
    QFileDialog panel(request.parent, request.title, startFolder(request));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    return chosen(choose(panel).value(0));
}

} // namespace Platform
