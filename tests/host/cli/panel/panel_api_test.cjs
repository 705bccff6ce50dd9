// `semhost panel` as a server: a strict API (every refusal a 400 with a JSON
// error naming the problem), a port that is taken is an error, a request
// from elsewhere is refused, and Ctrl-C or SIGTERM stops it within a second
// with pages connected. Loopback only.
//
//   node panel_api_test.cjs SEMHOST PLUGIN
"use strict";
const net = require("node:net");
const { startPanel, request, openStream, exited } = require("./panel_support.cjs");

const [semhost, plugin] = process.argv.slice(2);
let passed = 0, failed = 0;
async function step(name, fn) {
  try { await fn(); ++passed; console.log("ok   " + name); }
  catch (e) { ++failed; console.log("FAIL " + name + ": " + e.message); }
}
const check = (ok, what) => { if (!ok) throw new Error(what); };

// Sends raw bytes and resolves with the first line of the answer ("" if none in 3 s).
function raw(port, text) {
  return new Promise((resolve) => {
    const sock = net.connect(port, "127.0.0.1", () => sock.write(text));
    let got = "";
    sock.on("data", (d) => { got += d; if (got.includes("\r\n")) { sock.destroy(); resolve(got.split("\r\n")[0]); } });
    sock.on("error", () => resolve(got));
    setTimeout(() => { sock.destroy(); resolve(got.split("\r\n")[0]); }, 3000);
  });
}

async function main() {
  const panel = await startPanel(semhost, plugin);
  const { port } = panel;
  try {
    await step("refusals are 400 with a JSON error naming the problem", async () => {
      const cases = [
        ["/api/pin?index=9&value=hello", "is an output"],                  // the "Octave" text output
        ["/api/pin?index=4294967306&value=1", "is not a pin index"],     // would wrap onto pin 10
        ["/api/pin?index=33&value=1", "no pin 33"],
        ["/api/pin?index=-1&value=1", "is not a pin index"],
        ["/api/pin?value=1", "index is missing"],
        ["/api/pin?index=10&value=99", "not one of the pin's choices"],  // Mode
        ["/api/pin?index=10&value=-1215752191", "not one of the pin's choices"],
        ["/api/pin?index=2&value=129", "outside the pin's range -128..128"],  // Transpose
        ["/api/pin?index=19&value=nan", "not a finite number"],          // Mod Wheel
        ["/api/pin?index=11&value=2", "not on/off or 0/1"],              // Scroll enable
        ["/api/mouse?type=down", "x is missing"],
        ["/api/mouse?type=down&x=nan&y=3", "is not a finite coordinate"],
        ["/api/mouse?type=down&x=1&y=inf", "is not a finite coordinate"],
        ["/api/mouse?type=down&x=1e300&y=3", "outside the panel's coordinates"],
        ["/api/mouse?type=down&x=1e20&y=3", "outside the panel's coordinates"],
        ["/api/mouse?type=down&x=1&y=3&flags=abc", "flags 'abc' is not a whole number"],
        ["/api/mouse?type=down&x=1&y=3&flags=12abc", "flags '12abc' is not a whole number"],
        ["/api/mouse?type=down&x=1&y=3&flags=-4", "flags '-4' is outside 0.."],
        ["/api/pin?index=2&value=5%00abc", "value '5\\0abc' for pin 'Transpose': not an integer"],
        ["/api/pin?index=7&value=50%00xyz", "value '50\\0xyz' for pin 'Velocity': not an integer"],
        ["/api/pin?index=19&value=0.5%00", "not a finite number"],
        ["/api/mouse?type=hover&x=1&y=1", "is not down, move or up"],
        ["/api/midi?word=0x10", "is not a MIDI message word"],
      ];
      for (const [path, want] of cases) {
        const r = await request(port, "POST", path, { body: "" });
        const error = JSON.parse(r.body).error || "";
        check(r.status === 400 && error.includes(want), `${path}: ${r.status} ${r.body}`);
      }
      const pins = JSON.parse((await request(port, "GET", "/api/pins")).body).pins;
      check(pins[9].direction === "out", "pin 9 is not the output the table means");
    });

    await step("a choice is picked by its label, and a label that is another value says so", async () => {
      const r = await request(port, "POST", "/api/pin?index=3&value=1", { body: "" });  // Channel
      const note = JSON.parse(r.body).note || "";
      check(r.status === 200 && note.includes("taken as the choice labelled '1' (value 0)"), `${r.status} ${r.body}`);
      const last = await request(port, "POST", "/api/pin?index=3&value=16", { body: "" });
      check(last.status === 200 && !JSON.parse(last.body).note, `${last.status} ${last.body}`);
    });

    await step("well-formed requests are accepted", async () => {
      for (const path of ["/api/pin?index=10&value=1", "/api/pin?index=2&value=-128", "/api/pin?index=11&value=on",
                          "/api/mouse?type=down&x=5&y=140", "/api/mouse?type=up&x=5&y=140",
                          "/api/midi?word=0x00403C90"]) {
        const r = await request(port, "POST", path, { body: "" });
        check(r.status === 200, `${path}: ${r.status} ${r.body}`);
      }
    });

    await step("a body length that is not a number gets an answer, not a hang", async () => {
      const line = await raw(port, `POST /api/midi?word=0x90 HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: -5\r\n\r\n`);
      check(line.startsWith("HTTP/1.1 400"), `answered "${line}"`);
    });

    await step("other hosts and origins are refused", async () => {
      for (const headers of [{ Host: "evil.example" }, { Host: `127.0.0.1:${port + 1}` },
                             { Origin: "http://evil.example" }, { Origin: `http://127.0.0.1:${port}.evil.example` }]) {
        const r = await request(port, "POST", "/api/pin?index=10&value=1", { headers, body: "" });
        check(r.status === 403 && JSON.parse(r.body).error, `${JSON.stringify(headers)}: ${r.status}`);
      }
      const own = await request(port, "GET", "/", { headers: { Host: `localhost:${port}` } });
      check(own.status === 200, `localhost:${port} gave ${own.status}`);
    });

    await step("a port another panel holds is an error", async () => {
      const second = startPanel(semhost, plugin, ["--port", String(port)]);
      const err = await second.then(() => null, (e) => e);
      check(err && /cannot listen on 127\.0\.0\.1:\d+/.test(err.message), "a second panel started on the same port");
      check((await request(port, "GET", "/api/pins")).status === 200, "the first panel no longer answers");
    });
  } finally {
    panel.proc.kill("SIGKILL");
  }

  for (const signal of ["SIGINT", "SIGTERM"]) {
    await step(`${signal} stops it within a second with pages connected`, async () => {
      const p = await startPanel(semhost, plugin);
      const streams = [openStream(p.port), openStream(p.port), openStream(p.port)];
      await Promise.all(streams.map((s) => s.first));
      const agent = new (require("node:http").Agent)({ keepAlive: true });
      await request(p.port, "GET", "/", { agent });                // an idle keep-alive connection too
      const start = Date.now();
      p.proc.kill(signal);
      await Promise.race([exited(p.proc), new Promise((r) => setTimeout(r, 5000))]);
      const ms = Date.now() - start;
      streams.forEach((s) => s.close());
      agent.destroy();
      if (p.proc.exitCode === null) p.proc.kill("SIGKILL");
      check(ms < 1000, `took ${ms} ms`);
      check(p.proc.exitCode === 0, `exit status ${p.proc.exitCode}`);
      console.log(`     stopped in ${ms} ms`);
    });
  }

  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log("FAIL " + e.message); console.log("0 passed, 1 failed"); process.exit(1); });
