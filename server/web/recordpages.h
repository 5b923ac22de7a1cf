#pragma once

#include <string>
#include <string_view>

#include "records.h"

// The results pages of the big screen, written out as HTML on the server:
// /results (the games, newest first, a page at a time; a class race is one
// entry), /results/game?id= (one game or class race: its ranking and each
// player's answers), /results/player?name= (one name across its games, with
// the map of where it is weak and its review pool) and /results/review (every
// player's review pool by its size).
// Everything taken from the files or the request is escaped where it is
// shown; the pages carry no script.
namespace numora::server::web::records {

using namespace numora::server::records;

inline constexpr int kGamesPerPage = 50;

struct Page {
    int status = 200;
    std::string html;
};

// True for the paths above (exactly: no other path is a results page).
bool isRecordsPath(std::string_view path);

// What a 503 page says when the files could not be read within the page's
// limits (Unfinished).
extern const char* const kUnfinishedText;

// The page for path and its query as it came (still percent-encoded). A query
// that is not one of the page's is a 400 page; a game, name or page number
// that is not there, a 404 page; files too large to read within the limits
// (Unfinished), a 503 page saying so.
Page respond(std::string_view path, std::string_view query, const Paths& files,
             const Limits& limits);

// As respond(), but Unfinished goes to the caller.
Page respondWithin(std::string_view path, std::string_view query, const Paths& files,
                   const Limits& limits);

// For the pages and their tests.
std::string escapeHtml(std::string_view text);
std::string encodeQueryValue(std::string_view text);

}  // namespace numora::server::web::records
