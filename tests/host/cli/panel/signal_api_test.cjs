// `semhost panel` on a module without a GUI half, as a server: the pin list
// and source kinds the page builds itself from, every refusal a 400 with a
// JSON error naming the problem, a source and a parameter changed as the
// page changes them (the output the module computes from them), the sample
// rate the page asks for, and a module with nothing to show refused clearly.
// Loopback only.
//
//   node signal_api_test.cjs SEMHOST PLUGIN NOTHING_TO_SHOW_PLUGIN
"use strict";
const { spawnSync } = require("node:child_process");
const http = require("node:http");
const { startPanel, request, exited } = require("./panel_support.cjs");

const [semhost, plugin, bare] = process.argv.slice(2);
let passed = 0, failed = 0;
async function step(name, fn) {
  try { await fn(); ++passed; console.log("ok   " + name); }
  catch (e) { ++failed; console.log("FAIL " + name + ": " + e.message); }
}
const check = (ok, what) => { if (!ok) throw new Error(what); };

// Follows /events; `until(pred)` resolves with the first state it holds for
// (the blocks of every state so far are kept in `blocks`).
function follow(port) {
  const f = { blocks: [], last: null, waiters: [] };
  f.req = http.get({ host: "127.0.0.1", port, path: "/events", agent: false, headers: { Host: `127.0.0.1:${port}` } }, (res) => {
    let buf = "";
    res.setEncoding("utf8");
    res.on("data", (chunk) => {
      buf += chunk;
      for (let at; (at = buf.indexOf("\n\n")) >= 0; buf = buf.slice(at + 2)) {
        const m = /^data: (.*)$/m.exec(buf.slice(0, at));
        if (!m) continue;
        f.last = JSON.parse(m[1]);
        f.blocks.push(...f.last.blocks);
        f.waiters = f.waiters.filter((w) => !w(f.last));
      }
    });
  });
  f.req.on("error", () => {});
  f.until = (pred, what, ms = 5000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no state where " + what)), ms);
    const w = (s) => { if (!pred(s)) return false; clearTimeout(timer); resolve(s); return true; };
    if (!(f.last && w(f.last))) f.waiters.push(w);
  });
  return f;
}

