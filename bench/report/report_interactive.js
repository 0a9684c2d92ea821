// Times the batch report in headless Chromium: median of 5 loads each of a
// small (baseline) and a large report. Usage: node report_interactive.js SMALL LARGE
"use strict";
const path = require("path");
const puppeteer = require("puppeteer-core");

async function measure(browser, dir) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto("file://" + path.resolve(dir, "report/index.html"), { waitUntil: "load" });
  await page.waitForSelector("body[data-ready='1']");
  const times = await page.evaluate(async () => {
    // Navigation start to the first page of rows drawn, as the page recorded it.
    const ready = Number(document.body.dataset.readyMs);
    const t0 = performance.now();
    const f = document.getElementById("filter");
    f.value = "9";
    f.dispatchEvent(new Event("input"));
    const filtered = performance.now() - t0;
    const t1 = performance.now();
    document.querySelector("th button[data-key='variance']").click();
    const sorted = performance.now() - t1;
    const rows = document.querySelectorAll("#rows tr[data-id]").length;
    return { ready, filtered, sorted, rows };
  });
  await page.close();
  return times;
}

const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];

(async () => {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const result = {};
  for (const [name, dir] of [["small", process.argv[2]], ["large", process.argv[3]]]) {
    const runs = [];
    for (let i = 0; i < 5; ++i) runs.push(await measure(browser, dir));
    result[name] = {
      ready: median(runs.map((r) => r.ready)),
      filtered: median(runs.map((r) => r.filtered)),
      sorted: median(runs.map((r) => r.sorted)),
    };
  }
  await browser.close();
  for (const [name, r] of Object.entries(result))
    console.log(`${name}: interactive after ${r.ready.toFixed(0)} ms; filter ${r.filtered.toFixed(0)} ms, ` +
                `sort ${r.sorted.toFixed(0)} ms (median of 5)`);
  const ratio = result.large.ready / result.small.ready;
  console.log(`large / small: ${ratio.toFixed(2)} x; large interactive ${result.large.ready < 2000 ? "under" : "OVER"} 2 s`);
})().catch((e) => { console.error(e); process.exit(1); });
