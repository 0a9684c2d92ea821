// Opens a batch report in headless Chromium and checks it against the result
// files it was made from.  Usage: node report_browser_test.js OUT_DIR SHOT.png
"use strict";
const fs = require("fs");
const path = require("path");
const puppeteer = require("puppeteer-core");

const outDir = path.resolve(process.argv[2]);
const shotPath = process.argv[3];
let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.log("FAIL: " + what);
    ++failures;
  }
}

// The truth, from the files: status of each scan and its largest variance.
const limit = Math.max(...JSON.parse(fs.readFileSync(path.join(outDir, "model/model.json")))
  .calibration.held_out_variance);
const truth = new Map();
for (const name of fs.readdirSync(outDir)) {
  const m = /^(.*?)(\.failed)?\.json$/.exec(name);
  if (!m || name === "locate-model.json" || name.endsWith(".mrk.json")) continue;
  const r = JSON.parse(fs.readFileSync(path.join(outDir, name)));
  if (r.status === "failed") {
    truth.set(m[1], { status: "failed", reason: r.error, variance: -1 });
    continue;
  }
  const variances = r.landmarks ? r.landmarks.map((l) => l.variance) : [r.variance];
  const worst = Math.max(...variances);
  // A result with a verdict is flagged unless found; one from before verdicts by its variance.
  const flagged = r.verdict ? r.verdict !== "found" : worst > limit;
  truth.set(m[1], { status: flagged ? "flagged" : "ok", variance: worst,
                    landmarks: variances.length, verdict: r.verdict || "" });
}
const ids = [...truth.keys()];
const count = (s) => ids.filter((id) => truth.get(id).status === s).length;

