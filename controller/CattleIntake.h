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
    // What the intake reads and writes on the screen.
    struct Screen {
        // The screen's values: the half the next read fills ("1" left, "2" right), the tags
        // waiting for each half, and the tag of the last read.
        QString* Side = nullptr;
        QString* LeftTag = nullptr;
        QString* RightTag = nullptr;
        QString* TagNo = nullptr;
        // The texts the two tag fields show (edLTagNo, edrTagno).
        std::function<QString()> leftField;
        std::function<QString()> rightField;
        // A left read was stored: edLTagNo shows LeftTag, pnMsg4 "좌읽음" in red, PnLr "좌" in blue.
        std::function<void()> showLeftRead;
        // A right read was stored: edrTagno shows RightTag, PnMsg3 "우읽음" in red, PnLr "우" in red.
        std::function<void()> showRightRead;
        // The register command (btnSavClick), exactly as a press of the button.
        std::function<void()> registerCommand;
        // Empties edLTagNo after a register request.
        std::function<void()> emptyLeftField;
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
