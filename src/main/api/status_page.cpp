#include "main/api/status_page.hpp"

#include <sodium.h>

#include <array>
#include <string_view>

namespace varnholt {
namespace {

// Only classes and elements: a style attribute would need 'unsafe-inline'.
constexpr std::string_view STYLE = R"css(
:root { color-scheme: dark; --ink: #e6e6e6; --dim: #8a93a0; --card: #1b2027; --line: #2c333d;
        --accepted: #4cc38a; --rejected: #f06a6a; --failed: #e0a84c; --rate: #5aa9f0; }
* { box-sizing: border-box; }
body { margin: 0; padding: 1.5rem; background: #12161b; color: var(--ink);
       font: 15px/1.45 system-ui, sans-serif; }
h1 { margin: 0 0 .25rem; font-size: 1.4rem; font-weight: 600; }
h2 { margin: 0 0 .6rem; font-size: .8rem; font-weight: 600; letter-spacing: .08em;
     text-transform: uppercase; color: var(--dim); }
.sub { color: var(--dim); margin: 0 0 1.2rem; }
.grid { display: grid; gap: 1rem; grid-template-columns: repeat(auto-fit, minmax(17rem, 1fr)); }
.card { background: var(--card); border: 1px solid var(--line); border-radius: .6rem; padding: 1rem; }
.wide { grid-column: 1 / -1; }
.figures { display: grid; grid-template-columns: auto 1fr; gap: .2rem 1rem; margin: 0; }
.figures dt { color: var(--dim); }
.figures dd { margin: 0; font-variant-numeric: tabular-nums; }
.big { font-size: 1.9rem; font-weight: 600; font-variant-numeric: tabular-nums; }
table { width: 100%; border-collapse: collapse; font-variant-numeric: tabular-nums; }
th { text-align: left; color: var(--dim); font-weight: 500; }
th, td { padding: .2rem .4rem; border-bottom: 1px solid var(--line); }
td.n, th.n { text-align: right; }
.accepted { color: var(--accepted); }
.rejected { color: var(--rejected); }
.failed { color: var(--failed); }
.paused { color: var(--failed); font-weight: 600; }
.mining { color: var(--accepted); font-weight: 600; }
svg { width: 100%; height: 13rem; display: block; }
.grid-line { stroke: var(--line); stroke-width: 1; }
.rate-line { fill: none; stroke: var(--rate); stroke-width: 2; stroke-linejoin: round; }
.rate-area { fill: var(--rate); opacity: .12; }
.axis { fill: var(--dim); font-size: 11px; }
#state { color: var(--dim); font-size: .85rem; margin-top: 1rem; }
)css";

// Every figure from the miner goes in as text (textContent), never as
// markup: the worker name and whatever else the summary carries come from
// outside.
constexpr std::string_view SCRIPT = R"js(
"use strict";
const HISTORY_POINTS = 90;
const REFRESH_MS = 10000;
const VERDICTS = ["accepted", "rejected", "failed"];
const W = 900, H = 200, TOP = 18;
const samples = [];

const byId = (id) => document.getElementById(id);
const setText = (id, text) => { byId(id).textContent = String(text); };

function rateText(rate) {
  const units = ["H/s", "kH/s", "MH/s", "GH/s"];
  let value = Number(rate) || 0, unit = 0;
  while (value >= 1000 && unit < units.length - 1) { value /= 1000; ++unit; }
  return (unit === 0 ? value.toFixed(0) : value.toFixed(2)) + " " + units[unit];
}

function durationText(seconds) {
  let s = Math.floor(Number(seconds) || 0);
  const d = Math.floor(s / 86400); s -= d * 86400;
  const h = Math.floor(s / 3600); s -= h * 3600;
  const m = Math.floor(s / 60); s -= m * 60;
  return (d ? d + "d " : "") + (d || h ? h + "h " : "") + (d || h || m ? m + "m " : "") + s + "s";
}

// HH:MM:SS of the local time, as the console shows it.
const clockText = (date) => date.toTimeString().slice(0, 8);

function clear(element) { while (element.firstChild) element.removeChild(element.firstChild); }

function addRow(body, cells) {
  const tr = document.createElement("tr");
  for (const cell of cells) {
    const td = document.createElement("td");
    td.textContent = String(cell.text);
    if (cell.cls) td.className = cell.cls;
    tr.appendChild(td);
  }
  body.appendChild(tr);
}

function svgElement(name, attributes) {
  const element = document.createElementNS("http://www.w3.org/2000/svg", name);
  for (const key of Object.keys(attributes)) element.setAttribute(key, String(attributes[key]));
  return element;
}

// The newest point at the right edge, so that a short past starts mid-way.
function drawHistory(history) {
  const plot = byId("history-plot");
  clear(plot);
  const top = Math.max(1, ...history);
  for (const part of [0, 0.5, 1]) {
    const y = H - part * (H - TOP);
    plot.appendChild(svgElement("line", { x1: 0, x2: W, y1: y, y2: y, class: "grid-line" }));
    const label = svgElement("text", { x: 4, y: y - 4, class: "axis" });
    label.textContent = rateText(top * part);
    plot.appendChild(label);
  }
  const step = W / (HISTORY_POINTS - 1);
  const first = HISTORY_POINTS - history.length;
  const points = history.map((rate, i) =>
    ((first + i) * step).toFixed(1) + "," + (H - (rate / top) * (H - TOP)).toFixed(1));
  if (points.length === 0) return;
  const area = points.concat([(W).toFixed(1) + "," + H, (first * step).toFixed(1) + "," + H]);
  plot.appendChild(svgElement("polygon", { points: area.join(" "), class: "rate-area" }));
  plot.appendChild(svgElement("polyline", { id: "history-line", points: points.join(" "),
                                            class: "rate-line" }));
}

// Per minute over the last minute of the page's own readings, and over the run.
function drawSharesPerMinute(summary) {
  const now = { uptime: summary.uptime_s, counts: summary.shares };
  // A miner restarted behind the page starts its counts again.
  if (samples.length > 0 && now.uptime < samples[samples.length - 1].uptime) samples.length = 0;
  samples.push(now);
  while (samples.length > 2 && now.uptime - samples[1].uptime >= 60) samples.shift();
  const from = samples[0];
  const span = now.uptime - from.uptime;
  const body = byId("per-minute");
  clear(body);
  for (const verdict of VERDICTS) {
    const count = Number(now.counts[verdict]) || 0;
    const recent = span > 0 ? ((count - (Number(from.counts[verdict]) || 0)) * 60 / span).toFixed(1)
                            : "\u2014";
    const run = summary.uptime_s > 0 ? (count * 60 / summary.uptime_s).toFixed(2) : "\u2014";
    addRow(body, [{ text: verdict, cls: verdict }, { text: count, cls: "n" },
                  { text: recent, cls: "n" }, { text: run, cls: "n" }]);
  }
}

function drawVerdicts(recent) {
  const body = byId("verdicts");
  clear(body);
  for (const verdict of recent.slice().reverse()) {
    const when = new Date(Number(verdict.time) * 1000);
    addRow(body, [{ text: clockText(when) }, { text: verdict.outcome, cls: verdict.outcome },
                  { text: Math.round(Number(verdict.round_trip_ms)) + " ms", cls: "n" }]);
  }
  if (recent.length === 0) addRow(body, [{ text: "no share yet" }, { text: "" }, { text: "" }]);
}

function drawThreads(threads) {
  const body = byId("threads");
  clear(body);
  for (const thread of threads)
    addRow(body, [{ text: thread.thread }, { text: rateText(thread.hashrate_10s), cls: "n" },
                  { text: thread.hashes, cls: "n" }]);
}

function drawPayees(summary) {
  setText("developer-share", ((Number(summary.developer_job_time_share) || 0) * 100).toFixed(2) + " %");
  const body = byId("payees");
  clear(body);
  for (const name of Object.keys(summary.payees)) {
    const payee = summary.payees[name];
    addRow(body, [{ text: name }, { text: payee.jobs, cls: "n" },
                  { text: durationText(payee.job_seconds), cls: "n" },
                  { text: payee.shares.accepted, cls: "n" }, { text: payee.blocks.accepted, cls: "n" }]);
  }
}

function drawBlocks(blocks) {
  const body = byId("blocks");
  clear(body);
  for (const key of Object.keys(blocks)) addRow(body, [{ text: key }, { text: blocks[key], cls: "n" }]);
}

function show(summary) {
  setText("worker", summary.worker);
  document.title = "varnholt-cpu-miner \u2014 " + summary.worker;
  setText("version", summary.version);
  setText("tier", summary.tier + " (" + summary.kernel + ", " + summary.lanes + " lanes)");
  setText("thread-count", summary.threads);
  setText("model", summary.model);
  setText("uptime", durationText(summary.uptime_s));
  setText("height", summary.height);
  const mining = byId("mining");
  mining.textContent = summary.paused ? "paused" : "mining";
  mining.className = summary.paused ? "paused" : "mining";
  setText("rate-10s", rateText(summary.hashrate["10s"]));
  setText("rate-60s", rateText(summary.hashrate["60s"]));
  setText("rate-15m", rateText(summary.hashrate["15m"]));
  drawHistory(summary.hashrate_history.map(Number));
  drawSharesPerMinute(summary);
  drawVerdicts(summary.recent_shares);
  drawThreads(summary.per_thread);
  drawBlocks(summary.blocks);
  drawPayees(summary);
}

async function refresh() {
  try {
    const answer = await fetch("/summary", { cache: "no-store" });
    if (!answer.ok) throw new Error("HTTP " + answer.status);
    show(await answer.json());
    setText("state", "read at " + clockText(new Date()) + ", every 10 s");
  } catch (error) {
    setText("state", "the miner did not answer: " + error.message);
  }
}

refresh();
setInterval(refresh, REFRESH_MS);
)js";

constexpr std::string_view BEFORE_STYLE = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>varnholt-cpu-miner</title>
<style>)html";

