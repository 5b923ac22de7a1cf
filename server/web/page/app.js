// The big screen: follows the server's feed and draws the game as it stands.
// Every text from the server goes in as text, never as markup.
"use strict";

const HEARTBEAT_MS = 10000;  // the server drops a viewer that stays silent much longer
const DEFAULT_PORT = 12020;
const SLOT_LABELS = ["【　１ ( Z )　】", "【　２ ( X )　】", "【　３ ( C )　】", "【　４ ( V )　】"];
const PLACES = ["【　第１位　】", "【　第２位　】", "【　第３位　】", "【　第４位　】"];

let state = null;
let receivedAt = 0;   // performance.now() when the state came
let ageAtArrival = 0; // how old the state already was then
let socket = null;
let retryMs = 1000;
let heartbeat = null;
// null while the feed comes; "ended" once the server said it ended (or closed
// the feed as it went); "waiting" when the connection was lost and the page
// tries again. Either way nothing on the page counts on by itself.
let gone = null;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function svg(tag, attributes, text) {
  const e = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [k, v] of Object.entries(attributes || {})) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = String(text);
  return e;
}

function coloured(e, player) {
  e.style.setProperty("--colour", player.colour);
  return e;
}

// --- the connection -------------------------------------------------------

// A class's table K shows on /table/K and follows that table's feed; "/"
// follows the game, or a class at a glance (see class.js).
function tableShown() {
  const match = /^\/table\/([1-9][0-9]?)$/.exec(location.pathname);
  return match ? Number(match[1]) : null;
}

function feedPath() {
  const table = tableShown();
  return table === null ? "/feed" : "/feed/" + table;
}

function connect() {
  const link = document.getElementById("link");
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const current = new WebSocket(scheme + location.host + feedPath());
  let opened = false;
  socket = current;
  socket.onopen = () => {
    opened = true;
    retryMs = 1000;
    link.textContent = "受信中";
    link.className = "";
    clearInterval(heartbeat);
    heartbeat = setInterval(() => {
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(".");
    }, HEARTBEAT_MS);
  };
  socket.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (!message || typeof message.state !== "object" || message.state === null) return;
    state = message.state;
    ageAtArrival = Number(message.age) || 0;
    receivedAt = performance.now();
    gone = state.ended ? "ended" : null;
    render();
  };
  socket.onclose = (event) => {
    clearInterval(heartbeat);
    socket = null;
    link.textContent = event.code === 1013 ? "満員です。再接続中…" : "再接続中…";
    link.className = "offline";
    // A server that ended says so (its last view, or 1000/1001 as it goes);
    // one that vanished just goes. A refused retry changes neither.
    const before = gone;
    if (event.code === 1013) {
      // Full: the server is there, the view as it was stays.
    } else if (opened) {
      const ended = (state && state.ended) || event.code === 1000 || event.code === 1001;
      gone = ended ? "ended" : "waiting";
    } else if (gone === null) {
      gone = "waiting";
    }
    // Attempts that fail change nothing on the screen.
    if (gone !== before) render();
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  };
}

// Milliseconds since the question's countdown started, as of now.
function sinceStart(question) {
  if (question.sinceStartMs === null || question.sinceStartMs === undefined) return null;
  return question.sinceStartMs + ageAtArrival + (performance.now() - receivedAt);
}

// --- the standings --------------------------------------------------------

function present(players) {
  return players.filter((p) => p.name !== "");
}

function byScore(players) {
  return present(players).slice().sort((a, b) => (b.score ?? 0) - (a.score ?? 0) || a.slot - b.slot);
}

