// A class's big screen: every table at a glance while the class races, then
// the class ranking. app.js keeps the connection and calls renderClass() with
// each state; every text from the server goes in as text, never as markup.
"use strict";

const TABLE_PHASES = {
  waiting: "参加受付中",
  ready: "ゲーム開始待機",
  break: "休憩時間",
  results: "結果発表",
};

// Columns for n tables: as square as a 16:9 screen makes them.
function tableColumns(n) {
  if (n <= 3) return n;
  if (n === 4) return 2;
  if (n <= 6) return 3;
  if (n <= 8) return 4;
  return 5;
}

function tableState(t) {
  if (t.number > 0) {
    const text = t.number + "/" + t.total + " 問";
    return t.roulette ? text + " ルーレット" : text;
  }
  return TABLE_PHASES[t.phase] || "";
}

function seat(p, phase) {
  const row = coloured(el("li", "seat"), p);
  row.dataset.slot = String(p.slot);
  row.dataset.name = p.name;
  row.dataset.score = p.score === null ? "" : String(p.score);
  if (p.name === "") {
    row.classList.add("empty");
    row.append(el("span", "name", "（空き）"), el("span", "pts", ""));
    return row;
  }
  // The name gives way to the marks beside it, never the other way round.
  const marks = el("span", "marks");
  if (p.cpu) marks.append(el("span", "badge", "CPU"));
  if (p.dropped) {
    row.classList.add("dropped");
    marks.append(el("span", "badge lost", "切断"));
  }
  if (p.answered) marks.append(el("span", "badge mark", "解答済み"));
  if (p.ready) marks.append(el("span", "badge mark", "Ready!"));
  row.append(el("span", "name", p.name), marks,
             el("span", "pts", p.score === null ? (phase === "waiting" ? "" : "0") : p.score));
  return row;
}

function tableCard(t) {
  const card = el("a", "tablecard");
  card.id = "table-" + t.table;
  card.href = "/table/" + t.table;
  card.dataset.table = String(t.table);
  card.dataset.phase = t.phase;
  card.dataset.racing = String(t.racing);
  card.dataset.empty = String(t.players.every((p) => p.name === ""));
  const head = el("div", "tablehead");
  head.append(el("span", "tableno", "テーブル " + t.table), el("span", "tablestate", tableState(t)));
  const seats = el("ol", "seats");
  t.players.forEach((p) => seats.append(seat(p, t.phase)));
  card.append(head, seats);
  return card;
}

function renderTables() {
  const tables = document.getElementById("tables");
  const columns = tableColumns(state.tables.length);
  tables.style.setProperty("--columns", String(columns));
  tables.style.setProperty("--rows", String(Math.ceil(state.tables.length / columns)));
  tables.replaceChildren(...state.tables.map(tableCard));
}

// Ten to a column, in as many columns as it takes.
function renderRanking() {
  const list = document.getElementById("ranking-list");
  const ranking = state.ranking || [];
  const columns = Math.max(1, Math.ceil(ranking.length / 10));
  list.style.setProperty("--columns", String(columns));
  list.style.setProperty("--rows", String(Math.max(1, Math.ceil(ranking.length / columns))));
  list.replaceChildren(...ranking.map((r) => {
    const row = el("li", "rankrow");
    row.style.setProperty("--colour", r.colour);
    row.dataset.rank = String(r.rank);
    row.dataset.name = r.name;
    row.dataset.score = String(r.score);
    row.dataset.table = String(r.table);
    row.append(el("span", "rank", r.rank + "位"), el("span", "name", r.name),
               el("span", "where", "テーブル " + r.table), el("span", "pts", r.score));
    return row;
  }));
}

function renderClass() {
  document.body.dataset.link = gone || "live";
  const banner = document.getElementById("banner");
  const stage = document.getElementById("stage");
  stage.replaceChildren();
  stage.hidden = !gone;
  if (gone) {
    // What the game's screen says when the server is gone, over the tables as they stood.
    renderGone(stage);
  }
  if (!state) return;
  document.body.dataset.phase = gone ? "gone" : state.over ? "over" : "race";
  if (!gone) banner.textContent = state.over ? "【　クラス順位　】" : "クラス 全 " + state.tables.length + " テーブル";
  document.getElementById("tables").hidden = Boolean(state.over);
  document.getElementById("ranking").hidden = !state.over;
  if (state.over) renderRanking();
  else renderTables();
  let where = "接続先IPアドレス： " + state.address;
  if (state.port && state.port !== DEFAULT_PORT) where += "（ポート " + state.port + "）";
  if (state.ended) where += "　ゲームは終了しました。";
  document.getElementById("where").textContent = where;
}