// The standard deviation of a PNG's red channel, decoded by the page itself.
function spreadOf(page, png) {
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = "data:image/png;base64," + data;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width; c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let sum = 0, sq = 0, n = 0;
    for (let i = 0; i < px.length; i += 16) { sum += px[i]; sq += px[i] * px[i]; ++n; }
    return Math.sqrt(sq / n - (sum / n) * (sum / n));
  }, png);
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--allow-file-access-from-files"],
  });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("requestfailed", (r) => errors.push("request failed: " + r.url()));
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto("file://" + path.join(outDir, "report/index.html"), { waitUntil: "load" });
    await page.waitForSelector("body[data-ready='1']", { timeout: 10000 });

    const rows = () => page.$$eval("#rows tr[data-id]", (trs) =>
      trs.map((tr) => ({ id: tr.dataset.id, status: tr.dataset.status,
                         text: tr.textContent, images: tr.querySelectorAll("img.thumb").length })));
    const cards = await page.$$eval(".card", (cs) =>
      Object.fromEntries(cs.map((c) => [c.dataset.count, c.querySelector("b").textContent])));
    // Scans of the batch's list with no result count among the scans and are named as missing.
    const missing = (process.env.REPORT_MISSING || "").split(" ").filter(Boolean);
    check(cards.scans === String(ids.length + missing.length),
          "scans card " + cards.scans + " of " + (ids.length + missing.length));
    check(cards.failed === String(count("failed")), "failed card " + cards.failed);
    check(cards.missing === String(missing.length), "missing card " + cards.missing);
    const named = await page.$$eval("#failures li[data-missing]", (lis) =>
      lis.map((li) => ({ id: li.dataset.missing, text: li.textContent })));
    for (const id of missing)
      check(named.some((m) => m.id === id && m.text.includes("missing")), id + " not named missing");
    check(cards.flagged === String(count("flagged")), "flagged card " + cards.flagged);
    const basis = await page.$eval("#basis", (e) => e.textContent);
    check(basis.includes("held-out scans"), "the flag's basis is not stated: " + basis);

    // Each row links its result file (and its markups where there are any), beside the page.
    const links = await page.$$eval("#rows a.file", (as) => as.map((a) => a.href));
    check(links.length > 0, "no row links its files");
    for (const href of links) {
      const file = decodeURIComponent(new URL(href).pathname);
      check(file.startsWith(outDir + "/") && fs.existsSync(file), "a link leads nowhere: " + href);
    }

    // Every scan is on some page, once, with its status and an image per landmark.
    const seen = new Map();
    let worstOrder = [];
    for (let p = 0; p < 10; ++p) {
      const onPage = await rows();
      check(onPage.length <= 50, "a page holds " + onPage.length + " rows");
      for (const r of onPage) {
        check(!seen.has(r.id), r.id + " shown twice");
        seen.set(r.id, r);
      }
      worstOrder = worstOrder.concat(onPage.map((r) => r.id));
      if (await page.$eval("#next", (b) => b.disabled)) break;
      await page.click("#next");
    }
    check(seen.size === ids.length, "rows shown " + seen.size + " of " + ids.length);
    for (const [id, t] of truth) {
      const r = seen.get(id);
      if (!r) continue;
      check(r.status === t.status, id + " shown as " + r.status + ", is " + t.status);
      if (t.status === "failed") check(r.text.includes(t.reason), id + ": reason missing");
      else check(r.images === t.landmarks, id + ": " + r.images + " images");
    }
    // Worst first: failed, then flagged by falling variance, then the rest.
    const rank = (id) => ({ failed: 2, flagged: 1, ok: 0 })[truth.get(id).status];
    let ordered = true;
    for (let i = 1; i < worstOrder.length; ++i) {
      const a = worstOrder[i - 1], b = worstOrder[i];
      if (rank(a) < rank(b) || (rank(a) === rank(b) && rank(a) < 2 &&
                                truth.get(a).variance < truth.get(b).variance)) ordered = false;
    }
    check(ordered, "the default order is not worst first");

    // Sorting by variance, ascending then descending.
    await page.click("#prev");
    await page.click("th button[data-key='variance']");
    let shown = await rows();
    const ok = shown.filter((r) => r.status !== "failed").map((r) => truth.get(r.id).variance);
    check(ok.length > 0 && ok.every((v, i) => i === 0 || ok[i - 1] <= v), "variance ascending");
    await page.click("th button[data-key='variance']");
    shown = await rows();
    check(truth.get(shown[0].id).variance === Math.max(...ids.map((id) => truth.get(id).variance)),
          "variance descending does not start with the largest");

    // Filtering by id and by status.
    await page.type("#filter", "scan-0001");
    shown = await rows();
    const wanted = ids.filter((id) => id.includes("scan-0001"));
    check(shown.length === wanted.length && shown.every((r) => r.id.includes("scan-0001")),
          "id filter shows " + shown.map((r) => r.id));
    await page.$eval("#filter", (e) => { e.value = ""; e.dispatchEvent(new Event("input")); });
    await page.select("#status", "failed");
    shown = await rows();
    check(shown.length === count("failed") && shown.every((r) => r.status === "failed"),
          "status filter failed shows " + shown.length);
    await page.select("#status", "not found");
    shown = await rows();
    const notFound = ids.filter((id) => truth.get(id).verdict === "not found");
    check(notFound.length > 0 && shown.length === Math.min(notFound.length, 50) &&
          shown.every((r) => truth.get(r.id).verdict === "not found"),
          "verdict filter not found shows " + shown.map((r) => r.id));
    const notFoundCard = await page.$eval("#cards [data-count='notfound'] b", (b) => b.textContent);
    check(notFoundCard === String(notFound.length), "not found card " + notFoundCard);
    await page.select("#status", "all");

    // A click on a thumbnail shows the views large.
    await page.click("th button[data-key='id']");
    const first = await page.$("#rows img.thumb");
    await first.click();
    const large = await page.$eval("#viewer", (v) => {
      const img = v.querySelector("img");
      return { open: v.classList.contains("open"), width: img.getBoundingClientRect().width,
               loaded: img.complete && img.naturalWidth > 0 };
    });
    check(large.open && large.loaded && large.width >= 600, "enlarged view " + JSON.stringify(large));
    await page.keyboard.press("Escape");

    // Thumbnails in view have loaded.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => {
      const imgs = [...document.querySelectorAll("#rows img.thumb")].slice(0, 3);
      return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);
    }, { timeout: 10000 }).catch(() => check(false, "the first thumbnails did not load"));

    // The screenshot is not blank: its pixels vary.
    await page.screenshot({ path: shotPath });
    const spread = await spreadOf(page, fs.readFileSync(shotPath).toString("base64"));
    check(spread > 10, "the screenshot is blank (spread " + spread.toFixed(1) + ")");
    check(errors.length === 0, "page errors: " + errors.join("; "));

    // The model's report: plots drawn, the worst scan's views decoded, not blank.
    const model = await browser.newPage();
    model.on("pageerror", (e) => errors.push("model report: " + String(e)));
    await model.setViewport({ width: 1000, height: 900 });
    await model.goto("file://" + path.join(outDir, "model/report.html"), { waitUntil: "load" });
    const drawn = await model.evaluate(() => ({
      plots: document.querySelectorAll("svg.plot").length,
      dots: document.querySelectorAll("svg.plot circle.dot").length,
      views: [...document.querySelectorAll(".views img")].filter((i) => i.naturalWidth > 0).length,
      text: document.body.textContent,
    }));
    check(drawn.plots === 3, "model report plots: " + drawn.plots);
    check(drawn.dots === 9 * 5, "model report dots: " + drawn.dots);
    check(drawn.views === 1, "model report views decoded: " + drawn.views);
    check(drawn.text.includes("not located: held9"), "model report hides the failed scan");
    const modelSpread = await spreadOf(model, await model.screenshot({ encoding: "base64" }));
    check(modelSpread > 10, "the model report's screenshot is blank");
  } finally {
    await browser.close();
  }
  if (failures) process.exit(1);
  console.log("report page checks passed");
})().catch((e) => {
  console.log("FAIL: " + e.stack);
  process.exit(1);
});