function renderStandings() {
  const table = document.getElementById("table");
  table.replaceChildren();
  const players = state.players;
  const gameOn = state.playerCount > 0 && state.phase !== "waiting";
  const order = gameOn ? byScore(players) : players;
  let rank = 0;
  let lastScore = null;
  order.forEach((p, i) => {
    const card = coloured(el("li", "card"), p);
    card.dataset.slot = String(p.slot);
    card.dataset.name = p.name;
    card.dataset.score = p.score === null ? "" : String(p.score);
    if (p.name === "") {
      card.classList.add("empty");
      card.append(el("span", "rank", ""), el("span", "name", "（空き）"), el("span", "score", ""));
      table.append(card);
      return;
    }
    if (p.score !== lastScore) rank = i + 1;
    lastScore = p.score;
    const name = el("span", "name", p.name);
    if (p.cpu) name.append(el("span", "badge", "CPU"));
    if (p.dropped) {
      card.classList.add("dropped");
      name.append(el("span", "badge lost", "切断"));
    }
    card.append(el("span", "rank", gameOn ? rank : p.slot + 1), name,
                el("span", "score", p.scoreText || (gameOn ? "0 pts." : "")));
    const info = el("span", "info");
    if (p.correction) info.append(el("span", "", "タイム修正 " + p.correction));
    if (p.rest) info.append(el("span", "", p.rest));
    if (p.bonus) info.append(el("span", "", p.bonus));
    if ((state.phase === "ready" || state.phase === "break") && p.ready) info.append(el("span", "mark", "＜Ready!＞"));
    if (state.phase === "question" && p.answered) info.append(el("span", "mark", "＜解答済み＞"));
    if (p.dropped) info.append(el("span", "lost", "＜通信切断＞"));
    if ((state.phase === "judged" || state.phase === "roulette") && p.change) info.append(el("span", "change", p.change));
    card.append(info);
    table.append(card);
  });
}

// --- the stage, one view per phase -----------------------------------------

function questionHeading(q) {
  const kind = q.type === 1 ? "【ルーレット問題　" : "【通常問題　";
  return kind + "(" + q.number + "/" + q.total + "問目)】";
}

function facts(q, withCount) {
  const row = el("div", "facts");
  const fact = (label, value) => {
    const f = el("div", "fact");
    const b = el("b", "", value);
    f.append(el("small", "", label), b);
    return [f, b];
  };
  row.append(fact("問題レベル", "Lv." + q.level)[0], fact("難易度", q.difficulty)[0]);
  if (withCount) {
    const [box, value] = fact("制限時間", "");
    value.id = "limit";
    row.append(box);
  }
  return row;
}

function renderWaiting(stage) {
  document.getElementById("banner").textContent =
    state.phase === "ready" ? "＊　ゲーム開始待機　＊" : "参加受付中";
  const address = el("div", "address", "接続先IPアドレス：");
  address.append(el("b", "", state.address));
  if (state.port && state.port !== DEFAULT_PORT) address.append(el("div", "sub", "ポート " + state.port));
  stage.append(address);
  if (state.phase === "ready") stage.append(el("div", "sub", "解答ボタンでスタートします。"));
  const places = el("div", "places");
  state.players.forEach((p) => {
    const place = coloured(el("div", "place"), p);
    if (p.name === "") {
      place.classList.add("empty");
      place.append(el("small", "", "プレイヤー" + (p.slot + 1)), el("span", "", "参加待ち"));
    } else {
      place.append(el("small", "", "プレイヤー" + (p.slot + 1)), el("span", "", p.name));
      if (p.cpu) place.append(el("span", "badge", "CPU"));
      if (p.dropped) {
        place.classList.add("dropped");
        place.append(el("span", "badge lost", "切断"));
      }
      if (state.phase === "ready") place.append(el("small", "", p.ready ? "＜Ready!＞" : "　"));
    }
    places.append(place);
  });
  stage.append(places);
}

function renderQuestion(stage) {
  const q = state.question;
  document.getElementById("banner").textContent = questionHeading(q);
  stage.append(facts(q, true));
  if (q.type === 1) stage.append(el("div", "sub", "制限時間５秒／得点１．５倍"));
  const since = sinceStart(q);
  if (since === null || q.text === "") {
    // Until the players' 3, 2, 1 is over the question stays hidden, as on their screens.
    const count = el("div", "count", since === null ? "出題準備中…" : "");
    count.id = "count";
    stage.append(count);
    updateCount();
    return;
  }
  stage.append(el("div", "question", q.text));
  const choices = el("div", "choices");
  q.choices.forEach((c, k) => {
    const box = el("div", "choice");
    box.append(el("small", "", SLOT_LABELS[k]), el("b", "", c));
    choices.append(box);
  });
  stage.append(choices);
  updateCount();
}

