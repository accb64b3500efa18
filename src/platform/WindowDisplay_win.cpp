#include "WindowDisplay.h"

namespace WindowDisplay {

// A window program runs on the desktop of the session that started it.
bool Missing() {
    return false;
}

} // namespace WindowDisplay
