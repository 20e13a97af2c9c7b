// The chapter editor over a generated MP3 with chapters, pictures and a default picture, the
// same editor over a file without chapters, and its settings panel.
#include "ScreenshotSupport.h"

#include "CuemarkKit/ChapterDocument.h"
#include "CuemarkKit/ChapterLoader.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/CuemarkSettingsView.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "support/FakePorts.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTabWidget>

namespace {

QByteArray picture(const QColor& colour, const QString& text)
{
    QImage image(480, 480, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(120);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString makeMp3(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    TestSupport::runProcess(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=220:duration=95"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("anoisesrc=d=95:a=0.05"), QStringLiteral("-filter_complex"),
                             QStringLiteral("amix=inputs=2,volume=3"), QStringLiteral("-c:a"),
                             QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k"), path});
    return path;
}

void tagChapters(const QString& path)
{
    Cuemark::ChapterDocument document = Cuemark::ChapterDocument::read(path);
    Cuemark::ChapterStore& store = document.store;
    store.duration = 95;
    store.replaceChapters(Cuemark::parseChapterText(QStringLiteral("00:00 Welcome and introductions\n"
                                                                   "00:12 Listener mail\n"
                                                                   "00:31 The main story\n"
                                                                   "01:02 Interview with the guest\n"
                                                                   "01:20 What comes next week")));
    const std::optional<QUuid> cover = store.addImage(picture(QColor(0x2a, 0x6f, 0x97), QStringLiteral("W")));
    const std::optional<QUuid> mail = store.addImage(picture(QColor(0xc0, 0x5a, 0x2b), QStringLiteral("✉")));
    const std::optional<QUuid> guest = store.addImage(picture(QColor(0x3c, 0x8d, 0x4f), QStringLiteral("G")));
    for (const Cuemark::ChapterImage& image : store.images) {
        if (image.id == cover) {
            store.defaultImage = image;
        }
    }
    store.setImage(mail, store.chapters[1].id);
    store.setImage(guest, store.chapters[3].id);
    document.write(path);
}

struct Editor {
    Brindle::FakePlatformPlayer* fake = nullptr;
    QPointer<Cuemark::ChapterEditorWindow> window;
};

Editor openEditor(ScreenshotSession& session, const QString& path, TestSupport::FakeClipboard& clipboard,
                  TestSupport::FakeFileDialogs& dialogs)
{
    auto platform = std::make_unique<Brindle::FakePlatformPlayer>();
    Editor editor;
    editor.fake = platform.get();
    editor.window = new Cuemark::ChapterEditorWindow({path, 0}, {clipboard, dialogs, nullptr}, std::move(platform));
    editor.window->setAttribute(Qt::WA_DeleteOnClose, false);
    for (int i = 0; i < 100 && !editor.window->editor()->model()->player()->duration(); ++i) {
        session.settle(50);
        editor.fake->setItemDuration(95);
    }
    return editor;
}

} // namespace

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    TestSupport::FakeClipboard clipboard;
    TestSupport::FakeFileDialogs dialogs;
    const QString folder = session.dataHome() + QStringLiteral("/Episodes");
    QDir().mkpath(folder);

    const QString tagged = makeMp3(folder, QStringLiteral("Weekly Roundup 42.mp3"));
    tagChapters(tagged);
    Editor editor = openEditor(session, tagged, clipboard, dialogs);
    session.settle(1500);
    // The playhead in the third chapter, so its row shows as the current one.
    editor.fake->tick(40);
    session.save(*editor.window, QStringLiteral("chapter-editor"), 1100, 720);

    // One chapter edited, so the title shows the unsaved state.
    editor.window->editor()->addChapterAction()->trigger();
    session.save(*editor.window, QStringLiteral("chapter-editor-edited"), 1100, 720);
    editor.window->editor()->model()->setInspectorVisible(false);
    session.save(*editor.window, QStringLiteral("chapter-editor-without-inspector"), 1100, 720);
    delete editor.window;

    const QString bare = makeMp3(folder, QStringLiteral("Untagged Episode.mp3"));
    Editor empty = openEditor(session, bare, clipboard, dialogs);
    session.settle(1000);
    session.save(*empty.window, QStringLiteral("chapter-editor-empty"), 1000, 640);
    delete empty.window;

    TestSupport::FakeUrlOpener urls;
    Cuemark::CuemarkSettingsView settings(urls);
    session.save(settings, QStringLiteral("chapter-editor-settings"), 400, 320);
    settings.tabs()->setCurrentIndex(1);
    session.save(settings, QStringLiteral("chapter-editor-settings-support"), 400, 320);
    return session.exitCode();
}
