// End to end in a real browser: `semhost panel` serves the keyboard, Chromium
// (driven by Playwright) plays it with the pointer and the computer keyboard,
// and the MIDI Out list and the keys on the page must show what the plug-in
// did, also after ten reloads, with no more rows than the host keeps and no
// breach of the page's own policy; a foreign page that frames the panel must
// not get it to load or play. The first minute: started without --set, a
// click and a computer key play at once, and the page labels and explains
// itself. A page that loses the pointer or is closed with a key held leaves
// no note sounding. Prints the median time from a click to its note-on in the
// list, and where that time goes.
// The page sounds: its first click starts audio, E sounds 329.63 Hz to a cent
// and falls silent within its release, "Reset Full" (controllers 123 and 120)
// silences every voice, all measured from samples the page's own audio graph
// renders offline; bend, vibrato, velocity and the channel rules likewise.
// Prints the click-to-first-sound time and what 10 voices cost.
//
//   node panel_test.cjs SEMHOST PLUGIN OUTDIR
"use strict";
const { chromium } = require("playwright-core");
const { spawn } = require("node:child_process");
const http = require("node:http");
const path = require("node:path");
const { pitch, pitchRange, peak, lastSound, cents, noteHz } = require("./pitch.cjs");

const [semhost, plugin, outdir] = process.argv.slice(2);
const fail = (what) => { throw new Error(what); };

