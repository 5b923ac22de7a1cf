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

function connect() {
  const link = document.getElementById("link");
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  socket = new WebSocket(scheme + location.host + "/feed");
  socket.onopen = () => {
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
    render();
  };
  socket.onclose = (event) => {
    clearInterval(heartbeat);
    socket = null;
    link.textContent = event.code === 1013 ? "満員です。再接続中…" : "再接続中…";
    link.className = "offline";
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
    card.append(el("span", "rank", gameOn ? rank : p.slot + 1), name,
                el("span", "score", p.scoreText || (gameOn ? "0 pts." : "")));
    const info = el("span", "info");
    if (p.correction) info.append(el("span", "", "タイム修正 " + p.correction));
    if (p.rest) info.append(el("span", "", p.rest));
    if (p.bonus) info.append(el("span", "", p.bonus));
    if ((state.phase === "ready" || state.phase === "break") && p.ready) info.append(el("span", "mark", "＜Ready!＞"));
    if (state.phase === "question" && p.answered) info.append(el("span", "mark", "＜解答済み＞"));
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
  if (!state || state.phase !== "question") return;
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
    if (k === j.correct) box.classList.add("correct");
    else if (k === j.farthest) box.classList.add("farthest");
    box.append(el("small", "", SLOT_LABELS[k]), el("b", "", d));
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
  if (!count || !state || state.phase !== "break" || state.breakSinceMs === undefined) return;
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
               el("small", "", "正解: " + r.correct + " 問 / 平均: " + r.average + " 秒"));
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
  if (state.chart) stage.append(chart(state.chart));
}

// The race: every player's score after each question, levels and roulette
// questions marked, as the game windows' chart draws it.
function chart(c) {
  const W = 1200, H = 420, L = 80, R = 30, T = 30, B = 40;
  const width = W - L - R, height = H - T - B;
  const last = Math.max(1, c.lastQuestion);
  const qw = width / (last + 0.5);
  const x = (q) => L + q * qw;
  let [low, high] = c.scoreRange;
  if (high === low) high = low + 100;
  const pad = (high - low) * 0.08;
  low -= pad; high += pad;
  const y = (s) => T + height - ((s - low) / (high - low)) * height;
  const root = svg("svg", { viewBox: "0 0 " + W + " " + H, class: "chart", role: "img", "aria-label": "グラフ" });
  root.append(svg("rect", { x: L, y: T, width: width, height: height, fill: "#fff", stroke: "#999" }));
  for (const q of c.roulette) {
    root.append(svg("rect", { x: x(q) - qw / 2, y: T, width: qw, height: height, fill: "#fff3c4" }));
    root.append(svg("text", { x: x(q), y: T + 18, "text-anchor": "middle", "font-size": 16, fill: "#a07800" }, "ル"));
  }
  c.levels.forEach(([level, first, lastQ], i) => {
    if (i > 0) {
      const bx = x(first) - qw / 2;
      root.append(svg("line", { x1: bx, y1: T, x2: bx, y2: T + height, stroke: "#888", "stroke-dasharray": "8 6" }));
    }
    if (level > 0) {
      root.append(svg("text", { x: (x(first) + x(lastQ)) / 2, y: T - 8, "text-anchor": "middle", "font-size": 18, fill: "#555" }, "Lv." + level));
    }
  });
  if (low < 0 && high > 0) root.append(svg("line", { x1: L, y1: y(0), x2: L + width, y2: y(0), stroke: "#bbb" }));
  const rough = (high - low) / 5;
  const power = Math.pow(10, Math.floor(Math.log10(rough)));
  const tick = [1, 2, 5, 10].map((m) => m * power).find((t) => t >= rough) || rough;
  for (let s = Math.ceil(low / tick) * tick; s <= high; s += tick) {
    root.append(svg("line", { x1: L, y1: y(s), x2: L + width, y2: y(s), stroke: "#eee" }));
    root.append(svg("text", { x: L - 8, y: y(s) + 6, "text-anchor": "end", "font-size": 16, fill: "#555" }, Math.round(s)));
  }
  const step = Math.max(1, Math.ceil(last / 15));
  for (let q = 0; q <= last; q += step) {
    root.append(svg("text", { x: x(q), y: H - 14, "text-anchor": "middle", "font-size": 16, fill: "#555" }, q));
  }
  const labels = [];
  for (const s of c.series) {
    if (s.points.length === 0) continue;
    const d = s.points.map(([q, score], i) => (i ? "L" : "M") + x(q).toFixed(1) + " " + y(score).toFixed(1)).join(" ");
    root.append(svg("path", { d: d, fill: "none", stroke: s.colour, "stroke-width": 4, "stroke-linejoin": "round" }));
    const [lq, ls] = s.points[s.points.length - 1];
    labels.push({ x: x(lq) + 6, y: y(ls) + 6, text: s.name + (s.released ? " 解除" : ""), colour: s.colour });
  }
  // Names of lines that end together are set apart, never on top of each other.
  labels.sort((a, b) => a.y - b.y);
  for (let i = 1; i < labels.length; i++) {
    if (Math.abs(labels[i].x - labels[i - 1].x) < 80 && labels[i].y - labels[i - 1].y < 20) labels[i].y = labels[i - 1].y + 20;
  }
  for (const l of labels) root.append(svg("text", { x: l.x, y: l.y, "font-size": 18, fill: l.colour }, l.text));
  return root;
}

function render() {
  if (!state) return;
  const stage = document.getElementById("stage");
  stage.replaceChildren();
  document.body.dataset.phase = state.phase;
  document.body.dataset.seq = String(state.seq);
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

setInterval(() => { updateCount(); updateBreak(); }, 100);
connect();
