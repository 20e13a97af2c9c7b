/*
 * Fills a combo box with the feed languages, keeping each enum value as item data so that choices
 * are read and set by value, not by row.
 */
#include "Wavelore/Views/Shared/LanguagePicker.h"

namespace Wavelore {

LanguagePicker::LanguagePicker(QWidget* parent)
    : QComboBox(parent)
{
    setAccessibleName(tr("Language"));
    for (FeedLanguage language : allCases<FeedLanguage>()) {
        addItem(label(language), QVariant::fromValue(int(language)));
    }
    // Connected after the filling, because adding the first item already changes the current index
    // and would emit a selection.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { Q_EMIT selectionChanged(selection()); });
}

QString LanguagePicker::label(FeedLanguage language)
{
    // The case name, capitalised; these are shown as they are, not translated.
    static const char* const names[] = {"Cantonese", "Chinese", "English",    "French",  "German", "Italian",
                                        "Japanese",  "Korean",  "Portuguese", "Spanish", "Other"};
    // The enum value is the index, so the names must match the declaration order and number of the
    // cases.
    return QString::fromLatin1(names[int(language)]);
}

FeedLanguage LanguagePicker::selection() const { return FeedLanguage(currentData().toInt()); }

void LanguagePicker::setSelection(FeedLanguage language) { setCurrentIndex(findData(int(language))); }

} // namespace Wavelore
