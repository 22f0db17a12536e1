#pragma once
// What a controller link tells the operator (its message and error signals), scripted like the
// message boxes: each one expected, in order, checked with VERIFY_MESSAGES. The tests of the
// controller use it in place of the screens' message boxes, so they need no widgets. A message
// is taken while the link emits it, as a box would be open then: whileOpen code runs inside.
#include "controller/Link.h"
#include "tests/common/MessageScript.h"

#include <QObject>

class ScriptedLinkMessages : public MessageScript {
public:
    // Takes every message and error `link` raises from now on, until either is gone.
    void attach(ControllerLink* link);

private:
    QObject context_;  // its connections end with it
};
