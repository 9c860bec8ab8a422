#pragma once
// The "Lector de pantalla" voice: messages become paragraphs of the page's
// polite live region, which the player's screen reader reads in its own
// voice and at its own rate. A live region tells nothing back, so no message
// is numbered or reported: the pacer times them by the speech-duration
// model, at the speed the game's rate option says the reader speaks.
//
// The messages spoken in one turn of the page (one key, one timer) go out
// together as one paragraph, on the next turn: a browser that adds several
// nodes at once may hand them to the reader in any order.
//
// Paragraphs are removed 30 s after they were added (the reader has read
// them by then, and the region must not grow). An interrupting message and
// stop() first drop what has not gone out yet and remove the paragraphs
// whose estimated reading has not ended yet (those still being read and
// those waiting behind them), so that a reader that has not reached them yet
// never does.

#include <cstdint>
#include <deque>
#include <string>

#include "base/clock.h"
#include "base/scheduler.h"
#include "voice/speech_output.h"

// The page's side: paragraphs of the live region, named by number.
class LiveRegion {
public:
    virtual ~LiveRegion() = default;
    virtual void append(int paragraph, const std::string& text) = 0;
    virtual void remove(int paragraph) = 0;
};

class LiveRegionVoice final : public SpeechOutput {
public:
    static constexpr int KEEP_MS = 30000;

    LiveRegionVoice(LiveRegion& region, Scheduler& ui, const MonotonicClock& clock)
        : region_(region), ui_(ui), clock_(clock) {}
    ~LiveRegionVoice() override;
    LiveRegionVoice(const LiveRegionVoice&) = delete;
    LiveRegionVoice& operator=(const LiveRegionVoice&) = delete;

    void speak(const std::string& text, bool interrupt = false) override;
    void stop() override;
    // The rate the reader is taken to speak at.
    void set_rate(std::optional<int> rate) override;
    bool reader_queues() const override { return true; }

private:
    struct Paragraph {
        int number;
        double read_by;  // clock time the reader is estimated to finish it
        Scheduler::TaskId removal;
    };
    // Puts what this turn said into the region as one paragraph.
    void flush();
    void remove_unread();

    LiveRegion& region_;
    Scheduler& ui_;
    const MonotonicClock& clock_;
    double speed_ = 1.0;
    int last_number_ = 0;
    // What this turn said, not shown yet, and its estimated reading time (s).
    std::string pending_;
    double pending_seconds_ = 0.0;
    Scheduler::TaskId flush_ = Scheduler::kNoTask;
    // In the order added; the oldest are removed first.
    std::deque<Paragraph> shown_;
};
