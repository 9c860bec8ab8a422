#pragma once
// The others' news in the multiplayer hall: who comes and goes, who takes or
// frees a lane, and the strikes, spares and finished games of other lanes.
// A busy hall makes news faster than a voice can say them (a hundred lanes
// give a strike or a spare every few seconds), so news never queue up in the
// voice:
//
// - News are said one at a time and only when the voice is quiet and the
//   caller allows it (not while a ball is thrown or rolls). A screen
//   reader's live region is an exception to "quiet": the game only guesses
//   how long the reader takes over a long help, and the reader reads a new
//   item after it anyway, so news go to it at once
//   (SpeechPacer::open_to_yielding). Each is said as
//   yielding speech (SpeechPacer::speak_yielding): whatever the game says
//   next cuts it, so the player's own words never wait behind the hall's;
//   and once the caller no longer allows news (the player starts a throw),
//   the item being said is cut within RETRY_MS.
// - At most MAX_PENDING news wait; a news item older than its kind's limit
//   when its turn comes is dropped unsaid. The next item said tells how many
//   were dropped (" Y 4 avisos más."), so the player knows the hall is busy.
// - Comings and goings (the hall and its lanes) are said before the play of
//   other lanes, and are the last to be dropped.
//
// User-interface thread only; platform-free.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/scheduler.h"
#include "voice/speech_pacer.h"

class HallChatter {
public:
    enum class Kind {
        // Who enters or leaves the hall, takes or frees a lane: it changes
        // who the player can meet, join or find at a lane, and stays true
        // after a ball or two.
        whereabouts,
        // A strike, a spare or a finished game on another lane: of the
        // moment, and the next one is never far off.
        play,
    };
    // Each item takes about two to three seconds to say: three wait about
    // as long as PLAY_STALE_S, so a longer queue would only hold news that
    // goes stale before its turn.
    static constexpr std::size_t MAX_PENDING = 3;
    // How old (seconds since it arrived) a news item may be when its turn
    // comes. A lane's play is stale once that lane has thrown its next ball
    // (a ball and its result take some eight to ten seconds). Whereabouts
    // stay true far longer, and must outlast the longest stretch the game
    // speaks on its own: the hall's guide on entering (near a minute) or
    // the end of a game read frame by frame.
    static constexpr double PLAY_STALE_S = 8.0;
    static constexpr double WHEREABOUTS_STALE_S = 90.0;
    // While news wait or one is being said, how often the voice and the
    // caller are asked again.
    static constexpr int RETRY_MS = 250;

    // say: speaks one item as yielding speech (and keeps it in the message
    // log); may_speak: whether news may be said now, besides a quiet voice.
    HallChatter(SpeechPacer& pacer, Scheduler& ui, const MonotonicClock& clock,
                std::function<void(const std::string&)> say, std::function<bool()> may_speak);
    ~HallChatter();
    HallChatter(const HallChatter&) = delete;
    HallChatter& operator=(const HallChatter&) = delete;

    // The kind of a presence event of the hall protocol ("enter_hall",
    // "strike", ...).
    static Kind kind_of(const std::string& event);
    // What the next item said adds when `count` items were dropped; empty
    // for none.
    static std::string missed_text(int count);

    // A news item; said now if the voice is quiet and the caller allows it.
    void add(const std::string& text, Kind kind);
    // Leaving the hall: everything waiting is forgotten, the count of
    // dropped items too.
    void clear();
    std::size_t pending() const { return items_.size(); }
    // Items dropped since the last one said.
    int missed() const { return missed_; }

private:
    struct Item {
        std::string text;
        Kind kind;
        double arrived;  // clock seconds
    };
    void drop_stale();
    // Says the next item if it may, and looks again later while any waits.
    void pump();

    SpeechPacer& pacer_;
    Scheduler& ui_;
    const MonotonicClock& clock_;
    std::function<void(const std::string&)> say_;
    std::function<bool()> may_speak_;
    std::deque<Item> items_;  // in arrival order
    int missed_ = 0;
    // An item was said and the voice has not been quiet since.
    bool in_voice_ = false;
    Scheduler::TaskId retry_ = Scheduler::kNoTask;
};
