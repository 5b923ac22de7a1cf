#include "recordpages.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

namespace numora::server::web::records {

namespace {

constexpr std::string_view kListPath = "/results";
constexpr std::string_view kGamePath = "/results/game";
constexpr std::string_view kPlayerPath = "/results/player";
// A page number beyond this many digits is no page of ours.
constexpr std::size_t kMaxPageDigits = 6;
// Names are short in the game; a longer query value is no name of its files.
constexpr std::size_t kMaxNameBytes = 256;

const std::array<const char*, 4> kOperations = {"＋", "－", "×", "÷"};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        unsigned int point = 0;
        if (c < 0x20 || c == 0x7F)
            return false;  // no control characters in a name
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (d & 0x3F);
        }
        if ((extra == 1 && point < 0x80) || (extra == 2 && point < 0x800) ||
            (extra == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The query's parameters, each named once and only those the page takes.
std::optional<std::map<std::string, std::string>> parseQuery(
    std::string_view query, std::initializer_list<std::string_view> allowed) {
    std::map<std::string, std::string> out;
    if (query.empty())
        return out;
    std::size_t from = 0;
    while (from <= query.size()) {
        const std::size_t end = std::min(query.find('&', from), query.size());
        const std::string_view pair = query.substr(from, end - from);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const auto key = percentDecode(pair.substr(0, equals));
        const auto value = percentDecode(pair.substr(equals + 1));
        if (!key || !value ||
            std::find(allowed.begin(), allowed.end(), *key) == allowed.end() ||
            !out.emplace(*key, *value).second)
            return std::nullopt;
        from = end + 1;
    }
    return out;
}

// A page number: plain digits from 1 on; nothing for any other text.
std::optional<int> pageNumber(const std::map<std::string, std::string>& query) {
    const auto it = query.find("page");
    if (it == query.end())
        return 1;
    const std::string& text = it->second;
    if (text.empty() || text.size() > kMaxPageDigits)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value >= 1 ? std::optional<int>(value) : std::nullopt;
}

// "2026-12-15T22:30:14+09:00" as "2026-12-15 22:30".
std::string shortStamp(std::string_view stamp) {
    if (stamp.size() < 16)
        return std::string(stamp);
    return std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 5));
}

std::string longStamp(std::string_view stamp) {
    if (stamp.size() < 19)
        return std::string(stamp);
    return std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 8));
}

// Seconds with two decimals, by hand: the locale may write a comma.
std::string seconds(long long ms) {
    const long long hundredths = (ms + 5) / 10;
    const long long frac = hundredths % 100;
    return std::to_string(hundredths / 100) + "." + (frac < 10 ? "0" : "") + std::to_string(frac) +
           "秒";
}

std::string meanText(const Tally& t) {
    const auto mean = t.meanRightMs();
    return mean ? seconds(*mean) : "—";
}

std::string gameLink(const std::string& id) {
    return "/results/game?id=" + encodeQueryValue(id);
}

std::string playerLink(std::string_view name, int page = 1) {
    std::string link = "/results/player?name=" + encodeQueryValue(name);
    if (page > 1)
        link += "&amp;page=" + std::to_string(page);
    return link;
}

std::string nameLink(std::string_view name) {
    return "<a class=\"name\" href=\"" + playerLink(name) + "\">" + escapeHtml(name) + "</a>";
}

std::string begin(std::string_view title, std::string_view heading) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html += escapeHtml(title);
    html +=
        " — Numora</title>\n<link rel=\"stylesheet\" href=\"/results.css\">\n</head>\n"
        "<body class=\"records\">\n<header id=\"top\">\n"
        "<a id=\"brand\" href=\"/\">Numora 観戦画面</a>\n<div id=\"banner\">";
    html += escapeHtml(heading);
    html += "</div>\n<a id=\"all\" href=\"/results\">ゲーム一覧</a>\n</header>\n<main class=\"sheet\">\n";
    return html;
}

std::string end() {
    return "</main>\n</body>\n</html>\n";
}

void notesOf(std::string& html, const FileNotes& notes) {
    for (const std::string& problem : notes.problems)
        html += "<p class=\"note\">" + escapeHtml(problem) + "</p>\n";
}

