#pragma once
// The cattle screen's tag intake: what each controller frame does on the cattle screen. A
// cattle carcass takes two tags, one per half. A tag read (c) fills the waiting tag of the half
// that Side names and flips Side to the other half; a read equal to a waiting tag is not
// stored again, and a read while both halves wait is dropped without an answer. A register
// request (b) hands one waiting half to the screen's register command, the left one first.
// Link (a) and lamp (d) frames are answered; a controller error (e) is shown.
//
// Every answer carries the reply byte of the frame's check byte: 0x06 when it matched, 0x15
// when it did not. A frame that failed the check is answered with 0x15 and nothing else: a
// damaged tag read is never stored and a damaged register request registers nothing; the
// controller sends such a frame again.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "controller/Colours.h"
#include "protocol/Frame.h"

class ControllerLink;

class CattleIntake {
public:
    // What the intake asks of the screen.
    struct Screen {
        // A tag read: stored as the waiting tag of the half the screen's side names (a tag
        // already waiting is not stored twice). False when both halves wait already: the read
        // is dropped unanswered.
        std::function<bool(const QString& tag)> tagRead;
        // A register request: one waiting half (the left first) is registered by the screen's
        // register command, exactly as a press of the button. False when no half waits.
        std::function<bool()> registerWaitingHalf;
    };

    CattleIntake(ControllerLink* link, Screen screen);

    // Installs ProcessFrame as the link's frame handler.
    void Attach();
    // One complete frame: the whole receive buffer and the frame's length at its start.
    void ProcessFrame(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length);

private:
    void Answer(char cmd, char sub, std::uint8_t reply);
    void TagRead(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length, std::uint8_t reply);
    void RegisterRequest(std::uint8_t reply);

    ControllerLink* link_;
    Screen screen_;
};