function updateCount() {
  if (!state || gone || state.phase !== "question") return;
  const q = state.question;
  const since = sinceStart(q);
  const count = document.getElementById("count");
  const limit = document.getElementById("limit");
  if (since === null) {
    if (limit) limit.textContent = Math.round(q.limitMs / 1000) + " 秒";
    return;
  }
  if (since < q.countdownMs) {
    if (count) count.textContent = String(Math.ceil((q.countdownMs - since) / 1000));
    if (limit) limit.textContent = Math.round(q.limitMs / 1000) + " 秒";
    return;
  }
  if (count && q.text !== "") count.textContent = "";
  const left = Math.max(0, Math.ceil((q.limitMs - (since - q.countdownMs)) / 1000));
  if (limit) limit.textContent = left + " 秒";
}

function nameColour(name) {
  const p = state.players.find((x) => x.name === name);
  return p ? p.colour : "#555";
}

function renderJudged(stage) {
  const q = state.question;
  const j = state.judged;
  document.getElementById("banner").textContent = questionHeading(q);
  stage.append(el("div", "heading", "早押し判定結果"));
  stage.append(el("div", "question", j.answer));
  const choices = el("div", "choices");
  j.differences.forEach((d, k) => {
    const box = el("div", "choice");
    const label = el("small", "", SLOT_LABELS[k]);
    if (k === j.correct) {
      box.classList.add("correct");
      label.prepend(mark("right"));
    } else if (k === j.farthest) {
      box.classList.add("farthest");
      label.prepend(mark("wrong"));
    }
    box.append(label, el("b", "", d));
    choices.append(box);
  });
  stage.append(choices);
  const table = el("table", "judge");
  j.lines.forEach((line) => {
    if (!line.text) return;
    const row = el("tr");
    if (line.kind === "answered") {
      const who = el("td", "who", line.name);
      who.style.setProperty("--colour", nameColour(line.name));
      const time = line.rawTime + (line.correction ? " " + line.correction : "") + " = " + line.totalTime + "秒";
      row.append(el("td", "num", line.rank + "位"), who, el("td", "num", time),
                 el("td", "", "選択 " + line.choice), el("td", "mark", line.mark));
    } else if (line.kind === "timeOver" || line.kind === "resting") {
      const who = el("td", "who", line.name);
      who.style.setProperty("--colour", nameColour(line.name));
      const cell = el("td", "", line.kind === "timeOver" ? "＊＊＊ Time Over ＊＊＊" : "＊＊＊　休み　＊＊＊");
      cell.colSpan = 3;
      row.append(el("td", "num", "*位"), who, cell);
    } else {
      const cell = el("td", "", line.text);
      cell.colSpan = 5;
      row.append(cell);
    }
    table.append(row);
  });
  stage.append(table);
}

// The judging's marks, drawn rather than taken from a font: a tick for the
// right choice, a cross for the farthest.
function mark(kind) {
  const root = svg("svg", { viewBox: "0 0 24 24", class: "judgemark " + kind, "aria-hidden": "true" });
  const d = kind === "right" ? "M3 13 L9 19 L21 5" : "M5 5 L19 19 M19 5 L5 19";
  root.append(svg("path", { d: d, fill: "none", stroke: "currentColor", "stroke-width": 4,
                            "stroke-linecap": "round", "stroke-linejoin": "round" }));
  return root;
}

function renderRoulette(stage) {
  document.getElementById("banner").textContent = state.rouletteDone ? "ルーレット決算" : "【　ルーレット決定 】";
  stage.append(el("div", "question", state.judged.answer));
  const spins = el("div", "spins");
  state.players.forEach((p) => {
    if (p.name === "" || p.spin.kind === "none") return;
    const box = coloured(el("div", "spin"), p);
    const kind = { plus: "プラスルーレット", minus: "マイナスルーレット", rest: "休み" }[p.spin.kind];
    box.append(el("div", "who", p.name), el("div", "kind", kind));
    const outcome = el("div", "outcome", p.spin.stopped ? p.spin.outcome : "回転中…");
    if (!p.spin.stopped) outcome.classList.add("spinning");
    box.append(outcome);
    if (p.summary) box.append(el("div", "summary", p.summary));
    spins.append(box);
  });
  stage.append(spins);
}

function renderBreak(stage) {
  document.getElementById("banner").textContent = "＊　休憩時間　＊";
  stage.append(el("div", "heading", "レベルアップ！"));
  const count = el("div", "count");
  count.id = "breakcount";
  stage.append(count, el("div", "sub", "解答ボタンで再開します。"));
  updateBreak();
}

