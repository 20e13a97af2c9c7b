#include "Wavelore/Views/Shared/GreyedRetry.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>

namespace Wavelore {

namespace {
// The program's style, but a menu's keys stop on greyed items too.
class GreyedItemsInReach : public QProxyStyle {
public:
    GreyedItemsInReach() : QProxyStyle(QApplication::style()->name()) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_Menu_AllowActiveAndDisabled) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
// One for every such menu, kept until the application goes: a widget does not own its style and
// still reads it as it is destroyed, so the style outlives each menu.
QStyle& greyedItemsInReach()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new GreyedItemsInReach;
        style->setParent(qApp);
    }
    return *style;
}
} // namespace

void addGreyedRetry(QMenu& menu)
{
    menu.addAction(QMenu::tr("Retry"))->setEnabled(false);
    menu.setStyle(&greyedItemsInReach());
}

} // namespace Wavelore