Page errorPage(int status, std::string_view message) {
    Page page;
    page.status = status;
    page.html = begin(status == 400   ? "正しくない指定"
                      : status == 503 ? "読み切れません"
                                      : "見つかりません",
                      "成績");
    page.html += "<section class=\"panel\">\n<h1 class=\"error\" data-status=\"" +
                 std::to_string(status) + "\">" + escapeHtml(message) +
                 "</h1>\n<p><a href=\"/results\">ゲーム一覧へ</a></p>\n</section>\n";
    page.html += end();
    return page;
}

// Nothing found, but a file could not be read: the page says why, as the
// list does, rather than that there is no such record.
Page unreadPage(const std::string& title, const FileNotes& notes) {
    Page out;
    out.html = begin(title, "成績");
    out.html += "<section class=\"panel\">\n<h1>" + escapeHtml(title) + "</h1>\n";
    notesOf(out.html, notes);
    out.html +=
        "<p class=\"quiet\">読めた記録の中にはありませんでした。</p>\n"
        "<p><a href=\"/results\">ゲーム一覧へ</a></p>\n</section>\n";
    out.html += end();
    return out;
}

std::string pager(int page, int pages, const std::string& base, const char* joiner) {
    if (pages <= 1)
        return "";
    auto link = [&](int to) { return base + (to > 1 ? joiner + std::string("page=") + std::to_string(to) : ""); };
    std::string html = "<nav class=\"pager\">";
    if (page > 1)
        html += "<a rel=\"prev\" href=\"" + link(page - 1) + "\">← 新しい方へ</a>";
    else
        html += "<span></span>";
    html += "<span class=\"where\">" + std::to_string(page) + " / " + std::to_string(pages) +
            " ページ</span>";
    if (page < pages)
        html += "<a rel=\"next\" href=\"" + link(page + 1) + "\">古い方へ →</a>";
    else
        html += "<span></span>";
    html += "</nav>\n";
    return html;
}

// The right / wrong / time-out cells of a tally, with its mean right time.
std::string tallyCells(const Tally& t) {
    return "<td class=\"right\">" + std::to_string(t.right) + "</td><td class=\"wrong\">" +
           std::to_string(t.wrong) + "</td><td class=\"timeout\">" + std::to_string(t.timeOuts) +
           "</td><td class=\"mean\">" + meanText(t) + "</td>";
}

std::string operationTable(const Figures& f) {
    std::string html =
        "<table class=\"figures ops\">\n<thead><tr><th>計算</th><th>正解</th><th>不正解</th>"
        "<th>時間切れ</th><th>正解の平均時間</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < 4; ++i)
        html += std::string("<tr data-op=\"") + kOperations[i] + "\"><th>" + kOperations[i] +
                "</th>" + tallyCells(f.byOperation[i]) + "</tr>\n";
    html += "<tr class=\"sum\" data-op=\"計\"><th>計</th>" + tallyCells(f.total) + "</tr>\n";
    html += "</tbody>\n</table>\n";
    return html;
}

std::string levelTable(const Figures& f) {
    if (f.byLevel.empty())
        return "";
    std::string html =
        "<table class=\"figures levels\">\n<thead><tr><th>レベル</th><th>正解</th><th>不正解</th>"
        "<th>時間切れ</th><th>正解の平均時間</th></tr></thead>\n<tbody>\n";
    for (const auto& [level, tally] : f.byLevel)
        html += "<tr data-level=\"" + std::to_string(level) + "\"><th>Lv" + std::to_string(level) +
                "</th>" + tallyCells(tally) + "</tr>\n";
    html += "</tbody>\n</table>\n";
    return html;
}

// The choice that was right, and beside it the exact result when that
// differs (the players pick the choice nearest to the result, which is seldom
// the result itself); the result alone when the right choice is not known.
std::string rightAnswerCell(const Missed& m) {
    if (m.right.empty() || m.right == m.result)
        return escapeHtml(m.right.empty() ? m.result : m.right);
    return escapeHtml(m.right) + "<span class=\"exact\">（計算結果 " + escapeHtml(m.result) +
           "）</span>";
}

