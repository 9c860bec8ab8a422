// Prints how many seconds a Spanish voice takes to say its one argument, by
// the game's own estimate. The private speech-dispatcher's timed voice sleeps
// this long for each message.

#include <cstdio>

#include "voice/speech_duration.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TEXT\n", argv[0]);
        return 2;
    }
    std::printf("%.3f\n", estimated_speech_seconds(argv[1]));
    return 0;
}
