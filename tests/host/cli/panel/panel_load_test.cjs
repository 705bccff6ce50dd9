// A bounded load on `semhost panel` over loopback: page loads with reloads
// that open and drop event streams, concurrent streams, and API requests
// from several clients. Prints p50 and p99 latency per request kind, the
// errors (there must be none) and the server's memory before and after;
// stops by itself (60 s at most).
//
//   node panel_load_test.cjs SEMHOST PLUGIN
"use strict";
const http = require("node:http");
const { startPanel, request, openStream, rssKiB, percentile } = require("./panel_support.cjs");

const [semhost, plugin] = process.argv.slice(2);
const PAGE_LOADS = 50, STREAMS = 20, CLIENTS = 8, API_REQUESTS = 2000;

async function main() {
  const deadline = setTimeout(() => { console.log("FAIL the load test ran past 60 s"); process.exit(1); }, 60000);
  const panel = await startPanel(semhost, plugin);
  const { port } = panel;
  const times = { page: [], pins: [], "first event": [], pin: [], mouse: [], midi: [] };
  let errors = 0;
  const note = (kind, r) => { times[kind].push(r.ms); if (r.status !== 200) { ++errors; console.log(`error: ${kind} ${r.status} ${r.body}`); } };
  const rssBefore = rssKiB(panel.proc.pid);

  try {
    // Page loads, each dropping the previous page's stream as a reload does.
    let previous = null;
    for (let i = 0; i < PAGE_LOADS; ++i) {
      note("page", await request(port, "GET", "/"));
      note("pins", await request(port, "GET", "/api/pins"));
      const stream = openStream(port);
      times["first event"].push(await stream.first);
      if (previous) previous.close();
      previous = stream;
    }
    previous.close();

    // Concurrent streams, open while the API load runs; each must see it.
    const streams = Array.from({ length: STREAMS }, () => openStream(port));
    await Promise.all(streams.map((s) => s.first));
    const seenBefore = streams.map((s) => s.events);

    const kinds = [
      () => ["pin", `/api/pin?index=7&value=${1 + Math.floor(Math.random() * 127)}`],  // Velocity
      () => ["mouse", "/api/mouse?type=down&x=5&y=140"],
      () => ["mouse", "/api/mouse?type=up&x=5&y=140"],
      () => ["midi", "/api/midi?word=0x00403C90"],
      () => ["midi", "/api/midi?word=0x00003C80"],
    ];
    await Promise.all(Array.from({ length: CLIENTS }, async (_, c) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      for (let i = 0; i < API_REQUESTS / CLIENTS; ++i) {
        const [kind, path] = kinds[(c + i) % kinds.length]();
        try {
          note(kind, await request(port, "POST", path, { agent, body: "" }));
        } catch (e) {
          ++errors;
          console.log(`error: ${kind} ${e.message}`);
        }
      }
      agent.destroy();
    }));
    await new Promise((r) => setTimeout(r, 100));
    const starved = streams.filter((s, i) => s.ended || s.events <= seenBefore[i]).length;
    if (starved) { errors += starved; console.log(`error: ${starved} streams saw nothing of the load`); }
    streams.forEach((s) => s.close());
    await new Promise((r) => setTimeout(r, 1500));  // a heartbeat: the server notices they went
  } finally {
    const rssAfter = rssKiB(panel.proc.pid);
    panel.proc.kill("SIGTERM");
    clearTimeout(deadline);
    console.log("kind          requests   p50 ms   p99 ms");
    for (const [kind, list] of Object.entries(times)) {
      const s = [...list].sort((a, b) => a - b);
      console.log(`${kind.padEnd(13)} ${String(s.length).padStart(8)} ${percentile(s, 0.5).toFixed(2).padStart(8)} ` +
                  `${percentile(s, 0.99).toFixed(2).padStart(8)}`);
    }
    console.log(`errors ${errors}; server memory ${rssBefore} KiB before, ${rssAfter} KiB after`);
  }
  process.exit(errors ? 1 : 0);
}

main().catch((e) => { console.log("FAIL " + e.message); process.exit(1); });
