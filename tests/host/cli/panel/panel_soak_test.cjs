// A soak of `semhost panel` (Mode 2, MIDI through): clients send MIDI, mouse
// and pin requests, a page reloads every half second (page, pin list, a new
// event stream, the old one dropped) and 5 streams stay open. Memory must
// stay flat: resident memory at the end within a bound of what it was after
// the warm-up; a new page's first event stays small (the state and a bounded
// history); the pin list answers meanwhile. Prints the figures.
// Loopback only; stops by itself (SOAK_SECONDS, 75 by default, plus start-up).
//
//   node panel_soak_test.cjs SEMHOST PLUGIN
"use strict";
const http = require("node:http");
const { startPanel, request, openStream, rssKiB, percentile } = require("./panel_support.cjs");

const [semhost, plugin] = process.argv.slice(2);
const SECONDS = Number(process.env.SOAK_SECONDS || 75), WARM_UP = 15;
const GROWTH_KIB = 8192;          // what allocators may still settle into after the warm-up
const FIRST_EVENT_BYTES = 65536;  // 256 kept messages and the pin values fit well inside

async function main() {
  const limit = setTimeout(() => { console.log("FAIL the soak ran past its time"); process.exit(1); },
                           (SECONDS + 30) * 1000);
  const panel = await startPanel(semhost, plugin);
  const { port } = panel;
  let errors = 0, requests = 0, largestFirst = 0, running = true;
  const pinsMs = [];
  const note = (r, what) => { ++requests; if (r.status !== 200) { ++errors; console.log(`error: ${what} ${r.status} ${r.body}`); } };
  await request(port, "POST", "/api/pin?index=10&value=2", { body: "" });  // Mode 2: MIDI In goes through to MIDI Out

  const clients = Array.from({ length: 3 }, async (_, c) => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const paths = ["/api/midi?word=0x00403C90", "/api/midi?word=0x00003C80", "/api/mouse?type=down&x=5&y=40",
                   "/api/mouse?type=up&x=5&y=40", `/api/pin?index=7&value=${10 + c}`];
    for (let i = 0; running; ++i) {
      const path = paths[i % paths.length];
      try { note(await request(port, "POST", path, { agent, body: "" }), path); }
      catch (e) { ++errors; console.log(`error: ${path} ${e.message}`); }
      if (i % 20 === 0) await new Promise((r) => setTimeout(r, 5));
    }
    agent.destroy();
  });

  const streams = Array.from({ length: 5 }, () => openStream(port));
  const reloads = (async () => {
    let previous = null;
    while (running) {
      note(await request(port, "GET", "/"), "/");
      const pins = await request(port, "GET", "/api/pins");
      note(pins, "/api/pins");
      pinsMs.push(pins.ms);
      const stream = openStream(port);
      const first = await firstEventBytes(port);
      largestFirst = Math.max(largestFirst, first);
      if (previous) previous.close();
      previous = stream;
      await new Promise((r) => setTimeout(r, 500));
    }
    if (previous) previous.close();
  })();

  const sample = (label) => { const kib = rssKiB(panel.proc.pid); console.log(`${label}: ${kib} KiB`); return kib; };
  const start = sample("resident memory at the start");
  await new Promise((r) => setTimeout(r, WARM_UP * 1000));
  const warm = sample(`after the ${WARM_UP} s warm-up`);
  await new Promise((r) => setTimeout(r, (SECONDS - WARM_UP) * 1000));
  const end = sample(`after ${SECONDS} s`);
  running = false;
  await Promise.all([...clients, reloads]);
  streams.forEach((s) => s.close());
  panel.proc.kill("SIGTERM");
  clearTimeout(limit);

  const sorted = [...pinsMs].sort((a, b) => a - b);
  console.log(`${requests} requests, ${errors} errors; a new page's first event at most ${largestFirst} bytes; ` +
              `/api/pins p50 ${percentile(sorted, 0.5).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms; ` +
              `memory ${start} -> ${warm} -> ${end} KiB`);
  let failed = errors > 0;
  if (end - warm > GROWTH_KIB) { failed = true; console.log(`FAIL memory grew ${end - warm} KiB after the warm-up`); }
  if (largestFirst > FIRST_EVENT_BYTES) { failed = true; console.log(`FAIL a first event of ${largestFirst} bytes`); }
  console.log(failed ? "FAIL" : "ok");
  process.exit(failed ? 1 : 0);
}

// The size of a new stream's first event.
function firstEventBytes(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: "127.0.0.1", port, path: "/events", agent: false,
                           headers: { Host: `127.0.0.1:${port}` } }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (c) => {
        data += c;
        const end = data.indexOf("\n\n", data.indexOf("data: "));
        if (data.includes("data: ") && end >= 0) { req.destroy(); resolve(end - data.indexOf("data: ")); }
      });
    });
    req.on("error", (e) => { if (e.code !== "ECONNRESET") reject(e); });
    req.setTimeout(30000, () => req.destroy(new Error("no first event in 30 s")));
  });
}

main().catch((e) => { console.log("FAIL " + e.message); process.exit(1); });
