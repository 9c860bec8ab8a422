#pragma once
// Speech seam: what the front end needs of the screen-reader voice.
//
// Messages: every non-empty text speak() takes is one message, numbered from
// 1 in the order speak() took them, for the whole life of the output. The
// numbers name messages in finish reports.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class Scheduler;

class SpeechOutput {
public:
    using MessageId = std::uint64_t;  // 0 names no message
    // How a message left the voice: said to its end, or cut while being
    // said, dropped before it began, or never handed to a voice.
    enum class Finish { ended, cancelled };
    using FinishListener = std::function<void(MessageId, Finish)>;

    virtual ~SpeechOutput() = default;

    // Returns at once. interrupt=true cuts whatever is being said or queued;
    // interrupt=false waits behind it. Empty text does nothing: no message,
    // no interrupt.
    virtual void speak(const std::string& text, bool interrupt = false) = 0;
    // Speaking rate of the game's own voice from the next message on, -100
    // (slowest) to 100 (fastest) as speech-dispatcher counts it; nothing
    // leaves the rate the voice is configured with. Outputs without a rate
    // of their own ignore it.
    virtual void set_rate(std::optional<int> rate) { (void)rate; }

    // Which of the host's voices speaks from the next message on, by the id
    // the options store it as ("screen_reader", "browser"); what the voice
    // before was saying is cut. Outputs with one voice ignore it.
    virtual void use_voice(const std::string& id) { (void)id; }

    // True while what this output is given goes to the player's own screen
    // reader, which queues each message behind the ones before and reads it
    // at its own rate: nothing tells when a message was heard, so the game's
    // timing of it is only an estimate. Speech nobody asked for need not wait
    // on that estimate: the reader reads it after what it has anyway.
    virtual bool reader_queues() const { return false; }

    // Returns at once. Silences what is being said and drops what is queued,
    // as an interrupting message with nothing to say would.
    virtual void stop() {}

    // The number of the last message speak() took; 0 before the first, and
    // always 0 for an output that does not number its messages (it never
    // reports either).
    virtual MessageId last_message() const { return 0; }

    // Asks for a report of how each message finishes, from now on: the
    // output calls ui.post(...) from whatever thread learns it, and the
    // posted task calls listener(id, finish) on the user-interface thread.
    // At most one report per message, in no promised order. A message may never be
    // reported (a voice that cannot tell, a daemon that went away), so a
    // caller that waits on reports keeps a time limit of its own. An empty
    // listener stops the reports. `ui` must outlive the output, or the
    // reports be stopped first. Outputs that cannot tell ignore the call.
    virtual void report_finish(Scheduler& ui, FinishListener listener) {
        (void)ui;
        (void)listener;
    }
};
