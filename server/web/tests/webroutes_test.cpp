// Where each path goes, on one game's screen and on a class's, and how every
// answer is written.
#include <gtest/gtest.h>

#include <string>

#include "webroutes.h"

using numora::server::web::reasonPhrase;
using numora::server::web::Response;
using numora::server::web::Route;
using numora::server::web::route;
using numora::server::web::switchingProtocols;

namespace {

// One request and the route it must give. Rows without a resource or a channel leave them at null
// and 0, and the loop compares them only for the kinds that use them.
struct Case {
    const char* path;
    bool upgrade;
    // 1 asks for a single game's screen, anything above it for a class's, so one path can stand in
    // several rows with different answers, as "/" does.
    int tables;
    Route::Kind kind;
    const char* resource = nullptr;
    // Compared for feeds only. For "/table/3" route() fills in 3 as well, though that row leaves
    // this at 0.
    int channel = 0;
};

}  // namespace

// Calls route() directly, with no server or socket, since its answer depends on the path, the
// upgrade flag and the number of tables. A new path needs a row for each screen that answers it
// and one for each that must refuse it.
TEST(WebRoutes, EveryPathGoesWhereTheTableSays) {
    using K = Route::Kind;
    // Expected both for a single game's "/" and for a class's "/table/K": the same page serves
    // both.
    const char* index = ":/numora/web/index.html";
    const char* classPage = ":/numora/web/class.html";
    // The NotFound rows pin the matching rules: a number outside 1..tables, a leading zero, a
    // sign, trailing characters, an empty number and one of twenty digits are all refused. "%31"
    // is refused because route() compares the path as given, without decoding it. A feed without
    // an upgrade and a file with one are refused too.
    const Case cases[] = {
        // One game: as it always was.
        {"/", false, 1, K::File, index},
        {"/index.html", false, 1, K::File, index},
        {"/app.js", false, 1, K::File, ":/numora/web/app.js"},
        {"/style.css", false, 1, K::File, ":/numora/web/style.css"},
        {"/results.css", false, 1, K::File, ":/numora/web/results.css"},
        {"/numora-jp.woff2", false, 1, K::File, ":/numora/web/numora-jp.woff2"},
        {"/results", false, 1, K::Results},
        {"/results/game", false, 1, K::Results},
        {"/results/player", false, 1, K::Results},
        {"/feed", true, 1, K::Feed, nullptr, 0},
        {"/feed", false, 1, K::NotFound},
        {"/", true, 1, K::NotFound},
        {"/results", true, 1, K::NotFound},
        {"/table/1", false, 1, K::NotFound},
        {"/feed/1", true, 1, K::NotFound},
        {"/class.js", false, 1, K::NotFound},
        {"/class.css", false, 1, K::NotFound},
        {"/%2e%2e/etc/passwd", false, 1, K::NotFound},
        {"/app.js/", false, 1, K::NotFound},
        // A class of three.
        {"/", false, 3, K::File, classPage},
        {"/index.html", false, 3, K::File, classPage},
        {"/class.js", false, 3, K::File, ":/numora/web/class.js"},
        {"/class.css", false, 3, K::File, ":/numora/web/class.css"},
        {"/app.js", false, 3, K::File, ":/numora/web/app.js"},
        {"/results", false, 3, K::Results},
        {"/table/1", false, 3, K::File, index},
        {"/table/3", false, 3, K::File, index},
        {"/feed", true, 3, K::Feed, nullptr, 0},
        {"/feed/1", true, 3, K::Feed, nullptr, 1},
        {"/feed/3", true, 3, K::Feed, nullptr, 3},
        {"/table/0", false, 3, K::NotFound},
        {"/table/4", false, 3, K::NotFound},
        {"/table/01", false, 3, K::NotFound},
        {"/table/-1", false, 3, K::NotFound},
        {"/table/+1", false, 3, K::NotFound},
        {"/table/1x", false, 3, K::NotFound},
        {"/table/x", false, 3, K::NotFound},
        {"/table/", false, 3, K::NotFound},
        {"/table", false, 3, K::NotFound},
        {"/table/1/", false, 3, K::NotFound},
        {"/table/99999999999999999999", false, 3, K::NotFound},
        {"/table/%31", false, 3, K::NotFound},
        {"/table/1", true, 3, K::NotFound},
        {"/feed/1", false, 3, K::NotFound},
        {"/feed/0", true, 3, K::NotFound},
        {"/feed/4", true, 3, K::NotFound},
        // Ten tables: two digits.
        {"/table/10", false, 10, K::File, index},
        {"/feed/10", true, 10, K::Feed, nullptr, 10},
        {"/table/11", false, 10, K::NotFound},
    };
    for (const Case& c : cases) {
        // Tells apart rows that share a path, for example "/feed/1 (upgrade) of 3" and "/feed/1 of
        // 3".
        const std::string what = std::string(c.path) + (c.upgrade ? " (upgrade)" : "") + " of " +
                                 std::to_string(c.tables);
        const Route r = route(c.path, c.upgrade, c.tables);
        EXPECT_EQ(r.kind, c.kind) << what;
        if (c.kind == K::File) {
            // ASSERT leaves the test at once, so after a file with no resource the remaining rows
            // are not run; the EXPECT checks let the loop go on.
            ASSERT_NE(r.resource, nullptr) << what;
            EXPECT_STREQ(r.resource, c.resource) << what;
            // Only presence is checked here; the exact types are compared in the next test.
            ASSERT_NE(r.mimeType, nullptr) << what;
        }
        if (c.kind == K::Feed) {
            EXPECT_EQ(r.channel, c.channel) << what;
        }
    }
}

