// The game window still makes, call for call, what the recorded games made it do.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transcript.h"

namespace numora::client::testing {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The window does to the world exactly what it did when the transcript was
// recorded (numora_client_transcript writes it anew after an intended change).
TEST(ClientTranscript, WholeGameMatchesTheRecordedTranscript) {
    std::ifstream file(NUMORA_RECORDED_TRANSCRIPT, std::ios::binary);
    ASSERT_TRUE(file) << NUMORA_RECORDED_TRANSCRIPT;
    std::ostringstream recorded;
    recorded << file.rdbuf();
    const std::string actual = wholeGameTranscript();
    if (actual == recorded.str())
        return;
    const std::vector<std::string> want = lines(recorded.str());
    const std::vector<std::string> got = lines(actual);
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at])
        ++at;
    ADD_FAILURE() << "first difference at line " << at + 1
                  << "\n  recorded: " << (at < want.size() ? want[at] : "(end)")
                  << "\n  now:      " << (at < got.size() ? got[at] : "(end)");
}

}  // namespace
}  // namespace numora::client::testing
