// What the panel's command-line tests share: starting `semhost panel`,
// requests on loopback with their latency, and event streams.
"use strict";
const { spawn } = require("node:child_process");
const http = require("node:http");
const fs = require("node:fs");

// Starts a panel and resolves { proc, port, url } once it prints its address.
function startPanel(semhost, plugin, args = []) {
  const proc = spawn(semhost, ["panel", plugin, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      const m = /panel: http:\/\/127\.0\.0\.1:(\d+)\//.exec(d.toString());
      if (m) resolve({ proc, port: Number(m[1]), url: `http://127.0.0.1:${m[1]}/`, stderr: () => stderr });
    });
    proc.on("exit", (code) => reject(new Error(`semhost panel exited (${code}): ${stderr.trim()}`)));
    setTimeout(() => reject(new Error("semhost panel did not start")), 15000);
  });
}

// One request; resolves { status, body, ms }.
function request(port, method, path, { agent, headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const req = http.request({ host: "127.0.0.1", port, method, path, agent,
                               headers: { Host: `127.0.0.1:${port}`, ...headers } }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (c) => { data += c; });
      res.on("end", () => resolve({ status: res.statusCode, body: data, headers: res.headers,
                                    ms: Number(process.hrtime.bigint() - start) / 1e6 }));
    });
    req.on("error", reject);
    req.setTimeout(10000, () => req.destroy(new Error(`${method} ${path} timed out`)));
    req.end(body);
  });
}

// Opens /events; `first` resolves at the first data event; `events` counts
// them; close() drops the connection as a reloaded page does.
function openStream(port) {
  const s = { events: 0, ended: false };
  s.first = new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    s.req = http.get({ host: "127.0.0.1", port, path: "/events", agent: false,
                       headers: { Host: `127.0.0.1:${port}` } }, (res) => {
      if (res.statusCode !== 200) return reject(new Error(`/events answered ${res.statusCode}`));
      res.setEncoding("utf8");
      res.on("data", (chunk) => {
        const n = (chunk.match(/^data: /gm) || []).length;
        if (n && !s.events) resolve(Number(process.hrtime.bigint() - start) / 1e6);
        s.events += n;
      });
      res.on("end", () => { s.ended = true; });
      res.on("error", () => { s.ended = true; });
    });
    s.req.on("error", (e) => { s.ended = true; reject(e); });
  });
  s.close = () => s.req.destroy();
  return s;
}

// Resident memory of a process, in KiB (Linux).
function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN;
}

const exited = (proc) => new Promise((resolve) => {
  if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
  proc.on("exit", resolve);
});

module.exports = { startPanel, request, openStream, rssKiB, percentile, exited };
