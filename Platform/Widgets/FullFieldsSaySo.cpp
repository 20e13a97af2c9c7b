#include "Platform/Widgets/FullFieldsSaySo.h"

#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolTip>

namespace Platform {

namespace {
// Set on a field once it tells when it is full.
constexpr char kSaysWhenFull[] = "fullFieldsSaySo.field";
} // namespace

QString FullFieldsSaySo::fullText(int maxLength)
{
    return QStringLiteral("This field holds at most %L1 characters; the rest was left out.").arg(maxLength);
}

void FullFieldsSaySo::tellFull(QWidget& field, int maxLength)
{
    QToolTip::showText(field.mapToGlobal(QPoint(0, field.height())), fullText(maxLength), &field);
}

bool FullFieldsSaySo::eventFilter(QObject* watched, QEvent* event)
{
    // Every field is polished before it is first shown, whoever made it.
    if (event->type() == QEvent::Polish) {
        auto* field = qobject_cast<QLineEdit*>(watched);
        if (field && !field->property(kSaysWhenFull).toBool()) {
            field->setProperty(kSaysWhenFull, true);
            QPointer<QLineEdit> guarded(field);
            connect(field, &QLineEdit::textEdited, this, [guarded](const QString& text) {
                if (!guarded || guarded->maxLength() <= 0 || text.size() < guarded->maxLength()) {
                    return;
                }
                // The field counts UTF-16 units and may keep the first half of a character written
                // as two: that half is no text, and goes too. It goes once every receiver has had
                // this edit, so that none is left holding the half after the others.
                QMetaObject::invokeMethod(
                    guarded,
                    [guarded] {
                        const QString now = guarded ? guarded->text() : QString();
                        const int cursor = guarded ? guarded->cursorPosition() : 0;
                        if (cursor > 0 && cursor <= now.size() && now.at(cursor - 1).isHighSurrogate() &&
                            (cursor == now.size() || !now.at(cursor).isLowSurrogate())) {
                            guarded->backspace();
                        }
                    },
                    Qt::QueuedConnection);
                tellFull(*guarded, guarded->maxLength());
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Platform
