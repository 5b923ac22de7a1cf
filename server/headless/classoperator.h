#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "classfront.h"
#include "operatorloop.h"

// The operator's side of a class without a window: the commands typed on
// standard input (or the window's command line) for every table or, after
// "table K", for one.
namespace numora::server {

class ClassOperator : public OperatorLoop {
  public:
    ClassOperator(ClassFront& front, Clock& clock, std::string operatorNameCp932,
                  std::uint32_t lingerMs, std::ostream& err);

    bool command(const std::string& line) override;
    void inputEnded() override;
    bool finished() override;
    void endNow() override;

    static std::string commandHelp();

  private:
    // One of the commands that act on one table (or, without "table K", on each).
    void tableCommand(int table, const std::string& word, const std::vector<std::string>& args,
                      const std::string& rest);
    bool isTableCommand(const std::string& word) const;
    void say(const std::string& textUtf8);

    ClassFront& m_front;
    Clock& m_clock;
    std::string m_operatorName;
    std::uint32_t m_lingerMs;
    std::ostream& m_err;
    bool m_inputEnded = false;
    bool m_playingOut = false;
    std::optional<std::uint32_t> m_playedOutAt;
};

}  // namespace numora::server
