// `semhost panel` as a server: a strict API (every refusal a 400 with a JSON
// error naming the problem), a port that is taken is an error with its
// reason, a request from elsewhere is refused, nothing may frame the page,
// oversized requests are refused without keeping their memory, and Ctrl-C or
// SIGTERM stops it within a second with pages and trickling clients
// connected. Loopback only.
//
//   node panel_api_test.cjs SEMHOST PLUGIN
"use strict";
const fs = require("node:fs");
const net = require("node:net");
const { spawnSync } = require("node:child_process");
const { startPanel, request, openStream, rssKiB, exited } = require("./panel_support.cjs");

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

// Sends raw bytes and resolves with the answer's status and body (once the server closes or 10 s pass).
function rawAnswer(port, text) {
  return new Promise((resolve) => {
    const sock = net.connect(port, "127.0.0.1", () => sock.end(text));
    let got = "";
    const done = () => {
      sock.destroy();
      const status = Number((/^HTTP\/1\.1 (\d+)/.exec(got) || [])[1]);
      const body = got.split("\r\n\r\n").slice(1).join("\r\n\r\n");
      resolve({ status, body: /chunked/i.test(got.split("\r\n\r\n")[0]) ? body.split("\r\n")[1] : body });
    };
    sock.on("data", (d) => { got += d; });
    sock.on("close", done);
    sock.on("error", () => {});
    setTimeout(done, 10000);
  });
}

