/*
 * Turns the text of single CSV cells back into values: stamps into seconds, digits into numbers, a
 * question into its operation, and a row's choices into the right one. Each reader takes the whole
 * cell or reports nothing, so half-read text never passes for a value. StampReader alone keeps
 * state between calls.
 */
#include "cells.h"

#include <QDateTime>
#include <QString>

#include <charconv>
#include <cmath>

#include "resultsfile.h"

namespace numora::server::records {

namespace {

// The text must be used up to its end, so "7 " gives nothing. from_chars also reads "inf" and
// "nan", which the finite check turns away.
std::optional<double> decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The one form the server writes: date, time to the second and the offset
// as +hh:mm. Qt's ISO reading takes more (fractions, "Z", no offset), which
// no row of ours holds.
bool writtenForm(std::string_view s) {
    // Only length, T, sign and digits are judged here; a month 13 passes and is left for Qt to
    // refuse.
    if (s.size() != 25 || s[10] != 'T' || (s[19] != '+' && s[19] != '-'))
        return false;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 23, 24})
        if (s[at] < '0' || s[at] > '9')
            return false;
    return true;
}

}  // namespace

// "'=A1" becomes "=A1", while an apostrophe before something isNumber accepts stays. The result
// points into the caller's characters, so it lives no longer than they do.
std::string_view unescapeCell(std::string_view cell) {
    if (cell.size() >= 2 && cell[0] == '\'' &&
        std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos &&
        !results::isNumber(cell.substr(1)))
        cell.remove_prefix(1);
    return cell;
}

std::optional<long long> stampSeconds(std::string_view stamp) {
    if (!writtenForm(stamp))
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(
        QString::fromLatin1(stamp.data(), static_cast<qsizetype>(stamp.size())), Qt::ISODate);
    if (!at.isValid())
        return std::nullopt;
    return at.toSecsSinceEpoch();
}

std::optional<long long> StampReader::operator()(std::string_view stamp) {
    if (!m_last.empty() && stamp == m_last)
        return m_seconds;
    const auto seconds = stampSeconds(stamp);
    // A stamp that cannot be read leaves the remembered pair alone, so last() still answers with
    // the last good one.
    if (seconds) {
        m_last = stamp;
        m_seconds = seconds;
    }
    return seconds;
}

// A minus sign is read but a leading plus is not; a number too large for long long gives nothing.
std::optional<long long> wholeNumber(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

int operationOf(std::string_view question) {
    static const std::array<std::string_view, 4> symbols = {"＋", "－", "×", "÷"};
    for (int i = 0; i < 4; ++i) {
        // The order of the table decides, not the place in the text: with both ＋ and × present the
        // answer is 0.
        if (question.find(symbols[static_cast<std::size_t>(i)]) != std::string_view::npos)
            return i;
    }
    return -1;
}

std::string rightChoice(std::string_view column, const std::array<std::string_view, 4>& choices,
                        std::string_view result) {
    if (column.size() == 1 && column[0] >= '1' && column[0] <= '4')
        return std::string(choices[static_cast<std::size_t>(column[0] - '1')]);
    // A file written before the column: the right choice is the one nearest
    // to the result, as the game judged it (no two are equally near).
    const auto exact = decimal(result);
    if (!exact)
        return {};
    std::string nearest;
    double smallest = 0;
    for (const std::string_view choice : choices) {
        const auto value = decimal(choice);
        // One unreadable choice spoils the comparison, since it might have been the nearest.
        if (!value)
            return {};
        const double difference = std::fabs(*value - *exact);
        // Empty means no choice taken yet, which works because decimal() refuses empty text. For
        // result 7.4 and choices 5, 7, 9, 12 the differences are 2.4, 0.4, 1.6, 4.6, so "7" stays.
        if (nearest.empty() || difference < smallest) {
            nearest = choice;
            smallest = difference;
        }
    }
    return nearest;
}

}  // namespace numora::server::records