function updateBreak() {
  const count = document.getElementById("breakcount");
  if (!count || !state || gone || state.phase !== "break" || state.breakSinceMs === undefined) return;
  const since = state.breakSinceMs + ageAtArrival + (performance.now() - receivedAt);
  count.textContent = "あと " + Math.max(0, Math.ceil((state.breakMs - since) / 1000)) + " 秒";
}

function renderResults(stage) {
  document.getElementById("banner").textContent = "【　結果発表　】";
  const ranking = state.ranking || [];
  const podium = el("div", "podium");
  const step = (k, className) => {
    const r = ranking[k];
    const box = el("div", "step " + className);
    if (!r) {
      box.style.visibility = "hidden";
      return box;
    }
    box.style.setProperty("--colour", r.slot >= 0 ? state.players[r.slot].colour : "#777");
    box.style.background = r.slot >= 0 ? state.players[r.slot].colour : "#777";
    box.append(el("div", "place-no", PLACES[k]), el("div", "who", r.name),
               el("div", "pts", r.score === null ? "" : r.score + " pts."),
               el("small", "", "正解: " + r.correct + " 問"), el("small", "", "平均: " + r.average + " 秒"));
    box.dataset.rank = String(k + 1);
    box.dataset.name = r.name;
    box.dataset.score = r.score === null ? "" : String(r.score);
    return box;
  };
  podium.append(step(1, "second"), step(0, "first"), step(2, "third"));
  stage.append(podium);
  if (ranking[3]) {
    const r = ranking[3];
    const fourth = el("div", "fourth", PLACES[3] + " " + r.name + "　" + (r.score === null ? "" : r.score + " pts."));
    fourth.dataset.rank = "4";
    fourth.dataset.name = r.name;
    fourth.dataset.score = r.score === null ? "" : String(r.score);
    stage.append(fourth);
  }
  if (state.chart) stage.append(chart(state.chart, chartWidth()));
}

// The race: every player's score after each question, levels and roulette
// questions marked, as the game windows' chart draws it. Laid out in the
// pixels it is shown at, so its texts are as large as the page's; no text
// ever lies on another (see chartLayout).
function chart(c, width) {
  const fs = chartFontPx();
  const layout = chartLayout(c, width, fs);
  const { W, H, L, T, plotW, plotH } = layout;
  const root = svg("svg", { viewBox: "0 0 " + W + " " + H, width: W, height: H, class: "chart",
                            role: "img", "aria-label": "グラフ" });
  root.append(svg("rect", { x: L, y: T, width: plotW, height: plotH, fill: "#fff", stroke: "#999" }));
  for (const band of layout.bands) {
    root.append(svg("rect", { x: band.x, y: T, width: band.w, height: plotH, fill: "#fff3c4" }));
  }
  for (const bx of layout.levelLines) {
    root.append(svg("line", { x1: bx, y1: T, x2: bx, y2: T + plotH, stroke: "#888", "stroke-dasharray": "8 6" }));
  }
  for (const gy of layout.gridLines) {
    root.append(svg("line", { x1: L, y1: gy, x2: L + plotW, y2: gy, stroke: gy === layout.zero ? "#bbb" : "#eee" }));
  }
  for (const line of layout.lines) {
    root.append(svg("path", { d: line.d, fill: "none", stroke: line.colour, "stroke-width": Math.max(3, fs / 8),
                              "stroke-linejoin": "round" }));
  }
  for (const t of layout.texts) {
    const attributes = { x: t.x.toFixed(1), y: t.y.toFixed(1), "text-anchor": t.anchor, "font-size": fs,
                         fill: t.colour, class: "chart-" + t.kind };
    root.append(svg("text", attributes, t.text));
  }
  return root;
}

// The chart takes the stage's width.
function chartWidth() {
  const stage = document.getElementById("stage");
  const style = getComputedStyle(stage);
  const inner = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return Math.max(300, Math.round(inner));
}

// The chart's text size: that of the page's small texts.
function chartFontPx() {
  const root = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  return Math.round(root * 1.3);
}

