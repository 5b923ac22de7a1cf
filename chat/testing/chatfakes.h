#pragma once

// The chat window's view as the tests and fuzz targets drive it. No test
// framework here, so the fuzz targets can use it too.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "numora/chat/chatcore.h"
#include "numora/text.h"

namespace numora::chat::testing {

class FakeChatView : public ChatView {
  public:
    void appendLine(const std::string& line) override {
        lines.push_back(line);
        mostLines = std::max(mostLines, lines.size());
    }
    // A removal of more lines than the box holds is counted, not done.
    void removeFirstLines(int count) override {
        if (count < 0 || static_cast<std::size_t>(count) > lines.size()) {
            ++badRemovals;
            return;
        }
        lines.erase(lines.begin(), lines.begin() + count);
    }
    std::optional<std::string> inputText(std::string* badChar) override {
        return text::toCp932(input, badChar);
    }
    void clearInput() override { input.clear(); }
    void endDialog(bool accepted) override { ends.push_back(accepted); }
    void moveWindow(const WindowRect& rect) override { moves.push_back(rect); }
    void placeBeside(const WindowRect& game) override { placedBeside.push_back(game); }

    std::vector<std::string> lines;
    std::string input;  // as typed, UTF-8
    std::vector<bool> ends;
    std::vector<WindowRect> moves;
    std::vector<WindowRect> placedBeside;
    int badRemovals = 0;
    std::size_t mostLines = 0;  // the most the box ever held
};

}  // namespace numora::chat::testing