std::string missedTable(const Figures& f) {
    if (f.missed.empty())
        return f.total.answered() > 0 ? "<p class=\"quiet\">間違えた問題はありません。</p>\n" : "";
    std::string html =
        "<table class=\"missed\">\n<thead><tr><th>レベル</th><th>問</th><th>問題</th>"
        "<th>選んだ答え</th><th>正しい答え</th></tr></thead>\n<tbody>\n";
    for (const Missed& m : f.missed) {
        html += "<tr class=\"" + std::string(m.timeOut ? "timeout" : "wrong") + "\"><td>Lv" +
                std::to_string(m.level) + "</td><td>" + std::to_string(m.number) + "</td><td>" +
                escapeHtml(m.question) + "</td><td class=\"taken\">" +
                (m.timeOut ? std::string("時間切れ") : escapeHtml(m.taken)) +
                "</td><td class=\"result\">" + rightAnswerCell(m) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
    if (f.missedNotShown > 0)
        html += "<p class=\"quiet\">ほかに " + std::to_string(f.missedNotShown) +
                " 問（多いので省きました）。</p>\n";
    return html;
}

std::string playersCell(const Game& game) {
    std::string html = "<ol class=\"ranking\">";
    if (game.finishedGame()) {
        for (const Placing& p : game.placings)
            html += "<li><span class=\"rank\">" + std::to_string(p.rank) + "位</span>" +
                    nameLink(p.name) + "<span class=\"score\">" + std::to_string(p.score) +
                    "</span></li>";
    } else {
        for (const auto& [name, score] : game.cutShort)
            html += "<li><span class=\"rank\">—</span>" + nameLink(name) +
                    "<span class=\"score\">" + std::to_string(score) + "</span></li>";
    }
    html += "</ol>";
    return html;
}

Page listPage(const std::map<std::string, std::string>& query, const Paths& files,
              const Limits& limits) {
    const auto page = pageNumber(query);
    if (!page)
        return errorPage(400, "ページの番号が正しくありません。");
    GameList list = listGames(files, limits, *page, kGamesPerPage);
    if (*page > list.pages)
        return errorPage(404, "そのページはありません（全 " + std::to_string(list.pages) + " ページ）。");
    Page out;
    out.html = begin("ゲームの記録", "成績");
    out.html += "<section class=\"panel\">\n<h1>ゲームの記録</h1>\n";
    out.html += "<p class=\"summary\">全 <b id=\"total\">" + std::to_string(list.total) +
                "</b> ゲーム（新しい順）</p>\n";
    notesOf(out.html, list.notes);
    if (list.total == 0) {
        out.html += "<p class=\"quiet\">まだ記録されたゲームはありません。</p>\n";
    } else {
        out.html += pager(list.page, list.pages, "/results", "?");
        out.html +=
            "<table class=\"games\">\n<thead><tr><th>開始</th><th>終了</th><th>順位と得点</th>"
            "<th>レベル</th><th></th></tr></thead>\n<tbody>\n";
        for (const Game& game : list.games) {
            out.html += "<tr class=\"game\" data-id=\"" + escapeHtml(game.id) + "\"><td>" +
                        escapeHtml(shortStamp(game.id)) + "</td><td>" +
                        (game.finishedGame() ? escapeHtml(shortStamp(game.finished))
                                             : std::string("<span class=\"cut\">中断</span>")) +
                        "</td><td>" + playersCell(game) + "</td><td>" + escapeHtml(game.levels) +
                        "</td><td><a class=\"open\" href=\"" + gameLink(game.id) +
                        "\">詳しく</a></td></tr>\n";
        }
        out.html += "</tbody>\n</table>\n";
        out.html += pager(list.page, list.pages, "/results", "?");
    }
    out.html += "</section>\n" + end();
    return out;
}

Page gamePage(const std::map<std::string, std::string>& query, const Paths& files,
              const Limits& limits) {
    const auto id = query.find("id");
    if (id == query.end() || !stampSeconds(id->second))
        return errorPage(400, "ゲームの指定が正しくありません。");
    GameReport report = gameReport(files, limits, id->second);
    if (!report.game && !report.notes.problems.empty())
        return unreadPage("ゲーム " + longStamp(id->second), report.notes);
    if (!report.game)
        return errorPage(404, "そのゲームは記録にありません。");
    const Game& game = *report.game;
    Page out;
    out.html = begin("ゲーム " + longStamp(game.id), "成績");
    out.html += "<section class=\"panel\">\n<h1>ゲーム " + escapeHtml(longStamp(game.id)) +
                " 開始</h1>\n<dl class=\"facts\">";
    out.html += "<dt>終了</dt><dd>" +
                (game.finishedGame() ? escapeHtml(longStamp(game.finished))
                                     : std::string("<span class=\"cut\">中断（結果はありません）</span>")) +
                "</dd>";
    if (!game.levels.empty())
        out.html += "<dt>レベル</dt><dd>" + escapeHtml(game.levels) + "</dd>";
    if (!game.questionsPerLevel.empty())
        out.html += "<dt>1レベルの問題数</dt><dd>" + escapeHtml(game.questionsPerLevel) + "</dd>";
    if (!game.seed.empty())
        out.html += "<dt>乱数の種</dt><dd>" + escapeHtml(game.seed) + "</dd>";
    out.html += "</dl>\n";
    notesOf(out.html, report.notes);
    out.html +=
        "<h2>順位</h2>\n<table class=\"ranking-table\">\n<thead><tr><th>順位</th><th>名前</th>"
        "<th>得点</th><th>正解</th><th>不正解</th><th>時間切れ</th><th>正解の平均時間</th>"
        "</tr></thead>\n<tbody>\n";
    for (const PlayerInGame& p : report.players) {
        if (p.placing) {
            const Placing& r = *p.placing;
            out.html += "<tr><td>" + std::to_string(r.rank) + "位</td><td>" + nameLink(r.name) +
                        (r.cpu ? "<span class=\"badge\">CPU</span>" : "") + "</td><td>" +
                        std::to_string(r.score) + "</td><td>" + std::to_string(r.right) +
                        "</td><td>" + std::to_string(r.wrong) + "</td><td>" +
                        std::to_string(r.timeOuts) + "</td><td>" +
                        (r.meanRightSeconds.empty() ? std::string("—")
                                                    : escapeHtml(r.meanRightSeconds) + "秒") +
                        "</td></tr>\n";
        } else {
            const Figures& f = p.figures;
            out.html += "<tr><td>—</td><td>" + nameLink(p.name) +
                        (f.cpu ? "<span class=\"badge\">CPU</span>" : "") + "</td><td>" +
                        (f.lastScore ? std::to_string(*f.lastScore) : std::string("—")) +
                        "</td>" + tallyCells(f.total) + "</tr>\n";
        }
    }
    out.html += "</tbody>\n</table>\n</section>\n";
    bool anyAnswers = false;
    for (const PlayerInGame& p : report.players)
        anyAnswers = anyAnswers || p.figures.total.answered() > 0;
    if (!anyAnswers)
        out.html += "<section class=\"panel\"><p class=\"quiet\">このゲームの解答の記録はありません。</p></section>\n";
    for (const PlayerInGame& p : report.players) {
        if (p.figures.total.answered() == 0)
            continue;
        out.html += "<section class=\"panel player\" data-player=\"" + escapeHtml(p.name) +
                    "\">\n<h2>" + nameLink(p.name) + "</h2>\n<div class=\"pair\">\n" +
                    operationTable(p.figures) + levelTable(p.figures) + "</div>\n<h3>間違えた問題</h3>\n" +
                    missedTable(p.figures) + "</section>\n";
    }
    out.html += end();
    return out;
}

std::string operationCell(const Tally& t) {
    if (t.answered() == 0)
        return "<td class=\"op none\">—</td>";
    return "<td class=\"op\"><span class=\"right\">" + std::to_string(t.right) +
           "</span>・<span class=\"wrong\">" + std::to_string(t.wrong) +
           "</span>・<span class=\"timeout\">" + std::to_string(t.timeOuts) +
           "</span><small>" + meanText(t) + "</small></td>";
}

Page playerPage(const std::map<std::string, std::string>& query, const Paths& files,
                const Limits& limits) {
    const auto name = query.find("name");
    if (name == query.end() || name->second.empty() || name->second.size() > kMaxNameBytes ||
        !validUtf8(name->second))
        return errorPage(400, "名前の指定が正しくありません。");
    const auto page = pageNumber(query);
    if (!page)
        return errorPage(400, "ページの番号が正しくありません。");
    PlayerReport report = playerReport(files, limits, name->second, *page, kGamesPerPage);
    if (report.total == 0 && !report.notes.problems.empty())
        return unreadPage(report.name + " の成績", report.notes);
    if (report.total == 0)
        return errorPage(404, "その名前の記録はありません。");
    if (*page > report.pages)
        return errorPage(404, "そのページはありません（全 " + std::to_string(report.pages) + " ページ）。");
    Page out;
    out.html = begin(report.name + " の成績", "成績");
    out.html += "<section class=\"panel\">\n<h1><span class=\"who\">" + escapeHtml(report.name) +
                "</span> の成績</h1>\n<p class=\"summary\"><b id=\"games\">" +
                std::to_string(report.total) + "</b> ゲーム（新しい順）</p>\n";
    notesOf(out.html, report.notes);
    if (report.overall.total.answered() > 0)
        out.html += "<h2>すべてのゲームで</h2>\n<div class=\"pair\">\n" +
                    operationTable(report.overall) + levelTable(report.overall) + "</div>\n";
    out.html += "<h2>ゲームごと</h2>\n<p class=\"quiet\">各計算：正解・不正解・時間切れ と正解の平均時間</p>\n";
    const std::string base = playerLink(report.name);
    out.html += pager(report.page, report.pages, base, "&amp;");
    out.html +=
        "<table class=\"trend\">\n<thead><tr><th>開始</th><th>順位</th><th>得点</th>"
        "<th>＋</th><th>－</th><th>×</th><th>÷</th><th>正解の平均時間</th><th></th></tr></thead>\n<tbody>\n";
    for (const PlayerGame& g : report.games) {
        out.html += "<tr class=\"game\" data-id=\"" + escapeHtml(g.game.id) + "\"><td>" +
                    escapeHtml(shortStamp(g.game.id)) + "</td><td>";
        if (g.placing)
            out.html += std::to_string(g.placing->rank) + "位 / " +
                        std::to_string(g.game.placings.size()) + "人";
        else
            out.html += "<span class=\"cut\">中断</span>";
        out.html += "</td><td>";
        if (g.placing)
            out.html += std::to_string(g.placing->score);
        else if (g.figures.lastScore)
            out.html += std::to_string(*g.figures.lastScore);
        out.html += "</td>";
        for (std::size_t i = 0; i < 4; ++i)
            out.html += operationCell(g.figures.byOperation[i]);
        out.html += "<td class=\"mean\">";
        if (g.figures.total.answered() > 0)
            out.html += meanText(g.figures.total);
        else if (g.placing && !g.placing->meanRightSeconds.empty())
            out.html += escapeHtml(g.placing->meanRightSeconds) + "秒";
        else
            out.html += "—";
        out.html += "</td><td><a class=\"open\" href=\"" + gameLink(g.game.id) +
                    "\">詳しく</a></td></tr>\n";
    }
    out.html += "</tbody>\n</table>\n";
    out.html += pager(report.page, report.pages, base, "&amp;");
    out.html += "</section>\n" + end();
    return out;
}

}  // namespace