// A text's width in ems, near enough for laying out: a full-width character
// takes one, any other a little more than half (a touch wider than the font's).
function textEms(text) {
  let n = 0;
  for (const ch of text) n += ch.codePointAt(0) > 0xff ? 1 : 0.62;
  return n;
}

function fitText(text, maxPx, fs) {
  if (textEms(text) * fs <= maxPx) return text;
  let out = "";
  for (const ch of text) {
    if (textEms(out + ch + "…") * fs > maxPx) break;
    out += ch;
  }
  return out + "…";
}

// Where everything of the chart goes, in pixels: the plot in the middle, the
// scores' axis on its left, the questions' below, the levels and the roulette
// questions ("ル") in two rows above, and the players' names in a column on
// its right, each beside the height its line ends at. Texts of one row that
// would touch are left out (the bands and the dashed lines still mark them);
// names are moved apart.
function chartLayout(c, width, fs) {
  const W = Math.max(300, Math.round(width));
  const gap = 0.5 * fs;
  const up = 1.2 * fs, down = 0.32 * fs;  // a text's reach above and below its baseline
  const last = Math.max(1, c.lastQuestion);
  let [low, high] = c.scoreRange;
  if (high === low) high = low + 100;
  const pad = (high - low) * 0.08;
  low -= pad; high += pad;

  const names = c.series.filter((s) => s.points.length > 0)
    .map((s) => ({ s: s, text: s.name + (s.released ? " 解除" : "") }));
  const nameRoom = Math.min(W * 0.26, Math.max(4, ...names.map((n) => textEms(n.text))) * fs);
  const R = nameRoom + gap;
  const H = Math.max(Math.round(W * 0.36), Math.round(12 * fs));
  // The rows above the plot: the levels', then the roulette questions'.
  const rowGap = up + down + 0.1 * fs;
  const T = (c.roulette.length ? 0.4 * fs + rowGap : 0.4 * fs) + up;
  const B = 1.7 * fs;
  const plotH = H - T - B;

  // The scores' axis: as many steps as fit one above the other.
  const steps = Math.max(2, Math.min(8, Math.floor(plotH / (2 * fs))));
  const rough = (high - low) / steps;
  const power = Math.pow(10, Math.floor(Math.log10(rough)));
  const tick = [1, 2, 5, 10].map((m) => m * power).find((t) => t >= rough) || rough;
  const ticks = [];
  for (let v = Math.ceil(low / tick) * tick; v <= high; v += tick) ticks.push(Math.round(v));
  const L = Math.max(...ticks.map((v) => textEms(String(v)))) * fs + 2 * gap;
  const plotW = W - L - R;
  const qw = plotW / (last + 0.5);
  const x = (q) => L + q * qw;
  const y = (v) => T + plotH - ((v - low) / (high - low)) * plotH;

  const texts = [];
  // Centred on cx, kept inside the plot's width, and left out when it would
  // touch the one before it in its row.
  const row = (items, baseline, kind, colour) => {
    let right = -Infinity;
    for (const [cx, text] of items) {
      const w = textEms(text) * fs;
      const left = Math.min(Math.max(cx - w / 2, L), L + plotW - w);
      if (left < right + gap) continue;
      texts.push({ x: left, y: baseline, anchor: "start", text: text, colour: colour, kind: kind });
      right = left + w;
    }
  };

  const bands = c.roulette.map((q) => ({ x: x(q) - qw / 2, w: qw }));
  const levelLines = c.levels.filter((_, i) => i > 0).map(([, first]) => x(first) - qw / 2);
  row(c.levels.filter(([level]) => level > 0).map(([level, first, lastQ]) => [(x(first) + x(lastQ)) / 2, "Lv." + level]),
      T - 0.4 * fs - (c.roulette.length ? rowGap : 0), "level", "#555");
  row(c.roulette.map((q) => [x(q), "ル"]), T - 0.4 * fs, "roulette", "#a07800");

  const gridLines = ticks.map((v) => y(v));
  for (const v of ticks) texts.push({ x: L - gap, y: y(v) + 0.35 * fs, anchor: "end", text: String(v), colour: "#555", kind: "score" });
  const zero = low < 0 && high > 0 ? y(0) : null;
  if (zero !== null && !ticks.includes(0)) gridLines.push(zero);

  // The questions' axis: every so many, as far apart as the widest needs.
  const widest = textEms(String(last)) * fs + 2 * gap;
  const every = Math.max(1, Math.ceil(widest / qw));
  for (let q = 0; q <= last; q += every) {
    texts.push({ x: Math.min(x(q), L + plotW - textEms(String(q)) * fs / 2), y: H - 0.45 * fs, anchor: "middle",
                 text: String(q), colour: "#555", kind: "question" });
  }

  // The names, each at the height its line ends at, moved apart as little as
  // needed and kept between the plot's top and bottom.
  const lines = [];
  const labels = [];
  for (const n of names) {
    const points = n.s.points;
    lines.push({ colour: n.s.colour,
                 d: points.map(([q, v], i) => (i ? "L" : "M") + x(q).toFixed(1) + " " + y(v).toFixed(1)).join(" ") });
    const [, lv] = points[points.length - 1];
    labels.push({ want: y(lv) + 0.35 * fs, text: fitText(n.text, nameRoom, fs), colour: n.s.colour });
  }
  const spacing = rowGap;
  const top = T + up, bottom = T + plotH - down;
  labels.sort((a, b) => a.want - b.want);
  labels.forEach((l, i) => { l.y = Math.max(l.want, i ? labels[i - 1].y + spacing : top); });
  for (let i = labels.length - 1; i >= 0; i--) {
    const limit = i === labels.length - 1 ? bottom : labels[i + 1].y - spacing;
    if (labels[i].y > limit) labels[i].y = limit;
  }
  for (const l of labels) texts.push({ x: L + plotW + gap, y: l.y, anchor: "start", text: l.text, colour: l.colour, kind: "name" });

  return { W, H, L, T, plotW, plotH, bands, levelLines, gridLines, zero, lines, texts };
}

