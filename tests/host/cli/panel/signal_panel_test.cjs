// Corvane's page in a real browser: `semhost panel Corvane.sem` serves the
// page for a module without a GUI half, and Chromium (driven by Playwright)
// picks the input's sources, sets the A4 parameter and listens to the output.
// The tone's pitch is measured from samples the page's own audio graph
// renders offline (an OfflineAudioContext built by the page's makeTone at the
// frequency it follows now), and held against the output value the host
// computed; the page shows the module streaming, then settling and asleep
// once the input holds still; the first click turns sound on; no page errors.
//
//   node signal_panel_test.cjs SEMHOST PLUGIN OUTDIR
"use strict";
const { chromium } = require("playwright-core");
const path = require("node:path");
const { startPanel } = require("./panel_support.cjs");

const [semhost, plugin, outdir] = process.argv.slice(2);
const fail = (what) => { throw new Error(what); };

// The frequency of a steady tone from its samples: upward zero crossings,
// each placed between its two samples, over all but the first `skip` seconds.
function measuredHz(samples, rate, skip) {
  const crossings = [];
  for (let i = Math.round(skip * rate) + 1; i < samples.length; ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
  if (crossings.length < 3) fail("no tone in the rendered samples");
  return (crossings.length - 1) * rate / (crossings[crossings.length - 1] - crossings[0]);
}
const cents = (hz, expected) => 1200 * Math.log2(hz / expected);

async function main() {
  const panel = await startPanel(semhost, plugin);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium", headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--autoplay-policy=user-gesture-required"],
  });
  let passed = 0, failed = 0;
  const step = async (name, fn) => {
    try { await fn(); ++passed; console.log("ok   " + name); }
    catch (e) { ++failed; console.log("FAIL " + name + ": " + e.message); }
  };
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 1200 } });
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    // A failed load is told by its answer below (the browser's own favicon request is no page's).
    page.on("console", (m) => {
      if ((m.type() === "error" && !/^Failed to load resource/.test(m.text())) || /Content Security Policy/i.test(m.text()))
        errors.push(m.text());
    });
    page.on("response", (r) => {
      if (r.status() >= 400 && !r.url().endsWith("/favicon.ico")) errors.push(`${r.status()} for ${r.url()}`);
    });
    await page.goto(panel.url);
    await page.waitForSelector('body[data-ready="1"]');
    const rate = await page.evaluate(() => new AudioContext().sampleRate);
    await page.waitForFunction((r) => Number(document.body.dataset.rate) === r, rate);
    const setField = async (selector, value) => {
      const el = page.locator(selector);
      if ((await el.evaluate((e) => e.tagName)) === "SELECT") await el.selectOption(String(value));
      else { await el.fill(String(value)); await el.dispatchEvent("change"); }
    };
    // The output's value as the host computed it, once it reads `expected` (a tenth of the hertz).
    const outputReads = (expected) => page.waitForFunction(
      (e) => Math.abs(Number(document.getElementById("value-1").dataset.value) - e) < 1e-4 * e, expected, { timeout: 5000 });

    await step("the page runs the module at its own sample rate and says sound waits for a first gesture", async () => {
      const sound = await page.locator("#sound").innerText();
      if (!/first click or key/.test(sound)) fail("sound: " + sound);
      if (!/^Corvane: no GUI half/.test(await page.locator("#module").innerText())) fail("no account of the page");
      await page.locator("h3").first().click();  // the first click: sound on
      await page.waitForFunction(() => /Sound is on/.test(document.getElementById("sound").textContent));
      console.log(`     page sample rate ${rate} Hz; ${await page.locator("#sound").innerText()}`);
    });

    await step("an oscillator makes the module stream; a steady value then settles it and puts it to sleep", async () => {
      await setField("#src-0-kind", "lfo");
      await page.waitForSelector('#activity[data-activity="streaming"]', { timeout: 5000 });
      await setField("#src-0-kind", "steady");
      await page.waitForSelector("#src-0-volts");
      await setField("#src-0-volts", 5.5);
      await page.waitForSelector('#activity[data-activity="asleep"]', { timeout: 5000 });
      const log = await page.$$eval("#activity-log li", (els) => els.map((e) => e.dataset.activity));
      if (!/streaming,settling,asleep$/.test(log.join())) fail("activities shown: " + log.join());
    });

    await step("a steady input and A4 at a voltage sound 440 x 2^0.5 Hz within 1 cent", async () => {
      await page.selectOption("#listen", { label: "Hertz" });
      const cases = [
        { what: "5.5 V, A4 at 5 V", volts: 5.5, a4: 5 },
        { what: "0.5 V, A4 at 0 V", volts: 0.5, a4: 0 },
      ];
      const expected = 440 * Math.SQRT2;
      for (const c of cases) {
        await setField("#pin-2", c.a4);
        await setField("#src-0-volts", c.volts);
        await outputReads(expected / 10);
        const host = Number(await page.locator("#value-1").getAttribute("data-value")) * 10;
        const r = await page.evaluate(() => window.renderTone(1.0));
        const hz = measuredHz(r.samples, r.rate, 0.2);
        const set = await page.evaluate(() => window.toneFrequency());
        console.log(`     ${c.what}: host ${host.toFixed(4)} Hz, rendered ${hz.toFixed(4)} Hz ` +
                    `(${cents(hz, expected).toFixed(4)} cents), the page's oscillator at ${set.toFixed(4)} Hz`);
        if (Math.abs(cents(host, expected)) > 1) fail(`${c.what}: the host computed ${host} Hz`);
        if (Math.abs(cents(hz, expected)) > 1) fail(`${c.what}: the page sounds ${hz} Hz`);
        if (Math.abs(cents(r.hz, host)) > 0.01) fail(`${c.what}: the page follows ${r.hz} Hz, not the host's ${host}`);
      }
      await page.waitForFunction(() => /sounding 622\.25 Hz/.test(document.getElementById("tone").textContent));
    });

    await step("the keyboard feeds the input as 1 V/oct: A5 with A4 at 5 V sounds 880 Hz", async () => {
      await setField("#pin-2", 5);
      await setField("#src-0-kind", "keys");
      await page.waitForSelector("#src-0-a4_volts");
      await page.getByRole("button", { name: "A5", exact: true }).click();
      await outputReads(88);
      await page.keyboard.press("h");  // the computer key of A4
      await outputReads(44);
    });

    await step("a page with no errors", async () => {
      await page.screenshot({ path: path.join(outdir, "signal_panel.png"), fullPage: true });
      if (errors.length) fail(errors.join(" | "));
    });
  } finally {
    await browser.close();
    panel.proc.kill("SIGTERM");
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
main().catch((e) => { console.log("FAIL " + e.stack); process.exit(1); });
