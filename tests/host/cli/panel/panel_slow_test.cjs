// Slow clients on `semhost panel`: 100 connections that each send their
// request head a byte per second must not keep a page from loading (its
// page, pin list and first event within a second), and each is answered
// 408 or given way to once its deadline passes. Prints the page-load time.
// Loopback only; stops by itself (60 s at most).
//
//   node panel_slow_test.cjs SEMHOST PLUGIN
"use strict";
const net = require("node:net");
const { startPanel, request, openStream } = require("./panel_support.cjs");

const [semhost, plugin] = process.argv.slice(2);
const SLOW = 100;

async function main() {
  const deadline = setTimeout(() => { console.log("FAIL the slow-client test ran past 60 s"); process.exit(1); }, 60000);
  const panel = await startPanel(semhost, plugin);
  const { port } = panel;
  let failed = 0;
  const check = (ok, what) => { if (!ok) { ++failed; console.log("FAIL " + what); } };
  const slow = [];
  try {
    const head = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: ${"a".repeat(100)}\r\n\r\n`;
    for (let i = 0; i < SLOW; ++i) {
      const s = { got: "", closedAt: 0, sock: net.connect(port, "127.0.0.1") };
      s.sock.on("data", (d) => { s.got += d; });
      s.sock.on("close", () => { s.closedAt = Date.now(); });
      s.sock.on("error", () => {});
      let at = 0;
      s.timer = setInterval(() => { if (!s.sock.destroyed) s.sock.write(head[at++ % head.length]); }, 1000);
      slow.push(s);
    }
    await new Promise((r) => setTimeout(r, 2500));  // all of them connected and trickling

    const start = process.hrtime.bigint();
    const page = await request(port, "GET", "/");
    const pins = await request(port, "GET", "/api/pins");
    const stream = openStream(port);
    await stream.first;
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    stream.close();
    console.log(`page, pin list and first event with ${SLOW} slow connections open: ${ms.toFixed(1)} ms`);
    check(page.status === 200 && pins.status === 200, `page ${page.status}, pins ${pins.status}`);
    check(ms < 1000, `the page took ${ms.toFixed(0)} ms to load`);

    // Past their deadline every slow connection is closed, answered 408 with
    // a JSON error or given way to a newer connection of its client.
    await new Promise((r) => setTimeout(r, 8000));
    const answered = slow.filter((s) => / 408 /.test(s.got.split("\r\n")[0]) && /"error"/.test(s.got)).length;
    const open = slow.filter((s) => !s.closedAt).length;
    console.log(`after the deadline: ${answered} answered 408, ${SLOW - answered - open} given way, ${open} open`);
    check(open === 0, `${open} slow connections still open`);
    check(answered > 0, "no slow connection was answered 408");
  } finally {
    slow.forEach((s) => { clearInterval(s.timer); s.sock.destroy(); });
    panel.proc.kill("SIGTERM");
    clearTimeout(deadline);
  }
  console.log(failed ? "FAIL" : "ok");
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log("FAIL " + e.message); process.exit(1); });