async function main() {
  const panel = await startPanel(semhost, plugin);
  const { port } = panel;
  const post = (path) => request(port, "POST", path);
  const events = follow(port);
  const lastOf = (s, pin) => { const b = s.blocks[s.blocks.length - 1]; return b ? b.v[pin][2] : NaN; };

  await step("the pin list says what the page builds: inputs, traces, the host's scale, the source kinds", async () => {
    const r = await request(port, "GET", "/api/pins");
    const info = JSON.parse(r.body);
    check(info.view === "signal" && info.module === "Corvane", "view " + info.view + " of " + info.module);
    check(JSON.stringify(info.inputs) === "[0]" && JSON.stringify(info.traced) === "[0,1]", "inputs/traced " + r.body);
    check(info.scale === 10, "scale " + info.scale);
    check(info.kinds.map((k) => k.name).join() === "steady,slider,sweep,lfo,keys", "kinds " + info.kinds.map((k) => k.name));
    check(info.pins[2].name === "Voltage for A4 (440hz)" && info.pins[2].default === "5.0", "pin 2 " + JSON.stringify(info.pins[2]));
  });

  await step("every refusal is a 400 whose error names the problem", async () => {
    const cases = [
      ["/api/source?kind=steady", /pin is missing/],
      ["/api/source?pin=0", /kind is missing/],
      ["/api/source?pin=x&kind=steady", /pin 'x' is not a whole number/],
      ["/api/source?pin=1&kind=steady", /pin 1 is no sample input/],
      ["/api/source?pin=0&kind=noise", /source 'noise' is not steady, slider, sweep, lfo or keys/],
      ["/api/source?pin=0&kind=steady&volts=abc", /volts 'abc' is not a number/],
      ["/api/source?pin=0&kind=steady&volts=1e400", /volts '1e400' is outside -1000\.\.1000/],
      ["/api/source?pin=0&kind=slider&volts=20", /within its range/],
      ["/api/source?pin=0&kind=lfo&wave=saw", /wave 'saw'/],
      ["/api/note?note=128", /note '128' is outside 0\.\.127/],
      ["/api/note", /note is missing/],
      ["/api/pin?index=0&value=1", /'Volts' is a sample input: give it a source/],
      ["/api/pin?index=1&value=1", /'Hertz' is an output/],
      ["/api/pin?index=2&value=abc", /'abc'/],
      ["/api/pin?index=99&value=1", /no pin 99/],
      ["/api/rate?hz=100", /hz '100' is outside 3000\.\.768000/],
      ["/api/rate?hz=48k", /hz '48k' is not a number/],
    ];
    for (const [path, error] of cases) {
      const r = await post(path);
      check(r.status === 400, `${path}: ${r.status} ${r.body}`);
      check(error.test(JSON.parse(r.body).error), `${path}: ${r.body}`);
    }
    const get = await post("/api/mouse?type=down&x=1&y=1");
    check(get.status === 404, "the keyboard's routes are not this page's: " + get.status);
  });

  await step("a steady 5.5 V with A4 at 5 V: the output is 440 x 2^0.5 Hz, and the module settles and sleeps", async () => {
    check((await post("/api/source?pin=0&kind=lfo&hz=3")).status === 200, "lfo");
    await events.until((s) => s.activity === "streaming", "it streams");
    check((await post("/api/source?pin=0&kind=steady&volts=5.5")).status === 200, "steady");
    const s = await events.until((s) => s.activity === "asleep" && lastOf(s, 1) > 62.2, "it sleeps at 5.5 V");
    check(Math.abs(lastOf(s, 1) * 10 - 440 * Math.SQRT2) < 1e-3, "output " + lastOf(s, 1));
    check(s.sources[0].kind === "steady" && s.sources[0].volts === 5.5, "sources " + JSON.stringify(s.sources));
    const order = events.blocks.map((b) => b.a).filter((a, i, all) => i === 0 || a !== all[i - 1]);
    check(/streaming,settling,asleep$/.test(order.join()), "activities " + order.join());
  });

  await step("the parameter and the keyboard: A4 at 0 V, the note A4 sounds 440 x 2^5 Hz", async () => {
    check((await post("/api/pin?index=2&value=0")).status === 200, "pin");
    check((await post("/api/source?pin=0&kind=keys&a4_volts=5")).status === 200, "keys");
    const r = await post("/api/note?note=69");
    check(JSON.parse(r.body).inputs === 1, "inputs following the keyboard: " + r.body);
    const s = await events.until((s) => Math.abs(lastOf(s, 1) - 1408) < 1e-3, "the output is 1408");
    check(s.values[2] === 0 && s.sources[0].note === 69, "values " + JSON.stringify(s.values));
  });

  await step("the page's sample rate starts the module again at it, keeping its sources and settings", async () => {
    const before = events.last.run;
    check((await post("/api/rate?hz=22050")).status === 200, "rate");
    const s = await events.until((s) => s.run === before + 1 && s.blocks.length > 0, "a new run");
    check(s.rate === 22050 && s.values[2] === 0 && s.sources[0].kind === "keys", JSON.stringify(s).slice(0, 300));
    check(s.blocks[0].c < 22050, "its clock starts again: " + s.blocks[0].c);
  });

  await step("SIGTERM stops it within a second", async () => {
    const t0 = Date.now();
    panel.proc.kill("SIGTERM");
    await exited(panel.proc);
    check(Date.now() - t0 < 1000, `${Date.now() - t0} ms`);
    check(panel.proc.exitCode === 0, "exit " + panel.proc.exitCode);
  });

  await step("a module with neither a GUI half nor sample pins is refused, saying so", async () => {
    const r = spawnSync(semhost, ["panel", bare], { encoding: "utf8", timeout: 20000 });
    check(r.status === 1, "exit " + r.status);
    check(/has no GUI half to play and no sample input or output to show/.test(r.stderr), r.stderr);
  });
  events.req.destroy();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
main().catch((e) => { console.log("FAIL " + e.stack); process.exit(1); });
