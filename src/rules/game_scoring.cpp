// Ten-pin scoring over the flat roll list, and the read-outs of finished
// frames used at the end of a game.

#include "rules/game.h"

#include <algorithm>

namespace {

// Exact string match of label against each entry of summary.labels; false when the frame has no
// labels.
bool has_label(const FrameSummary& summary, const char* label) {
    return std::find(summary.labels.begin(), summary.labels.end(), label) != summary.labels.end();
}

}  // namespace

// Walks the ten frames, consuming rolls from pos, and fills a frame score only once every roll its
// bonus needs exists. For example, rolls {10, 3}: frame 1 is a strike but pos + 2 < n fails, so it
// stays empty; frame 2 has one ball and stays empty too; total is 0.
ScoreResult compute_score(const std::vector<int>& rolls) {
    ScoreResult result;
    const std::size_t n = rolls.size();
    std::size_t pos = 0;
    for (int frame = 0; frame < 10; ++frame) {
        std::optional<int>& score = result.frame_scores[frame];
        // Once the rolls run out, every later frame stays empty as well.
        if (pos >= n) continue;  // not bowled yet
        if (frame < 9) {
            if (rolls[pos] == 10) {
                // A strike needs the next two balls as its bonus; pos still advances by one so the
                // next frame starts at the following ball.
                if (pos + 2 < n) score = 10 + rolls[pos + 1] + rolls[pos + 2];
                pos += 1;
            } else if (pos + 1 >= n) {
                // A lone first ball of an open frame: skip it so later frames see no rolls left.
                pos += 1;
            } else {
                const int pair = rolls[pos] + rolls[pos + 1];
                if (pair == 10) {
                    // A spare needs the next ball as its bonus.
                    if (pos + 2 < n) score = 10 + rolls[pos + 2];
                } else {
                    score = pair;
                }
                pos += 2;
            }
        } else {
            // The tenth frame has no bonus from later frames: an open frame scores its two balls,
            // and a strike or spare needs three. pos = n ends the walk.
            const std::size_t left = n - pos;
            if (left >= 2 && rolls[pos] != 10 && rolls[pos] + rolls[pos + 1] < 10)
                score = rolls[pos] + rolls[pos + 1];
            else if (left >= 3)
                score = rolls[pos] + rolls[pos + 1] + rolls[pos + 2];
            pos = n;
        }
    }
    // Only settled frames add to the total, so a game in progress shows the sum of scored frames
    // alone.
    for (const auto& score : result.frame_scores)
        if (score) result.total += *score;
    return result;
}

// Joins one symbol per roll with '-'. A missing label falls back to the pin count. For example,
// rolls {0, 10} with labels {"gutter", "spare"} give "G-/".
std::string frame_notation(const FrameSummary& frame_summary) {
    std::string out;
    for (std::size_t i = 0; i < frame_summary.rolls.size(); ++i) {
        if (i > 0) out += '-';
        const std::string label = i < frame_summary.labels.size() ? frame_summary.labels[i] : std::string();
        if (label == "strike")
            out += 'X';
        else if (label == "spare")
            out += '/';
        else if (label == "gutter")
            out += 'G';
        else
            out += std::to_string(frame_summary.rolls[i]);
    }
    return out;
}

// Counts strike labels per roll, not per frame, so a tenth frame of three strikes adds 3.
int count_strikes(const std::vector<FrameSummary>& frame_summaries) {
    int count = 0;
    for (const auto& summary : frame_summaries)
        count += static_cast<int>(std::count(summary.labels.begin(), summary.labels.end(), "strike"));
    return count;
}

// Needs exactly ten frames, each with at least one strike or spare label.
bool is_clean_game(const std::vector<FrameSummary>& frame_summaries) {
    if (frame_summaries.size() != 10) return false;
    return std::all_of(frame_summaries.begin(), frame_summaries.end(), [](const FrameSummary& summary) {
        return has_label(summary, "strike") || has_label(summary, "spare");
    });
}

// Frames 1 to 9 must be strikes or spares alternating with the frame before; strike is checked
// first, so a frame with both labels counts as a strike. The tenth frame only needs a strike or a
// spare.
bool is_dutch_200(const std::vector<FrameSummary>& frame_summaries, int total) {
    if (total != 200 || frame_summaries.size() != 10) return false;
    enum class Kind { none, strike, spare };
    Kind previous = Kind::none;
    for (std::size_t i = 0; i < 9; ++i) {
        const FrameSummary& summary = frame_summaries[i];
        Kind kind = has_label(summary, "strike") ? Kind::strike : has_label(summary, "spare") ? Kind::spare : Kind::none;
        if (kind == Kind::none) return false;
        if (i > 0 && kind == previous) return false;
        previous = kind;
    }
    return has_label(frame_summaries[9], "strike") || has_label(frame_summaries[9], "spare");
}

// Place is 1 plus the number of strictly higher totals, so ties share a place and the next is
// skipped. For example, {180, 200, 180, 150} gives {2, 1, 2, 4}.
std::vector<int> competition_places(const std::vector<int>& totals) {
    std::vector<int> places;
    places.reserve(totals.size());
    for (int total : totals) {
        const auto higher = std::count_if(totals.begin(), totals.end(), [total](int other) { return other > total; });
        places.push_back(static_cast<int>(higher) + 1);
    }
    return places;
}