constexpr std::string_view BETWEEN = R"html(</style>
</head>
<body>
<h1 id="worker">&#8230;</h1>
<p class="sub">varnholt-cpu-miner <span id="version"></span> &middot; <span id="mining"></span></p>
<div class="grid">
  <section class="card">
    <h2>Hash rate</h2>
    <div class="big" id="rate-10s">&#8212;</div>
    <dl class="figures">
      <dt>60 s</dt><dd id="rate-60s"></dd>
      <dt>15 min</dt><dd id="rate-15m"></dd>
    </dl>
  </section>
  <section class="card">
    <h2>Miner</h2>
    <dl class="figures">
      <dt>tier</dt><dd id="tier"></dd>
      <dt>threads</dt><dd id="thread-count"></dd>
      <dt>processor</dt><dd id="model"></dd>
      <dt>uptime</dt><dd id="uptime"></dd>
      <dt>height</dt><dd id="height"></dd>
    </dl>
  </section>
  <section class="card wide">
    <h2>Hash rate, last 15 minutes (10-s points)</h2>
    <svg id="history" viewBox="0 0 900 200" preserveAspectRatio="none" role="img"
         aria-label="hash rate over the last 15 minutes"><g id="history-plot"></g></svg>
  </section>
  <section class="card">
    <h2>Shares per minute</h2>
    <table><thead><tr><th>verdict</th><th class="n">total</th><th class="n">last minute</th>
      <th class="n">run</th></tr></thead><tbody id="per-minute"></tbody></table>
  </section>
  <section class="card">
    <h2>Last verdicts</h2>
    <table><thead><tr><th>time</th><th>verdict</th><th class="n">round trip</th></tr></thead>
      <tbody id="verdicts"></tbody></table>
  </section>
  <section class="card">
    <h2>Threads</h2>
    <table><thead><tr><th>thread</th><th class="n">10 s</th><th class="n">hashes</th></tr></thead>
      <tbody id="threads"></tbody></table>
  </section>
  <section class="card">
    <h2>Blocks</h2>
    <table><tbody id="blocks"></tbody></table>
  </section>
  <section class="card wide">
    <h2>Developer's part: <span id="developer-share"></span> of the job time</h2>
    <table><thead><tr><th>payee</th><th class="n">jobs</th><th class="n">job time</th>
      <th class="n">shares accepted</th><th class="n">blocks accepted</th></tr></thead>
      <tbody id="payees"></tbody></table>
  </section>
</div>
<p id="state">reading /summary&#8230;</p>
<script>)html";

constexpr std::string_view AFTER_SCRIPT = R"html(</script>
</body>
</html>
)html";

// 'sha256-<base64 of the digest>', the form a policy allows one inline
// element's text by.
std::string hash_source(std::string_view text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    std::array<char,
               sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64.data()) + "'";
}

StatusPage build_status_page() {
    StatusPage page;
    page.html.append(BEFORE_STYLE)
        .append(STYLE)
        .append(BETWEEN)
        .append(SCRIPT)
        .append(AFTER_SCRIPT);
    // The directives that default-src does not stand for are closed too.
    page.content_security_policy = "default-src 'none'; script-src " + hash_source(SCRIPT) +
                                   "; style-src " + hash_source(STYLE) +
                                   "; connect-src 'self'; img-src data:; base-uri 'none'; "
                                   "form-action 'none'; frame-ancestors 'none'";
    return page;
}

}  // namespace

const StatusPage& status_page() {
    static const StatusPage page = build_status_page();
    return page;
}

}  // namespace varnholt
