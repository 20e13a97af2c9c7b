/*
 * Holds the out-of-line destructor of the abstract player interface.
 */
#include "BrindleKit/PlatformPlayer.h"

namespace Brindle {

PlatformPlayer::~PlatformPlayer() = default;

} // namespace Brindle