async function main() {
  const server = spawn(semhost, ["panel", plugin, "--size", "420x150"], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    server.stdout.on("data", (d) => { const m = /panel: (http:\S+)/.exec(d.toString()); if (m) resolve(m[1]); });
    server.on("exit", () => reject(new Error("semhost panel exited")));
    setTimeout(() => reject(new Error("semhost panel did not start")), 15000);
  });
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium", headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  let passed = 0, failed = 0;
  try {
    let page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
    const breaches = [], errors = [];
    const watch = (p) => {
      p.on("console", (m) => { if (/Content Security Policy/i.test(m.text())) breaches.push(m.text()); });
      p.on("pageerror", (e) => errors.push(e.message));
    };
    watch(page);
    await page.goto(url);
    await page.waitForSelector('body[data-ready="1"]');
    const box = await page.locator("#panel").boundingBox();
    const W = 420, H = 150;
    // The list keeps the last rows only: messages are told apart by their
    // number on MIDI Out (n), and `count()` is the number of the next one.
    const rows = () => page.$$eval("#midi-out li", (els) => els.map((e) => ({ n: Number(e.dataset.n), w: e.dataset.word })));
    const count = async () => { const r = await rows(); return r.length ? r[r.length - 1].n + 1 : 0; };
    const since = async (n) => (await rows()).filter((r) => r.n >= n).map((r) => r.w);
    const waitWords = (n, c) => page.waitForFunction((last) => {
      const li = document.querySelector("#midi-out li:last-child");
      return li && Number(li.dataset.n) >= last;
    }, n + c - 1);
    const set = async (label, value) => {
      const el = page.getByLabel(label, { exact: true });
      if ((await el.evaluate((e) => e.tagName)) === "SELECT") await el.selectOption(String(value));
      else if ((await el.getAttribute("type")) === "checkbox") await el.setChecked(!!value);
      else { await el.fill(String(value)); await el.dispatchEvent("change"); }
      await page.waitForTimeout(100);
    };
    const step = async (name, fn) => {
      try { await fn(); ++passed; console.log("ok   " + name); }
      catch (e) { ++failed; console.log("FAIL " + name + ": " + e.message); }
    };
    const at = (x, y) => [box.x + x, box.y + y];
    const text = (sel) => page.locator(sel).innerText();
    // (polled by time: a page behind another gets no animation frames)
    const noteOff = (n, word, p = page) => p.waitForFunction(([n, word]) => [...document.querySelectorAll("#midi-out li")]
      .some((li) => Number(li.dataset.n) >= n && li.dataset.word === word), [n, word], { timeout: 5000, polling: 20 });

    await step("started without --set: a click and a computer key play, and the page says how it started", async () => {
      const start = await text("#start");
      if (!/"Mode" Disp \+ Gui \+ Midi and "Octave" 5/.test(start) || !/--set NAME=VALUE/.test(start)) fail("start: " + start);
      if (!/first click or key/.test(await text("#sound-state"))) fail("sound: " + await text("#sound-state"));
      if (await page.evaluate(() => instrument.context !== null)) fail("audio started before a click or key");
      if ((await text("#hint")).trim()) fail("a hint where everything plays: " + await text("#hint"));
      let n = await count();
      await page.mouse.click(...at(2.5 * W / 7, H * 0.9));        // E, low in the panel
      await waitWords(n, 2);
      const e = await since(n);
      if (!/^00..4090$/.test(e[0]) || e[1] !== "00004080") fail("a click on E gave " + e.join(" "));
      // That first click started the sound, and its note was played.
      await page.waitForFunction(() => instrument.running && instrument.played.some((p) => (p.word & 0xffff) === 0x4090));
      if (!/Sound on/.test(await text("#sound-state"))) fail("after the click: " + await text("#sound-state"));
      await page.waitForFunction(() => /audio latency/.test(document.getElementById("latency").textContent));
      n = await count();
      await page.locator("h3").click();
      await page.keyboard.down("a");                                // C4 on MIDI In, passed through
      await page.waitForFunction(() => document.querySelector('.white[data-key="0"]').classList.contains("on"));
      await waitWords(n, 1);
      await page.keyboard.up("a");
      await waitWords(n, 2);
      const c = await since(n);
      if (c[0] !== "00643C90" || c[1] !== "00003C80") fail("the computer key A gave " + c.join(" "));
    });

    // The page's sound, rendered offline by the page's own graph code with
    // its voice: the words the instrument played, at the times it played
    // them, or words given here.
    const rate = 48000;
    const design = await page.evaluate(() => instrument.design);
    const renderPlayed = (played, from, seconds) => page.evaluate(async ([played, from, seconds, rate]) =>
      Array.from(await PanelVoice.render(instrument.design, played, from, seconds, rate)), [played, from, seconds, rate]);
    const render = (words, seconds) => renderPlayed(words.map(([at, word]) => ({ at, word })), 0, seconds);
    const playedSince = (mark) => page.evaluate((mark) => instrument.played.filter((p) => p.perf >= mark), mark);
    const now = () => page.evaluate(() => performance.now());
    const releasedBy = design.silent_after_releases * design.release_s;  // a released voice is silent by then
    const quantum = 128 / rate;  // a source stops at the start of a render quantum at the latest

    await step("a held E (Transpose 0) sounds 329.63 Hz within a cent and falls silent within its release", async () => {
      const mark = await now();
      await page.mouse.move(...at(2.5 * W / 7, H * 0.9));
      await page.mouse.down();
      await page.waitForTimeout(500);
      await page.mouse.up();
      await page.waitForFunction((mark) => instrument.played.some((p) => p.perf >= mark && (p.word & 0xffff) === 0x4080), mark);
      const played = await playedSince(mark);
      const on = played.find((p) => (p.word & 0xffff) === 0x4090), off = played.find((p) => (p.word & 0xffff) === 0x4080);
      if (!on) fail("no note-on of E played: " + played.map((p) => p.word.toString(16)).join(" "));
      const held = off.at - on.at, s = await renderPlayed(played, on.at, held + releasedBy + 0.3);
      const f = pitch(s, rate, 0.05, held - 0.01);
      console.log(`  E sounds ${f.toFixed(3)} Hz (${cents(f, noteHz(64)).toFixed(3)} cents from 329.628), held ${held.toFixed(3)} s`);
      if (!(Math.abs(cents(f, noteHz(64))) < 1)) fail(`E sounds ${f} Hz`);
      const before = peak(s, rate, held - 0.05, held);
      if (!(peak(s, rate, held + design.release_s / 2, held + design.release_s) > 0.2 * before)) fail("the release cut the note off");
      const last = lastSound(s, rate) - held;
      console.log(`  released: silent ${(last * 1000).toFixed(1)} ms after the note-off (the voice's release ends at ${releasedBy * 1000} ms)`);
      if (last > releasedBy + quantum) fail(`still sounding ${last} s after the release`);
      // The page's own voice ends too.
      await page.waitForFunction(() => instrument.voices() === 0, null, { timeout: 5000, polling: 20 });
    });

    await step("the voice, rendered: bend and vibrato per channel, velocity squared, 123 and 120 per channel", async () => {
      const E = noteHz(64), C = noteHz(60), a = design.attack_s;
      const within = (f, hz, what) => (Math.abs(cents(f, hz)) < 1 ? "" : `${what}: ${f.toFixed(3)} Hz, not ${hz.toFixed(3)}`);
      const cases = [
        { what: "bend at its top", words: [[0, 0x7f4090], [0.2, 0x7f7fe0]], seconds: 0.6,
          check: (s) => within(pitch(s, rate, 0.05, 0.19), E, "before") ||
                        within(pitch(s, rate, 0.25, 0.55), E * Math.pow(2, design.bend_semitones / 12), "bent") },
        { what: "bend at its bottom", words: [[0, 0x7f4090], [0.2, 0x0000e0]], seconds: 0.6,
          check: (s) => within(pitch(s, rate, 0.25, 0.55), E * Math.pow(2, -design.bend_semitones / 12), "bent") },
        { what: "bend on channel 2 leaves channel 1", words: [[0, 0x7f4090], [0.2, 0x7f7fe1]], seconds: 0.6,
          check: (s) => within(pitch(s, rate, 0.25, 0.55), E, "channel 1") },
        { what: "mod wheel 127: vibrato of its full depth", words: [[0, 0x7f01b0], [0, 0x7f4090]], seconds: 1,
          check: (s) => {
            const r = pitchRange(s, rate, 0.05, 0.95), low = cents(r.low, E), high = cents(r.high, E);
            return Math.abs(low + design.vibrato_cents) < 3 && Math.abs(high - design.vibrato_cents) < 3
              ? "" : `vibrato from ${low.toFixed(1)} to ${high.toFixed(1)} cents`;
          } },
        { what: "velocity 64 sounds (64/127)^2 of velocity 127", words: [[0, 0x7f4090], [0.5, 0x404091]], seconds: 1,
          check: (s) => {
            const ratio = peak(s, rate, 0.9, 0.95) / peak(s, rate, 0.4, 0.45), want = Math.pow(64 / 127, 2);
            return Math.abs(ratio / want - 1) < 0.01 ? "" : `level ratio ${ratio.toFixed(4)}, not ${want.toFixed(4)}`;
          },
          // (channel 1 ends at 0.5 by controller 120, so 0.9..0.95 holds channel 2's note alone, as far into its decay)
          extra: [[0.5, 0x0078b0]] },
        { what: "a note-on on a sounding note replaces its voice", words: [[0, 0x7f4090], [0.3, 0x7f4090]], seconds: 0.5,
          check: (s) => {
            const again = peak(s, rate, 0.3 + 0.05, 0.3 + 0.1);
            return Math.abs(again / peak(s, rate, 0.05, 0.1) - 1) < 0.01 ? "" : `two voices: ${again}`;
          } },
        { what: "123 releases channel 1, channel 2 sounds on", words: [[0, 0x7f4090], [0, 0x7f3c91], [0.2, 0x007bb0]],
          seconds: 1, check: (s) => within(pitch(s, rate, 0.2 + releasedBy, 0.95), C, "after 123") },
        { what: "120 cuts channel 1 at once, channel 2 sounds on", words: [[0, 0x7f4090], [0, 0x7f3c91], [0.2, 0x0078b0]],
          seconds: 0.6, check: (s) => within(pitch(s, rate, 0.2 + a + 0.001, 0.55), C, "after 120") },
        { what: "120 cuts a releasing voice too", words: [[0, 0x7f4090], [0.2, 0x004080], [0.25, 0x0078b0]], seconds: 0.6,
              check: (s) => (lastSound(s, rate) <= 0.25 + a + quantum ? "" : "still sounding after 120") },
      ];
      const faults = [];
      for (const c of cases) {
        const why = c.check(await render([...c.words, ...(c.extra || [])], c.seconds));
        if (why) faults.push(`${c.what}: ${why}`);
      }
      // A steady tone (a frequency to hear): it follows its frequency, takes no
      // controller, and ends with the voice's release.
      const tone = await page.evaluate(async (rate) => {
        const context = new OfflineAudioContext(1, rate, rate), graph = new PanelVoice.Graph(context, instrument.design);
        const t = graph.tone(440 * Math.SQRT2, 0);
        t.frequency(440, 0.25);
        graph.midi(0x0078b0, 0.3);
        t.end(0.4);
        return Array.from((await context.startRendering()).getChannelData(0));
      }, rate);
      const toneWhy = within(pitch(tone, rate, 0.02, 0.24), 440 * Math.SQRT2, "tone") ||
                      within(pitch(tone, rate, 0.26, 0.39), 440, "tone moved") ||
                      (lastSound(tone, rate) <= 0.4 + releasedBy + quantum ? "" : "the tone outlasts its release");
      if (toneWhy) faults.push(toneWhy);
      if (faults.length) fail(faults.join("; "));
    });

    await step("Reset Full's controllers 123 and 120 silence every voice the page plays", async () => {
      await set("Sticky keys", 1);
      try {
        const mark = await now();
        for (const x of [W / 14, 2.5 * W / 7, 4.5 * W / 7]) await page.mouse.click(...at(x, H * 0.9));  // C, E, G latched
        await page.waitForFunction(() => instrument.voices() === 3, null, { timeout: 5000, polling: 20 });
        await page.getByRole("button", { name: "Reset Full", exact: true }).click();
        await page.waitForFunction((mark) => instrument.played.some((p) => p.perf >= mark && (p.word & 0xffff) === 0x78b0), mark);
        await page.waitForFunction(() => instrument.voices() === 0, null, { timeout: 5000, polling: 20 });
        const played = await playedSince(mark), on = played[0].at;
        const reset = played.find((p) => (p.word & 0xffff) === 0x7bb0);
        if (!reset) fail("no controller 123 played");
        // 123 releases the voices, 120 then cuts them with the short fall; the
        // two may reach the page in different blocks, so silence is due the
        // fall's time after the last 120.
        const cut = played.filter((p) => (p.word & 0xffff) === 0x78b0).pop();
        const s = await renderPlayed(played, on, cut.at - on + 0.5);
        if (!(peak(s, rate, 0, reset.at - on) > 0)) fail("the latched notes made no sound");
        const after = lastSound(s, rate) - (cut.at - on);
        if (after > design.attack_s + quantum) fail(`sound ${after} s after controller 120`);
      } finally {
        await set("Sticky keys", 0);  // the steps below play unlatched
      }
    });

    await step("every control labelled, switches as switches, one-shots as pulse buttons, real values", async () => {
      for (const wheel of ["Mod Wheel", "Pitch Bend"]) {
        if (!(await page.getByText(wheel, { exact: true }).isVisible())) fail(`no visible label "${wheel}"`);
      }
      for (const name of ["Scroll enable", "Sticky keys"]) {
        if (!(await page.getByRole("switch", { name, exact: true }).isVisible())) fail(`"${name}" is no switch`);
      }
      for (const name of ["Reset Full", "Reset Floats", "Retrigger"]) {
        const b = page.getByRole("button", { name, exact: true });
        if ((await b.innerText()) !== "pulse") fail(`"${name}" is no pulse button`);
      }
      const pulses = await page.locator("#controls button").count();
      if (pulses !== 3) fail(`${pulses} pulse buttons, not 3`);
      // The GUI half sets "Black Height" to 66 when it opens (declared 0).
      const bh = page.getByLabel("Black Height", { exact: true });
      if ((await bh.inputValue()) !== "66") fail("Black Height shows " + await bh.inputValue());
      if (!/declared default 0/.test(await page.locator("#controls").innerText())) fail("no declared default shown");
    });

    await step("a hint where nothing would happen: the mode, the octave", async () => {
      await set("Mode", 0);
      await page.waitForFunction(() => /the mouse plays nothing/.test(document.getElementById("hint").textContent));
      await set("Mode", 2);
      await set("Octave", 3);
      await page.locator("h3").click();
      await page.keyboard.press("d");                               // E4: outside notes 36-47
      await page.waitForFunction(() => /fell outside the shown octave/.test(document.getElementById("hint").textContent));
      await set("Octave", 5);
      await page.waitForFunction(() => document.getElementById("hint").textContent === "");
    });

    await set("Mode", 1);         // Display + GUI
    await set("Octave", 5);       // keys 60..71

    await step("a white and a black key: note-on and note-off", async () => {
      let n = await count();
      await page.mouse.click(...at(W / 14, H * 0.9));             // C, low in the panel
      await waitWords(n, 2);
      const c = await since(n);
      if (!/^00..3C90$/.test(c[0]) || c[1] !== "00003C80") fail("C gave " + c.join(" "));
      n = await count();
      await page.mouse.click(...at(1.5 * W / 12, H * 0.2));       // C#, in the black zone
      await waitWords(n, 2);
      const cs = await since(n);
      if (!/^00..3D90$/.test(cs[0]) || cs[1] !== "00003D80") fail("C# gave " + cs.join(" "));
    });

    await step("glide across three keys", async () => {
      await set("Scroll enable", 1);
      const n = await count();
      await page.mouse.move(...at(W / 14, H * 0.9));
      await page.mouse.down();
      await page.mouse.move(...at(3 * W / 14, H * 0.9), { steps: 4 });
      await page.mouse.move(...at(5 * W / 14, H * 0.9), { steps: 4 });
      await page.mouse.up();
      await waitWords(n, 6);
      const g = (await since(n)).map((w) => w.slice(4));  // note and status
      const want = ["3C90", "3C80", "3E90", "3E80", "4090", "4080"];
      if (g.join() !== want.join()) fail("glide gave " + g.join(" "));
      await set("Scroll enable", 0);
    });

    await step("drag up in Mod + Bend moves the wheel and sends controller 1", async () => {
      await set("Mod/PW Mouse Mode", 0);
      const n = await count();
      await page.mouse.move(...at(5 * W / 14, H * 0.9));
      await page.mouse.down();
      await page.mouse.move(...at(5 * W / 14, H * 0.9 - 60), { steps: 6 });
      await page.waitForFunction(() => parseFloat(document.querySelector('[data-wheel="Mod Wheel"] div').style.height) > 30);
      const during = await since(n);
      if (!during.some((w) => /^00..01B0$/.test(w) && w !== "000001B0")) fail("no controller 1: " + during.join(" "));
      await page.mouse.up();
      // The release lets the key go and brings the wheel back to rest.
      await page.waitForFunction((n) => [...document.querySelectorAll("#midi-out li")]
        .some((li) => Number(li.dataset.n) >= n && li.dataset.word === "000001B0"), n);
    });

    await step("MIDI In lights a key and sends nothing back", async () => {
      const n = await count();
      await page.locator("h3").click();                             // away from the controls
      await page.keyboard.down("d");                                // E4, note 64
      await page.waitForFunction(() => document.querySelector('.white[data-key="4"]').classList.contains("on"));
      await page.waitForTimeout(200);
      const after = await since(n);
      if (after.some((w) => /90$/.test(w) || /80$/.test(w))) fail("a note came back: " + after.join(" "));
      await page.screenshot({ path: path.join(outdir, "panel.png") });
      await page.keyboard.up("d");
      await page.waitForFunction(() => !document.querySelector('.white[data-key="4"]').classList.contains("on"));
    });

    await step("a pointer that loses its capture lets go of the key", async () => {
      const n = await count();
      await page.mouse.move(...at(2.5 * W / 7, H * 0.9));
      await page.mouse.down();
      await waitWords(n, 1);
      const captured = () => { const panel = document.getElementById("panel");
                               return [...Array(8).keys()].find((id) => panel.hasPointerCapture(id)); };
      const id = await (await page.waitForFunction(captured)).jsonValue();  // the host's capture, followed
      await page.mouse.move(...at(2.5 * W / 7 + 1, H * 0.9));      // (capture events come with pointer events)
      await page.evaluate((id) => document.getElementById("panel").releasePointerCapture(id), id);  // as the system may
      await page.mouse.move(...at(2.5 * W / 7 + 2, H * 0.9));
      await noteOff(n, "00004080");
      await page.mouse.up();
    });

    await step("a second page closed with a key held: the note ends", async () => {
      const other = await browser.newPage({ viewport: { width: 1100, height: 800 } });
      watch(other);
      await other.goto(url);
      await other.waitForSelector('body[data-ready="1"]');
      const n = await count();
      const b = await other.locator("#panel").boundingBox();
      await other.mouse.move(b.x + 2.5 * W / 7, b.y + H * 0.9);
      await other.mouse.down();
      await page.waitForFunction((n) => [...document.querySelectorAll("#midi-out li")]      // E's note-on
        .some((li) => Number(li.dataset.n) >= n && /^00..4090$/.test(li.dataset.word)), n, { polling: 20 });
      const closed = Date.now();
      await other.close();
      await noteOff(n, "00004080");
      console.log(`  note-off ${Date.now() - closed} ms after the page closed`);
    });

    await step("ten reloads, then a note still arrives", async () => {
      for (let i = 0; i < 10; ++i) {
        await page.reload();
        await page.waitForSelector('body[data-ready="1"]');
      }
      const n = await count();
      await page.mouse.click(...at(W / 14, H * 0.9));
      await waitWords(n, 2);
      const c = await since(n);
      if (!/^00..3C90$/.test(c[0]) || c[1] !== "00003C80") fail("after reloads C gave " + c.join(" "));
    });

    await step("click-to-note-on time, and where it goes", async () => {
      // Each press: when the pointer went down, when its request left and
      // was answered, and when its note-on arrived on the event stream.
      await page.evaluate(() => {
        window.__downs = [];
        window.__requests = [];
        // (capturing on the window, so it runs before the page's own handler sends)
        window.addEventListener("pointerdown", () => window.__downs.push(performance.now()), true);
        const plain = window.fetch;
        window.fetch = (url, options) => {
          const entry = { url: String(url), sent: performance.now() };
          window.__requests.push(entry);
          return plain(url, options).then((r) => { entry.answered = performance.now(); return r; });
        };
      });
      const rows = [];
      for (let i = 0; i < 200; ++i) {
        const n = await count();
        await page.mouse.click(...at(W / 14, H * 0.9));
        await waitWords(n, 2);
        rows.push(await page.evaluate((n) => {
          const arrived = Number(document.querySelector(`#midi-out li[data-n="${n}"]`).dataset.received);
          const down = window.__downs[window.__downs.length - 1];
          const req = window.__requests.filter((r) => r.url.includes("type=down")).pop();
          return { total: arrived - down, queued: req.sent - down, request: req.answered - req.sent,
                   event: arrived - req.sent };
        }, n));
      }
      const median = (k) => { const v = rows.map((r) => r[k]).sort((a, b) => a - b); return v[v.length >> 1]; };
      const p90 = (k) => { const v = rows.map((r) => r[k]).sort((a, b) => a - b); return v[Math.floor(v.length * 0.9)]; };
      console.log("click to note-on: median " + median("total").toFixed(1) + " ms over " + rows.length +
                  " clicks (p90 " + p90("total").toFixed(1) + " ms)");
      console.log("  pointerdown to request sent " + median("queued").toFixed(2) + " ms, request answered after " +
                  median("request").toFixed(2) + " ms, note-on on the stream " + median("event").toFixed(2) +
                  " ms after the request left (medians; the audio block cadence is 5 ms)");
    });

    await step("click to first sound, and what 10 voices cost (figures)", async () => {
      // Each click: from the pointerdown's own time stamp to when the page
      // played its note-on (it arrived on the event stream), and to when
      // that sound reaches the output by the context's own clock mapping
      // (getOutputTimestamp: the device's latency included, as far as the
      // browser knows it; headless Chromium has no device).
      await page.evaluate(() => {
        window.__soundDowns = [];
        window.addEventListener("pointerdown", (e) => window.__soundDowns.push(e.timeStamp), true);
      });
      const rows = [];
      for (let i = 0; i < 20; ++i) {
        const mark = await now();
        await page.mouse.click(...at(W / 14, H * 0.9));
        rows.push(await (await page.waitForFunction((mark) => {
          const p = instrument.played.find((x) => x.perf >= mark && (x.word & 0xf0) === 0x90);
          if (!p) return null;
          const c = instrument.context, ts = c.getOutputTimestamp(), down = window.__soundDowns[window.__soundDowns.length - 1];
          return { played: p.perf - down, heard: ts.performanceTime ? ts.performanceTime + (p.at - ts.contextTime) * 1000 - down : NaN,
                   base: c.baseLatency, output: c.outputLatency };
        }, mark, { polling: 5 })).jsonValue());
      }
      const median = (k) => { const v = rows.map((r) => r[k]).sort((a, b) => a - b); return v[v.length >> 1]; };
      const last = rows[rows.length - 1];
      console.log(`  click to first sound: median ${median("played").toFixed(1)} ms to the note played over 20 clicks, ` +
                  `${median("heard").toFixed(1)} ms to the output by getOutputTimestamp; the context reports ` +
                  `baseLatency ${(last.base * 1000).toFixed(1)} ms, outputLatency ${(last.output * 1000).toFixed(1)} ms`);
      // The graph's cost: 10 voices with vibrato rendered offline, 20 s.
      const cost = await page.evaluate(async () => {
        const words = [{ at: 0, word: 0x4001b0 }];
        for (let i = 0; i < 10; ++i) words.push({ at: 0, word: 0x7f0090 | ((48 + 3 * i) << 8) });
        const t0 = performance.now();
        await PanelVoice.render(instrument.design, words, 0, 20, 48000);
        return performance.now() - t0;
      });
      console.log(`  10 voices (vibrato on): 20 s at 48 kHz rendered offline in ${cost.toFixed(0)} ms, ` +
                  `${(20000 / cost).toFixed(0)}x real time (${(cost / 200).toFixed(2)}% of one core while playing)`);
    });

    await step("the list keeps no more rows than the host keeps, and a new page gets that history", async () => {
      const kept = JSON.parse(await page.evaluate(() => fetch("/api/pins").then((r) => r.text()))).midi_history;
      const shown = (await rows()).length;
      if (!(kept > 0 && shown === kept)) fail(`${shown} rows shown, the host keeps ${kept}`);
      const last = await count();
      await page.reload();
      await page.waitForSelector('body[data-ready="1"]');
      const fresh = await rows();
      if (fresh.length !== kept || fresh[fresh.length - 1].n !== last - 1) {
        fail(`a new page shows ${fresh.length} rows ending at ${fresh.length && fresh[fresh.length - 1].n}`);
      }
    });

    await step("the page runs under its own policy, with no page errors", async () => {
      if (breaches.length) fail(breaches.join("; "));
      if (errors.length) fail(errors.join("; "));
    });

    await step("the only page closed with a key held: the next page's MIDI Out shows the note-off", async () => {
      const n = await count();
      await page.mouse.move(...at(2.5 * W / 7, H * 0.9));
      await page.mouse.down();
      await waitWords(n, 1);
      await page.close();
      const next = await browser.newPage({ viewport: { width: 1100, height: 800 } });
      watch(next);
      await next.goto(url);
      await next.waitForSelector('body[data-ready="1"]');
      await noteOff(n, "00004080", next);
      const capture = await next.evaluate(() => fetch("/api/mouse?type=move&x=0&y=0", { method: "POST" }).then((r) => r.json()));
      if (capture.capture) fail("the host still holds the capture");
      page = next;
    });

    await step("a foreign page that frames the panel gets nothing loaded or played", async () => {
      // Another site on this host, another port: an invisible frame of the
      // panel over a button, as a click-jacking page would lay it out.
      const foreign = http.createServer((req, res) => {
        res.setHeader("Content-Type", "text/html");
        res.end(`<!doctype html><button style="position:absolute;left:0;top:0;width:600px;height:300px">Win</button>
                 <iframe src="${url}" style="position:absolute;left:0;top:0;width:600px;height:300px;opacity:0.01"></iframe>`);
      });
      await new Promise((r) => foreign.listen(0, "127.0.0.1", r));
      const other = await browser.newPage({ viewport: { width: 800, height: 600 } });
      try {
        const before = await count();
        await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
        await other.waitForTimeout(1500);
        const framed = other.frames().find((f) => f !== other.mainFrame());
        const ready = framed ? await framed.evaluate(() => document.body && document.body.dataset.ready).catch(() => null) : null;
        if (ready) fail("the framed panel loaded");
        for (let i = 0; i < 6; ++i) await other.mouse.click(30 + i * 60, 100);
        await page.waitForTimeout(500);
        const played = (await since(before));
        if (played.length) fail("clicks on the framing page played " + played.join(" "));
      } finally {
        await other.close();
        foreign.close();
      }
    });
    await step("no page errors", async () => { if (errors.length) fail(errors.join("; ")); });
  } finally {
    await browser.close();
    server.kill("SIGTERM");
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log("FAIL " + e.message); console.log("0 passed, 1 failed"); process.exit(1); });
