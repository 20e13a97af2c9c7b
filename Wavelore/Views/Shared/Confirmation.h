#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace Wavelore {

// Asks the user to confirm a destructive action; true for the destructive button. Windows take
// one of these so tests answer without a modal dialog.
using ConfirmPrompt =
    std::function<bool(QWidget* parent, const QString& title, const QString& message, const QString& action)>;

// The real question: a warning box with the action button and Cancel, Cancel the default.
ConfirmPrompt messageBoxPrompt();

} // namespace Wavelore
