#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// What a cell of results.csv or answers.csv holds, read back as the writer meant it.
namespace numora::server::records {

// A cell as the writer meant it: a leading apostrophe that kept a
// spreadsheet from running the text as a formula comes off.
std::string_view unescapeCell(std::string_view cell);

// Seconds since 1970 of an ISO 8601 stamp with its offset, as the server
// writes them ("2026-12-15T22:30:14+09:00"); nothing for any other text.
std::optional<long long> stampSeconds(std::string_view stamp);

// stampSeconds with the last stamp remembered: the rows of a game come
// together and share their stamp.
class StampReader {
  public:
    std::optional<long long> operator()(std::string_view stamp);
    // The seconds of the last stamp read well.
    long long last() const { return m_seconds.value_or(0); }

  private:
    std::string m_last;
    std::optional<long long> m_seconds;
};

// A whole number, digits with an optional sign; nothing for any other text.
std::optional<long long> wholeNumber(std::string_view text);

// The operation of a question text ("12　＋　5　＝ ？"): 0 ＋, 1 －, 2 ×, 3 ÷,
// or -1.
int operationOf(std::string_view question);

// The choice judged right, from answers.csv's "right_choice" column (1..4)
// or, for a file written before that column, the choice nearest to the
// result; empty when neither can be read.
std::string rightChoice(std::string_view column, const std::array<std::string_view, 4>& choices,
                        std::string_view result);

}  // namespace numora::server::records
