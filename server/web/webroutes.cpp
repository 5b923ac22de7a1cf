/*
 * Decides what a web request gets and writes the answer's bytes. route() sends a path first to the
 * results pages, then through an ordered table of rules filtered by upgrade flag and by screen,
 * and gives back a kind with a resource, a type and a channel. Answers with a body are built by
 * refusal() or page() and turned into bytes by bytes(), while switchingProtocols() writes the
 * WebSocket handshake. Nothing here changes shared state or touches a socket or a file.
 */
#include "webroutes.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "recordpages.h"

namespace numora::server::web {

namespace {

// The page may load its own files and open its own feed, nothing from anywhere else.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self'; connect-src 'self' ws: wss:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kScript = "text/javascript; charset=utf-8";
constexpr const char* kStyle = "text/css; charset=utf-8";

// A route of one game's screen, of a class's, or of both.
enum class Screens { Any, Game, Class };

// One line of the routing table. Feeds leave resource and mimeType null, as there is no file to
// send.
struct Rule {
    // "{table}" stands for a table's number, 1..the number of tables.
    std::string_view pattern;
    Route::Kind kind;
    Screens screens;
    const char* resource = nullptr;
    const char* mimeType = nullptr;
};

constexpr std::string_view kTableMark = "{table}";

// Every path the web port answers. A class's "/" is every table at a glance,
// "/table/K" one table as a game's screen shows it.
const Rule kRules[] = {
    {"/", Route::Kind::File, Screens::Game, ":/numora/web/index.html", kHtml},
    {"/index.html", Route::Kind::File, Screens::Game, ":/numora/web/index.html", kHtml},
    {"/", Route::Kind::File, Screens::Class, ":/numora/web/class.html", kHtml},
    {"/index.html", Route::Kind::File, Screens::Class, ":/numora/web/class.html", kHtml},
    {"/table/{table}", Route::Kind::File, Screens::Class, ":/numora/web/index.html", kHtml},
    {"/app.js", Route::Kind::File, Screens::Any, ":/numora/web/app.js", kScript},
    {"/class.js", Route::Kind::File, Screens::Class, ":/numora/web/class.js", kScript},
    {"/style.css", Route::Kind::File, Screens::Any, ":/numora/web/style.css", kStyle},
    {"/class.css", Route::Kind::File, Screens::Class, ":/numora/web/class.css", kStyle},
    {"/results.css", Route::Kind::File, Screens::Any, ":/numora/web/results.css", kStyle},
    {"/numora-jp.woff2", Route::Kind::File, Screens::Any, ":/numora/web/numora-jp.woff2",
     "font/woff2"},
    {"/feed", Route::Kind::Feed, Screens::Any},
    {"/feed/{table}", Route::Kind::Feed, Screens::Class},
};

// A table's number as a path writes it: 1..tables, no sign, no leading zero.
std::optional<int> tableNumber(std::string_view text, int tables) {
    // Two characters at most, so 99 is the highest table a path can name, and a longer text is
    // refused before it is parsed. Refusing a leading zero leaves each table exactly one spelling:
    // "1", not "01".
    if (text.empty() || text.size() > 2 || text.front() == '0')
        return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars takes a minus but no plus, so "+1" is an error while "-1" parses and falls to the
    // range check. It also stops quietly at the first non-digit: for "1x" it gives 1, and only the
    // comparison with the end refuses it.
    if (error != std::errc() || end != text.data() + text.size() || number < 1 || number > tables)
        return std::nullopt;
    return number;
}

// The channel the path gives (0 when the pattern names no table), or nothing.
std::optional<int> match(std::string_view pattern, std::string_view path, int tables) {
    const auto mark = pattern.find(kTableMark);
    // A pattern without the mark must equal the path exactly, so "/app.js/" does not match
    // "/app.js".
    if (mark == std::string_view::npos)
        return pattern == path ? std::optional<int>(0) : std::nullopt;
    const std::string_view head = pattern.substr(0, mark);
    const std::string_view tail = pattern.substr(mark + kTableMark.size());
    // The length check comes first: it keeps the subtraction below from wrapping round, and head
    // and tail from sharing characters. "/table" has 6 characters against the 7 of "/table/" and
    // stops here.
    if (path.size() < head.size() + tail.size() || path.substr(0, head.size()) != head ||
        path.substr(path.size() - tail.size()) != tail)
        return std::nullopt;
    // What lies between head and tail must be a number and nothing else: "/table/1/" leaves "1/"
    // and "/table/" leaves an empty text, both refused by tableNumber().
    return tableNumber(path.substr(head.size(), path.size() - head.size() - tail.size()), tables);
}

}  // namespace

Route route(std::string_view path, bool upgrade, int tables) {
    const Screens screens = tables > 1 ? Screens::Class : Screens::Game;
    // Results pages are the same for a game and a class, so they are settled before the rules.
    // With an upgrade they fall through to the loop, where only feed rules are left, and end as
    // not found.
    if (!upgrade && records::isRecordsPath(path))
        return {Route::Kind::Results};
    // The first rule that fits wins. "/" is listed twice, but the two rules name different
    // screens, so only one of them can apply.
    for (const Rule& rule : kRules) {
        // Feeds are reached only by an upgrade and files only without one; a rule on the wrong
        // side is passed over, so the answer is not found rather than a special refusal.
        if ((rule.kind == Route::Kind::Feed) != upgrade)
            continue;
        if (rule.screens != Screens::Any && rule.screens != screens)
            continue;
        // Tests whether there is a channel, not its value: 0 is a match too, as for "/feed". On a
        // class of three, "/feed/3" gives 3.
        if (const auto channel = match(rule.pattern, path, tables))
            return {rule.kind, rule.resource, rule.mimeType, *channel};
    }
    return {};
}

QByteArray reasonPhrase(int status) {
    static const std::pair<int, const char*> kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    const auto* end = std::end(kReasons);
    // A plain search in list order; a status that is not listed gets "Error", so the status line
    // still has a reason.
    const auto* found = std::find_if(std::begin(kReasons), end,
                                     [status](const auto& entry) { return entry.first == status; });
    return found == end ? QByteArray("Error") : QByteArray(found->second);
}

QByteArray Response::bytes() const {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    // Counts bytes, not characters, so UTF-8 text beyond ASCII still gets the right length.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Browsers then refuse a script or stylesheet whose declared type does not fit, so the types
    // in the rules must be right.
    out += "X-Content-Type-Options: nosniff\r\n";
    // no-cache lets a browser keep a copy but makes it ask again before using it; no-store forbids
    // keeping one.
    out += caching == Caching::Revalidate ? "Cache-Control: no-cache\r\n"
                                          : "Cache-Control: no-store\r\n";
    if (document) {
        out += "Referrer-Policy: no-referrer\r\n";
        out += QByteArray("Content-Security-Policy: ") + kPolicy + "\r\n";
    }
    // Goes in as it is, so each line in it must bring its own "\r\n", as "Allow: GET\r\n" does;
    // without it, the next header would run into it.
    out += extraHeaders;
    // One request a connection: every answer closes it.
    out += "Connection: close\r\n\r\n";
    return out + body;
}

// Leaves caching and document at their defaults, which give no-store and no content policy. The
// line break added to the text counts in the length.
Response Response::refusal(int status, const char* text, const QByteArray& extraHeaders) {
    Response r;
    r.status = status;
    r.type = "text/plain; charset=utf-8";
    r.body = QByteArray(text) + "\n";
    r.extraHeaders = extraHeaders;
    return r;
}

Response Response::page(int status, const QByteArray& type, const QByteArray& body,
                        Caching caching) {
    Response r;
    r.status = status;
    r.type = type;
    r.body = body;
    r.caching = caching;
    r.document = true;
    return r;
}

// Takes the finished accept value; working it out from the request's key is the caller's part.
QByteArray switchingProtocols(const QByteArray& accept) {
    return "HTTP/1.1 101 " + reasonPhrase(101) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
           "\r\n\r\n";
}

}  // namespace numora::server::web
