#pragma once

#include "Wavelore/Models/LibraryEnums.h"

#include <QComboBox>

namespace Wavelore {

// A pop-up of every feed language in declaration order, each labelled with its case name
// capitalised ("Cantonese" … "Other"). The caller stores the choice.
class LanguagePicker : public QComboBox {
    Q_OBJECT
public:
    explicit LanguagePicker(QWidget* parent = nullptr);

    static QString label(FeedLanguage language);

    FeedLanguage selection() const;
    void setSelection(FeedLanguage language);

Q_SIGNALS:
    void selectionChanged(Wavelore::FeedLanguage language);
};

} // namespace Wavelore