// One row for each type in use, as the files of one type share a constant in the rules.
TEST(WebRoutes, EachFileHasItsType) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/numora-jp.woff2", "font/woff2"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_STREQ(route(path, false, 1).mimeType, type) << path;
    // A class's own paths exist only above one table, so these two ask with 2, which also makes
    // "/table/2" the highest table allowed.
    EXPECT_STREQ(route("/class.js", false, 2).mimeType, "text/javascript; charset=utf-8");
    EXPECT_STREQ(route("/table/2", false, 2).mimeType, "text/html; charset=utf-8");
}

TEST(WebRoutes, EveryStatusTheServerAnswersHasItsReason) {
    // 299 stands for a status the list does not hold: it must give "Error" rather than an empty
    // reason.
    const std::pair<int, const char*> cases[] = {
        {101, "Switching Protocols"},
        {200, "OK"},
        {400, "Bad Request"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {413, "Content Too Large"},
        {421, "Misdirected Request"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
        {299, "Error"},
    };
    for (const auto& [status, reason] : cases)
        EXPECT_EQ(reasonPhrase(status), reason) << status;
}

// Written out in full: what a browser is told of every answer.
TEST(WebRoutes, EveryAnswerCarriesTheCommonHeadersInOneOrder) {
    // Spelled out again instead of taken from the code under test, so a change to the policy there
    // fails here until both are changed. It ends in its own line break because it is added as a
    // whole header line.
    const char* policy =
        "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
        "font-src 'self'; img-src 'self'; connect-src 'self' ws: wss:; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'\r\n";
    // Hides the file's other Case inside this test: here a row pairs a built response with its
    // exact bytes.
    struct Case {
        const char* what;
        Response response;
        std::string bytes;
    };
    // The three rows cover both caching values, and a document against a plain refusal, which has
    // no referrer or content policy line. Lengths count the body as sent: "GET only" is 8 bytes,
    // and the line break that refusal() adds makes 9.
    const Case cases[] = {
        {"a file of the page",
         Response::page(200, "text/css; charset=utf-8", "a{}", Response::Caching::Revalidate),
         std::string("HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\n"
                     "Content-Length: 3\r\nX-Content-Type-Options: nosniff\r\n"
                     "Cache-Control: no-cache\r\nReferrer-Policy: no-referrer\r\n") +
             policy + "Connection: close\r\n\r\na{}"},
        {"a results page",
         Response::page(404, "text/html; charset=utf-8", "<p>", Response::Caching::Never),
         std::string("HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
                     "Content-Length: 3\r\nX-Content-Type-Options: nosniff\r\n"
                     "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n") +
             policy + "Connection: close\r\n\r\n<p>"},
        {"a refusal", Response::refusal(405, "GET only", "Allow: GET\r\n"),
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 9\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
         "Allow: GET\r\nConnection: close\r\n\r\nGET only\n"},
    };
    // Whole answers are compared, so a header moved, added or dropped fails as surely as a changed
    // value.
    for (const Case& c : cases)
        EXPECT_EQ(c.response.bytes().toStdString(), c.bytes) << c.what;
    // The accept value must go out unchanged, and the answer ends at the empty line with no
    // length, body or "Connection: close", since the connection stays open as a WebSocket.
    EXPECT_EQ(switchingProtocols("abc=").toStdString(),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: abc=\r\n\r\n");
}
