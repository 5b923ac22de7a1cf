// Writes the whole-game transcript to standard output, to record it anew:
//   numora_client_transcript > client/tests/whole_game.transcript
#include <iostream>

#include "transcript.h"

int main() {
    std::cout << numora::client::testing::wholeGameTranscript();
    return std::cout ? 0 : 1;
}