// The server ended or cannot be reached: that, and nothing that runs on.
function renderGone(stage) {
  const text = gone === "ended" ? "サーバーが終了しました" : "接続を待っています…";
  document.getElementById("banner").textContent = text;
  const box = el("div", "gone");
  box.id = "gone";
  box.append(el("div", "heading", text));
  box.append(el("div", "sub", gone === "ended"
    ? "サーバーが再び開かれると、この画面も自動で戻ります。"
    : "サーバーとの接続が切れました。自動で再接続しています。"));
  stage.append(box);
}

function render() {
  if (document.body.dataset.mode === "class") {
    renderClass();
    return;
  }
  const stage = document.getElementById("stage");
  document.body.dataset.link = gone || "live";
  if (!state) {
    if (gone) {
      stage.replaceChildren();
      renderGone(stage);
    }
    return;
  }
  stage.replaceChildren();
  document.body.dataset.phase = gone ? "gone" : state.phase;
  document.body.dataset.seq = String(state.seq);
  if (gone) {
    renderGone(stage);
    renderStandings();
    return;
  }
  switch (state.phase) {
    case "question": renderQuestion(stage); break;
    case "judged": renderJudged(stage); break;
    case "roulette": renderRoulette(stage); break;
    case "break": renderBreak(stage); break;
    case "results": renderResults(stage); break;
    default: renderWaiting(stage); break;
  }
  renderStandings();
  let where = "接続先IPアドレス： " + state.address;
  if (state.port && state.port !== DEFAULT_PORT) where += "（ポート " + state.port + "）";
  if (state.ended) where += "　ゲームは終了しました。";
  document.getElementById("where").textContent = where;
}

// One table of a class: its number beside the name, and the way back to all of them.
if (tableShown() !== null) {
  const back = el("a", "", "テーブル " + tableShown());
  back.id = "class-link";
  back.href = "/";
  // Drawn as the link beside it, from here: index.html and style.css are the game's own.
  Object.assign(back.style, { marginLeft: "1.2em", fontSize: "0.85rem", color: "#cfe0ff",
                              textDecoration: "none", borderBottom: "1px solid #cfe0ff" });
  document.getElementById("brand").append(back);
}

setInterval(() => { updateCount(); updateBreak(); }, 100);
// The chart is laid out for the size it is shown at.
let resized = null;
window.addEventListener("resize", () => {
  clearTimeout(resized);
  resized = setTimeout(() => {
    const chartShown = document.querySelector("#stage svg.chart");
    if (chartShown && Number(chartShown.getAttribute("width")) !== chartWidth()) render();
  }, 150);
});
connect();