bool isRecordsPath(std::string_view path) {
    return path == kListPath || path == kGamePath || path == kPlayerPath;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string encodeQueryValue(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

const char* const kUnfinishedText = "記録が大きすぎて、時間内に読み切れませんでした。";

Page respond(std::string_view path, std::string_view query, const Paths& files,
             const Limits& limits) {
    try {
        return respondWithin(path, query, files, limits);
    } catch (const Unfinished&) {
        return errorPage(503, kUnfinishedText);
    }
}

Page respondWithin(std::string_view path, std::string_view query, const Paths& files,
                   const Limits& limits) {
    if (path == kListPath) {
        const auto parsed = parseQuery(query, {"page"});
        return parsed ? listPage(*parsed, files, limits)
                      : errorPage(400, "ページの指定が正しくありません。");
    }
    if (path == kGamePath) {
        const auto parsed = parseQuery(query, {"id"});
        return parsed ? gamePage(*parsed, files, limits)
                      : errorPage(400, "ゲームの指定が正しくありません。");
    }
    if (path == kPlayerPath) {
        const auto parsed = parseQuery(query, {"name", "page"});
        return parsed ? playerPage(*parsed, files, limits)
                      : errorPage(400, "名前の指定が正しくありません。");
    }
    return errorPage(404, "そのページはありません。");
}

}  // namespace numora::server::web::records
