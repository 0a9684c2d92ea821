#include "locator/report_page_template.h"

// The script reads the JSON once, then renders only the current page of the
// sorted, filtered rows, so that tens of thousands of results stay quick;
// images load lazily as they scroll into view.
const char* const kBatchReportTemplate = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0 1.5em 2em; color: #1d2329; background: #fff; }
h1 { font-size: 1.4em; margin: .8em 0 .3em; }
.muted { color: #5c6670; }
.cards { display: flex; flex-wrap: wrap; gap: .6em; margin: .8em 0; }
.card { border: 1px solid #d5dbe1; border-radius: 6px; padding: .4em .9em; min-width: 7em; }
.card b { display: block; font-size: 1.5em; }
.card.failed b, .card.missing b { color: #b3261e; } .card.flagged b { color: #a15c00; }
#failures { margin: .4em 0 1em; padding-left: 1.2em; }
#failures li { margin: .15em 0; }
.controls { display: flex; flex-wrap: wrap; gap: .6em; align-items: center; margin: .8em 0; position: sticky; top: 0; background: #fff; padding: .4em 0; border-bottom: 1px solid #d5dbe1; }
input, select, button { font: inherit; padding: .2em .5em; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .35em .6em; border-bottom: 1px solid #e6e9ed; vertical-align: top; }
th button { border: 0; background: none; font-weight: 600; padding: 0; cursor: pointer; }
th button[aria-sort]::after { content: attr(data-arrow); margin-left: .3em; }
td.num { font-variant-numeric: tabular-nums; white-space: nowrap; }
.lm { min-height: 66px; }
.lm + .lm { margin-top: .35em; }
.badge { display: inline-block; border-radius: 4px; padding: 0 .45em; font-size: .9em; font-weight: 600; }
.badge.ok { background: #e3f4e6; color: #1e6b30; }
.badge.flagged { background: #fff0d6; color: #8a4d00; }
.badge.failed { background: #fde4e1; color: #9c1f16; }
.reason { color: #9c1f16; word-break: break-word; }
img.thumb { height: 64px; cursor: zoom-in; display: block; background: #000; min-width: 64px; }
.none { color: #8a949e; font-style: italic; }
#viewer { position: fixed; inset: 0; background: rgba(0,0,0,.85); display: none; align-items: center; justify-content: center; flex-direction: column; cursor: zoom-out; z-index: 10; }
#viewer.open { display: flex; }
#viewer img { max-width: 96vw; max-height: 85vh; width: 1150px; height: auto; object-fit: contain; image-rendering: auto; }
#viewer p { color: #fff; margin: .6em; }
</style>
</head>
<body>
<h1 id="title"></h1>
<p class="muted" id="subtitle"></p>
<div class="cards" id="cards"></div>
<p id="basis" class="muted"></p>
<ul id="failures"></ul>
<div class="controls">
  <label>Scan id <input id="filter" type="search" placeholder="part of an id" autocomplete="off"></label>
  <label>Status <select id="status">
    <option value="all">all</option>
    <option value="doubt">failed or flagged</option>
    <option value="failed">failed</option>
    <option value="flagged">flagged</option>
    <option value="not found">a landmark not found</option>
    <option value="doubtful">a landmark doubtful</option>
    <option value="ok">ok</option>
  </select></label>
  <button id="prev" type="button">&#8592; previous</button>
  <span id="pageinfo"></span>
  <button id="next" type="button">next &#8594;</button>
</div>
<table id="results">
<thead><tr>
  <th><button data-key="id">Scan</button></th>
  <th><button data-key="worst">Status</button></th>
  <th>Landmark</th>
  <th>Position LPS (mm)</th>
  <th><button data-key="variance">Variance</button></th>
  <th>Views (axial, coronal, sagittal)</th>
  <th><button data-key="time">Time (s)</button></th>
</tr></thead>
<tbody id="rows"></tbody>
</table>
<div id="viewer" role="dialog" aria-modal="true"><img id="viewer-img" alt=""><p id="viewer-caption"></p></div>
<script id="report-data" type="application/json">@DATA@</script>
<script>
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("report-data").textContent);
  const PAGE = 50;
  const $ = (id) => document.getElementById(id);
  const esc = (s) => String(s).replace(/[&<>"']/g, (c) =>
    ({"&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;", "'": "&#39;"})[c]);
  const num = (v, d) => Number(v).toFixed(d);

  const scans = data.scans;
  let done = 0, failed = 0, flagged = 0, seconds = 0, notFound = 0, doubtful = 0, judged = false;
  for (const s of scans) {
    s.state = !s.ok ? "failed" : s.flagged ? "flagged" : "ok";
    s.rank = !s.ok ? 2 : s.flagged ? 1 : 0;
    s.maxVariance = -1;
    for (const l of s.landmarks) if (l.ok && l.variance === null) l.variance = Infinity;  // NaN
    for (const l of s.landmarks) if (l.ok && l.variance > s.maxVariance) s.maxVariance = l.variance;
    s.lowerId = s.id.toLowerCase();
    if (s.ok) { ++done; seconds += s.seconds; }
    if (!s.ok) ++failed; else if (s.flagged) ++flagged;
    s.verdicts = s.ok ? s.landmarks.map((l) => l.verdict).filter((v) => v) : [];
    if (s.verdicts.includes("not found")) ++notFound;
    if (s.verdicts.includes("doubtful")) ++doubtful;
    if (s.verdicts.length) judged = true;
  }

  document.title = "Batch report: " + data.out_dir;
  $("title").textContent = "Batch report: " + data.out_dir;
  $("subtitle").textContent = (data.model ? "model " + data.model + " \u00b7 " : "") +
    "written " + data.written;
  const card = (cls, value, label) =>
    "<div class=\"card " + cls + "\" data-count=\"" + cls + "\"><b>" + esc(value) + "</b>" + esc(label) + "</div>";
  // Scans of the batch's list with no result at all; absent when the list was not given.
  const missing = data.missing || null;
  $("cards").innerHTML =
    card("scans", scans.length + (missing ? missing.length : 0), "scans") + card("done", done, "done") +
    card("failed", failed, "failed") +
    (missing ? card("missing", missing.length, "missing, no result") : "") +
    card("flagged", flagged, "flagged, done") +
    (judged ? card("notfound", notFound, "with a landmark not found") +
              card("doubtful", doubtful, "with a landmark doubtful") : "") +
    card("time", done ? num(seconds / done, 1) + " s" : "\u2013", "per scan done");
  $("basis").textContent = data.limits.join(" ") + " Every failed scan is flagged too.";
  const fails = scans.filter((s) => !s.ok);
  const shown = fails.slice(0, 10).map((s) =>
    "<li><b>" + esc(s.id) + "</b>: <span class=\"reason\">" + esc(s.reason) + "</span></li>");
  if (fails.length > shown.length)
    shown.push("<li class=\"muted\">and " + (fails.length - shown.length) +
               " more: choose status \u201cfailed\u201d below</li>");
  if (missing) {
    for (const m of missing.slice(0, 10))
      shown.push("<li data-missing=\"" + esc(m.id) + "\"><b>" + esc(m.id) + "</b>: <span class=\"reason\">missing: " +
                 "no result (not run yet, or its run ended first)</span> <span class=\"muted\">" + esc(m.scan) + "</span></li>");
    if (missing.length > 10)
      shown.push("<li class=\"muted\">and " + (missing.length - 10) +
                 " more missing: locate merge with the batch's list names every one</li>");
  }
  for (const u of data.unreadable)
    shown.push("<li>unreadable result: <span class=\"reason\">" + esc(u) + "</span></li>");
  $("failures").innerHTML = shown.join("");

  const orders = {
    worst: (a, b) => b.rank - a.rank || b.maxVariance - a.maxVariance || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    id: (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    variance: (a, b) => a.maxVariance - b.maxVariance || orders.id(a, b),
    time: (a, b) => a.seconds - b.seconds || orders.id(a, b),
  };
  const state = { text: "", status: "all", key: "worst", ascending: true, page: 0 };
  let view = [];

  function select() {
    const text = state.text.toLowerCase();
    const wanted = (s) => state.status === "all" || s.state === state.status ||
      (state.status === "doubt" && s.state !== "ok") || s.verdicts.includes(state.status);
    view = scans.filter((s) => wanted(s) && (!text || s.lowerId.includes(text)));
    const order = orders[state.key];
    view.sort(state.ascending ? order : (a, b) => order(b, a));
  }

  function landmarkCells(s) {
    const name = [], pos = [], variance = [], views = [];
    s.landmarks.forEach((l, i) => {
      name.push("<div class=\"lm\">" + esc(l.name) + "</div>");
      if (!l.ok) {
        pos.push("<div class=\"lm reason\">" + esc(l.error) + "</div>");
        variance.push("<div class=\"lm\"></div>");
        views.push("<div class=\"lm\"></div>");
        return;
      }
      pos.push("<div class=\"lm\">" + l.lps.map((v) => num(v, 1)).join(", ") + "</div>");
      variance.push("<div class=\"lm\"" + (l.verdict_reason ? " title=\"" + esc(l.verdict_reason) + "\"" : "") + ">" +
        (l.flagged ? "<span class=\"badge flagged\">" + esc(num(l.variance, 1)) + "</span>" : esc(num(l.variance, 1))) +
        (l.verdict && l.verdict !== "found" ? " <span class=\"muted\">" + esc(l.verdict) + "</span>" : "") + "</div>");
      views.push("<div class=\"lm\">" + (l.thumb
        ? "<img class=\"thumb\" loading=\"lazy\" decoding=\"async\" src=\"views/" + encodeURIComponent(l.thumb) +
          "\" alt=\"" + esc(s.id + " " + l.name) + "\" data-scan=\"" + esc(s.id) + "\" data-landmark=\"" + i + "\">"
        : "<span class=\"none\">no views</span>") + "</div>");
    });
    return ["<td>" + name.join("") + "</td>", "<td class=\"num\">" + pos.join("") + "</td>",
            "<td class=\"num\">" + variance.join("") + "</td>", "<td>" + views.join("") + "</td>"];
  }

  function render() {
    const pages = Math.max(1, Math.ceil(view.length / PAGE));
    state.page = Math.min(Math.max(0, state.page), pages - 1);
    const first = state.page * PAGE;
    const rows = [];
    for (const s of view.slice(first, first + PAGE)) {
      const links = [];
      if (s.result) links.push("<a class=\"file\" href=\"" + esc(encodeURI(s.result)) + "\">result</a>");
      if (s.markups) links.push("<a class=\"file\" href=\"" + esc(encodeURI(s.markups)) + "\">markups</a>");
      rows.push("<tr data-id=\"" + esc(s.id) + "\" data-status=\"" + s.state + "\"><td><b>" + esc(s.id) +
        "</b><div class=\"muted\">" + esc(s.scan) + "</div>" +
        (links.length ? "<div class=\"muted\">" + links.join(" \u00b7 ") + "</div>" : "") + "</td><td><span class=\"badge " + s.state + "\">" +
        s.state + "</span></td>" +
        (s.ok ? landmarkCells(s).join("") : "<td colspan=\"4\" class=\"reason\">" + esc(s.reason) + "</td>") +
        "<td class=\"num\">" + (s.ok ? num(s.seconds, 1) : "") + "</td></tr>");
    }
    $("rows").innerHTML = rows.length ? rows.join("") :
      "<tr><td colspan=\"7\" class=\"none\">no scan matches</td></tr>";
    $("pageinfo").textContent = view.length
      ? "scans " + (first + 1) + "\u2013" + Math.min(first + PAGE, view.length) + " of " + view.length +
        " (page " + (state.page + 1) + " of " + pages + ")"
      : "0 scans";
    $("prev").disabled = state.page === 0;
    $("next").disabled = state.page >= pages - 1;
    for (const b of document.querySelectorAll("th button")) {
      const on = b.dataset.key === state.key;
      if (on) {
        b.setAttribute("aria-sort", state.ascending ? "ascending" : "descending");
        b.dataset.arrow = state.ascending ? "\u25b2" : "\u25bc";
      } else {
        b.removeAttribute("aria-sort");
      }
    }
  }

  function update() { select(); render(); }

  $("filter").addEventListener("input", (e) => { state.text = e.target.value.trim(); state.page = 0; update(); });
  $("status").addEventListener("change", (e) => { state.status = e.target.value; state.page = 0; update(); });
  $("prev").addEventListener("click", () => { --state.page; render(); window.scrollTo(0, 0); });
  $("next").addEventListener("click", () => { ++state.page; render(); window.scrollTo(0, 0); });
  for (const b of document.querySelectorAll("th button")) {
    b.addEventListener("click", () => {
      state.ascending = b.dataset.key === state.key ? !state.ascending : true;
      state.key = b.dataset.key;
      state.page = 0;
      update();
    });
  }

  const viewer = $("viewer");
  $("rows").addEventListener("click", (e) => {
    const img = e.target.closest("img.thumb");
    if (!img) return;
    const s = scans.find((x) => x.id === img.dataset.scan);
    const l = s.landmarks[Number(img.dataset.landmark)];
    $("viewer-img").src = img.src;
    $("viewer-img").alt = img.alt;
    $("viewer-caption").textContent = s.id + " \u00b7 " + l.name + " at LPS " +
      l.lps.map((v) => num(v, 1)).join(", ") + " mm \u00b7 variance " + num(l.variance, 1) +
      " \u00b7 axial, coronal, sagittal";
    viewer.classList.add("open");
  });
  const close = () => viewer.classList.remove("open");
  viewer.addEventListener("click", close);
  document.addEventListener("keydown", (e) => { if (e.key === "Escape") close(); });

  update();
  document.body.dataset.readyMs = String(Math.round(performance.now()));
  document.body.dataset.ready = "1";
})();
</script>
</body>
</html>
)PAGE";
