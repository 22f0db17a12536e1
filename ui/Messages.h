#pragma once
// The message service (tagging/Messages.h) and the message boxes that show it on screen.
#include "tagging/Messages.h"

namespace msg {

// Makes QMessageBoxes with Korean buttons the default service (the station does this at start).
void UseMessageBoxes();

}  // namespace msg
