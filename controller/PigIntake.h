#pragma once
// The pig screen's tag intake: what each controller frame does on the pig screen. A tag read
// (c) is shown and held in TagNo; the register request (b) hands it to the screen's register
// command unless it is one of the tags handed over lately (RecentTags); link (a) and lamp (d)
// frames are answered; a controller error (e) is shown. A frame whose check byte does not
// match is ignored.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "controller/Colours.h"
#include "protocol/Frame.h"

class ControllerLink;

// The tags most recently handed to the register command: ten slots, oldest first, at most
// nine tags after each addition (the oldest leaves first).
class RecentTags {
public:
    static constexpr int Slots = 10;

    // True when the tag is in one of the slots 0..RecentCount (dupCheck, which answers the
    // opposite: true for a tag that is not recent).
    bool IsRecent(const QString& tag) const;
    // Adds the tag unless it is there already; beyond nine tags the oldest one leaves.
    void FiFo(const QString& tag);
    // Empties slots 0..RecentCount and RecentCount.
    void Clear();
    // Takes the tag out (a registration that wrote nothing), so a new read of it registers.
    void Forget(const QString& tag);

    int RecentCount() const { return count_; }
    const QString& Slot(int i) const { return slots_[std::size_t(i)]; }

private:
    std::array<QString, Slots> slots_;
    int count_ = 0;
};

class PigIntake {
public:
    // What the intake touches on the screen.
    struct Screen {
        std::function<QString()> tagNo;                                 // TagNo
        std::function<void(const QString&)> setTagNo;                   // TagNo and edTagNo
        std::function<void(const QString& word, colours::Rgb)> status;  // PnMsg3
        std::function<void()> registerCommand;                          // btnSavClick
    };

    // recent: the screen's recent-tag memory (kept by its workflow; it outlives the intake).
    PigIntake(ControllerLink* link, Screen screen, RecentTags& recent);

    // Installs ProcessFrame as the link's frame handler.
    void Attach();
    // One complete frame: the whole receive buffer and the frame's length at its start.
    void ProcessFrame(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length);

    RecentTags& Recent() { return recent_; }
    const RecentTags& Recent() const { return recent_; }

private:
    void Answer(char cmd, char sub);

    ControllerLink* link_;
    Screen screen_;
    RecentTags& recent_;
};