// Sends `text` a byte every `ms` milliseconds; returns the socket.
function trickle(port, text, ms) {
  const sock = net.connect(port, "127.0.0.1");
  let at = 0;
  const timer = setInterval(() => { if (at < text.length && !sock.destroyed) sock.write(text[at++]); }, ms);
  sock.on("close", () => clearInterval(timer));
  sock.on("error", () => {});
  return sock;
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

    await step("a POST without Content-Length has an empty body (as curl -X POST sends it)", async () => {
      const line = await raw(port, `POST /api/midi?word=0x00403C90 HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
      check(line.startsWith("HTTP/1.1 200"), `answered "${line}"`);
    });

    await step("oversized requests are refused with a JSON error, and their memory is not kept", async () => {
      const head = `POST /api/midi?word=0x00403C90 HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`;
      const chunked = (bytes) => head + "Transfer-Encoding: chunked\r\n\r\n" +
        `${(bytes).toString(16)}\r\n${"x".repeat(bytes)}\r\n0\r\n\r\n`;
      const cases = [
        ["a chunked body of 8 MiB", chunked(8 << 20), 413, "over 64 KiB"],
        ["100,000 header lines", head + "X-A: 1\r\n".repeat(100000) + "\r\n", 431, "over 100 header lines"],
        ["40 header lines of 1,000 bytes", head + `X-A: ${"a".repeat(994)}\r\n`.repeat(40) + "\r\n", 431, "over 32 KiB"],
        ["a chunked body of 1 KiB", chunked(1024), 200, ""],
      ];
      const before = rssKiB(panel.proc.pid);
      for (const [what, text, status, error] of cases) {
        const answer = await rawAnswer(port, text);
        check(answer.status === status, `${what}: answered ${answer.status} ${answer.body}`);
        if (error) check((JSON.parse(answer.body).error || "").includes(error), `${what}: ${answer.body}`);
      }
      const grown = rssKiB(panel.proc.pid) - before;
      check(grown < 4096, `the server kept ${grown} KiB`);
    });

    await step("nothing frames the panel; the page runs only its own script", async () => {
      const page = await request(port, "GET", "/");
      const pins = await request(port, "GET", "/api/pins");
      const script = await request(port, "GET", "/voice.js"), voice = await request(port, "GET", "/api/voice");
      check(/^text\/javascript/.test(script.headers["content-type"]) && /class Instrument/.test(script.body),
            `/voice.js: ${script.headers["content-type"]}`);
      check(JSON.parse(voice.body).harmonics.length > 0, `/api/voice: ${voice.body}`);
      for (const r of [page, pins, script, voice]) {
        check(r.headers["x-frame-options"] === "DENY", `X-Frame-Options ${r.headers["x-frame-options"]}`);
        check(/frame-ancestors 'none'/.test(r.headers["content-security-policy"]), `CSP ${r.headers["content-security-policy"]}`);
      }
      const csp = page.headers["content-security-policy"];
      const nonce = /script-src 'nonce-([0-9a-f]{32})'/.exec(csp);
      check(nonce && /default-src 'none'/.test(csp), `page CSP ${csp}`);
      check(page.body.includes(`<script nonce="${nonce[1]}">`), "the page's script does not carry the policy's nonce");
      check(page.body.includes(`<script nonce="${nonce[1]}" src="/voice.js">`), "the instrument's script does not carry it");
      const again = (await request(port, "GET", "/")).headers["content-security-policy"];
      check(!again.includes(nonce[1]), "the nonce did not change between two loads");
    });

    await step("requests another site's page made are refused, with or without an Origin", async () => {
      const cases = [
        ["POST", "/api/pin?index=10&value=1", { "Sec-Fetch-Site": "cross-site" }, 403],
        ["POST", "/api/midi?word=0x00403C90", { "Sec-Fetch-Site": "same-site" }, 403],  // a page on another port
        ["GET", "/events", { "Sec-Fetch-Site": "cross-site" }, 403],
        ["GET", "/api/pins", { "Sec-Fetch-Site": "same-site" }, 403],
        ["GET", "/api/voice", { "Sec-Fetch-Site": "cross-site" }, 403],
        ["POST", "/api/pin?index=10&value=1", { "Sec-Fetch-Site": "same-origin" }, 200],
        ["GET", "/", { "Sec-Fetch-Site": "cross-site" }, 200],                       // a link to the panel
        ["GET", "/", { "Sec-Fetch-Site": "none" }, 200],                             // an address typed in
      ];
      for (const [method, path, headers, status] of cases) {
        const r = await request(port, method, path, { headers, body: "" });
        check(r.status === status, `${method} ${path} ${JSON.stringify(headers)}: ${r.status} ${r.body}`);
        if (status === 403) check(JSON.parse(r.body).error, `no JSON error: ${r.body}`);
      }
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
      check(err && /cannot listen on 127\.0\.0\.1:\d+: Address already in use/.test(err.message),
            `a second panel on the same port: ${err && err.message}`);
      check((await request(port, "GET", "/api/pins")).status === 200, "the first panel no longer answers");
    });

    await step("a port the user may not have says so (port 80 as an unprivileged user)", async () => {
      const start = Number(fs.readFileSync("/proc/sys/net/ipv4/ip_unprivileged_port_start", "utf8"));
      const root = process.getuid() === 0;
      if (start <= 80 || (root && !fs.existsSync("/usr/bin/setpriv"))) return console.log("     (skipped: port 80 is open to anyone here)");
      const [cmd, ...args] = [...(root ? ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] : []),
                              semhost, "panel", plugin, "--port", "80"];
      const r = spawnSync(cmd, args, { encoding: "utf8", timeout: 15000 });
      check(r.status === 1 && /cannot listen on 127\.0\.0\.1:80: Permission denied/.test(r.stderr),
            `exit ${r.status}: ${r.stderr.trim()}`);
    });
  } finally {
    panel.proc.kill("SIGKILL");
  }

  for (const signal of ["SIGINT", "SIGTERM"]) {
    await step(`${signal} stops it within a second with pages and trickling clients connected`, async () => {
      const p = await startPanel(semhost, plugin);
      const streams = [openStream(p.port), openStream(p.port), openStream(p.port)];
      await Promise.all(streams.map((s) => s.first));
      const agent = new (require("node:http").Agent)({ keepAlive: true });
      await request(p.port, "GET", "/", { agent });                // an idle keep-alive connection too
      // A head and a body that trickle in, a byte every 100 ms.
      const tricklers = [`GET / HTTP/1.1\r\nHost: 127.0.0.1:${p.port}\r\nX-Slow: ${"a".repeat(1000)}`,
                         `POST /api/midi?word=0x00403C90 HTTP/1.1\r\nHost: 127.0.0.1:${p.port}\r\n` +
                         `Content-Length: 1000\r\n\r\n${"a".repeat(1000)}`].map((text) => trickle(p.port, text, 100));
      await new Promise((r) => setTimeout(r, 1500));
      const start = Date.now();
      p.proc.kill(signal);
      await Promise.race([exited(p.proc), new Promise((r) => setTimeout(r, 5000))]);
      const ms = Date.now() - start;
      streams.forEach((s) => s.close());
      tricklers.forEach((t) => t.destroy());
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
