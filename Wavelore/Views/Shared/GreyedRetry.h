#pragma once

class QMenu;

namespace Wavelore {

// Adds the greyed "Retry" that a running download's menu shows where a failed row's Retry stands.
// The keyboard reaches it as it reaches that Retry: the menu key, Down and Return made again on
// the row of a new attempt land on it and do nothing, instead of passing over it to Cancel.
void addGreyedRetry(QMenu& menu);

} // namespace Wavelore
