#pragma once

#include <QByteArray>
#include <string_view>

// What the web port answers: where each path goes (one table of routes) and
// how every answer is written (one builder, which alone writes a status line
// and the headers every answer carries). Apart from the sockets, so that both
// are tested on their own.
namespace numora::server::web {

// Where a request goes.
struct Route {
    enum class Kind { File, Feed, Results, NotFound };
    Kind kind = Kind::NotFound;
    // A file of the page, from the program's resources.
    const char* resource = nullptr;
    const char* mimeType = nullptr;
    // The feed's channel: 0 the whole screen (the game, or the class at a
    // glance), 1.. one table of a class.
    int channel = 0;
};

// The route of a GET for path (still percent-encoded), asked with a WebSocket
// upgrade or without, on a screen of `tables` tables (1: one game). Nothing
// else is ever served, and no path reaches the file system.
Route route(std::string_view path, bool upgrade, int tables);

// The reason phrase of an HTTP status code ("Error" for none known).
QByteArray reasonPhrase(int status);

// One answer, after which the connection closes. bytes() writes it whole.
struct Response {
    enum class Caching { Revalidate, Never };
    int status = 200;
    QByteArray type;
    QByteArray body;
    Caching caching = Caching::Never;
    // Shown by a browser (the page's files, the results pages): with the
    // headers that keep it from loading anything from elsewhere.
    bool document = false;
    // After the common ones, each ending in "\r\n".
    QByteArray extraHeaders;

    QByteArray bytes() const;

    // A short plain text saying why not.
    static Response refusal(int status, const char* text, const QByteArray& extraHeaders = {});
    static Response page(int status, const QByteArray& type, const QByteArray& body,
                         Caching caching);
};

// The answer taking a WebSocket: its head, with no body.
QByteArray switchingProtocols(const QByteArray& accept);

}  // namespace numora::server::web
