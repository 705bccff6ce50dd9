// The page `semhost panel` serves: it draws the panel from the plug-in's own
// pins and forwards pointer, controls and computer-keyboard notes to the host.
#pragma once

// A raw literal, so quotes need no escaping, but the text must not contain the closing delimiter.
// The script fetches /api/pins, builds the controls, then opens /events and redraws from each
// message. Keys are read at the index of "1 - C" plus the semitone, so those twelve pins must have
// consecutive indices. Posts are chained on one promise, so a press, its moves and its release
// arrive in order. Moves are sent while the pointer is captured, which follows the host's answer
// to the press. The held set drops the repeats of a key kept down: A sends 0x643C90 once, then
// 0x003C80 on release.
inline constexpr const char *kPanelPage = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>semhost panel</title>
<style>
  body { font: 14px system-ui, sans-serif; margin: 16px; background: #f3f4f6; color: #111; }
  #stage { display: flex; gap: 16px; align-items: flex-start; }
  #panel { position: relative; background: #fff; border: 1px solid #444; touch-action: none; user-select: none; cursor: pointer; }
  .white { position: absolute; top: 0; bottom: 0; border-right: 1px solid #888; box-sizing: border-box; background: #fafafa; }
  .black { position: absolute; top: 0; background: #222; border-radius: 0 0 3px 3px; }
  .white.on { background: #60a5fa; } .black.on { background: #1d4ed8; }
  .wheel { width: 22px; background: #ddd; border: 1px solid #444; position: relative; }
  .wheel div { position: absolute; left: 0; right: 0; bottom: 0; background: #f59e0b; }
  .wheel.bend div { height: 4px; background: #b91c1c; }
  #octave { font-size: 28px; font-weight: 600; min-width: 2ch; text-align: center; }
  #controls { display: grid; grid-template-columns: max-content 12em; gap: 4px 10px; margin-top: 14px; align-items: center; }
  #midi-out { font-family: ui-monospace, monospace; font-size: 12px; max-height: 260px; overflow: auto; background: #fff;
              border: 1px solid #ccc; padding: 4px 8px; list-style: none; margin: 0; min-width: 30em; white-space: pre; }
  button { margin-right: 6px; }
</style>
</head>
<body>
<div id="stage">
  <div><div id="panel" aria-label="keyboard panel"></div>
    <div style="margin-top:6px">Computer keys A W S E D F T G Y H U J play C4..B4 on MIDI In.</div></div>
  <div class="wheel" id="mod" title="Mod Wheel"><div></div></div>
  <div class="wheel bend" id="bend" title="Pitch Bend"><div></div></div>
  <div><div>Octave</div><div id="octave"></div></div>
</div>
<div id="buttons" style="margin-top:12px"></div>
<div id="controls"></div>
<h3>MIDI Out</h3>
<ul id="midi-out"></ul>
<script>
"use strict";
let pins = [], values = [], byName = {}, width = 0, height = 0;
const keyNames = ["1 - C","1 - C#","1 - D","1 - D#","1 - E","1 - F","1 - F#","1 - G","1 - G#","1 - A","1 - A#","1 - B"];
const settingNames = ["Mode","Octave","Velocity","Sticky keys","Scroll enable","Mod/PW Mouse Mode","Sensitivity",
                      "Y CC","X CC","Black Height","Transpose","Channel"];
const buttonNames = ["Reset Full","Reset Floats","Retrigger"];
const panel = document.getElementById("panel");
let queue = Promise.resolve();
function post(path, params) {  // in order, one after another
  queue = queue.then(() => fetch(path + "?" + new URLSearchParams(params), {method: "POST"}))
               .then(r => r.json()).catch(() => ({}));
  return queue;
}
function input(name) { return pins.find(p => p.name === name && p.direction !== "out"); }
function output(name) { return pins.find(p => p.name === name && p.direction === "out"); }

function build() {
  panel.style.width = width + "px"; panel.style.height = height + "px";
  for (let w = 0; w < 7; ++w) {  // seven equal white-key columns
    const d = document.createElement("div");
    d.className = "white"; d.dataset.key = [0, 2, 4, 5, 7, 9, 11][w];
    d.style.left = (w * width / 7) + "px"; d.style.width = (width / 7) + "px";
    panel.appendChild(d);
  }
  for (const s of [1, 3, 6, 8, 10]) {  // twelve equal semitone columns
    const d = document.createElement("div");
    d.className = "black"; d.dataset.key = s;
    d.style.left = (s * width / 12) + "px"; d.style.width = (width / 12) + "px";
    panel.appendChild(d);
  }
  for (const w of ["mod", "bend"]) document.getElementById(w).style.height = height + "px";
  const controls = document.getElementById("controls");
  for (const name of settingNames) {
    const p = input(name); if (!p) continue;
    const label = document.createElement("label"); label.textContent = name;
    let el;
    if (p.list) {
      el = document.createElement("select");
      for (const [text, v] of p.list) { const o = document.createElement("option"); o.value = v; o.textContent = text; el.appendChild(o); }
    } else if (p.type === "switch") {
      el = document.createElement("input"); el.type = "checkbox";
    } else {
      el = document.createElement("input"); el.type = "number";
      if (p.range) { el.min = p.range[0]; el.max = p.range[1]; }
    }
    el.id = "pin-" + p.index; el.dataset.pin = p.index; el.setAttribute("aria-label", name);
    el.addEventListener("change", () => post("/api/pin", {index: p.index, value: el.type === "checkbox" ? (el.checked ? 1 : 0) : el.value}));
    label.htmlFor = el.id;
    controls.append(label, el);
  }
  const buttons = document.getElementById("buttons");
  for (const name of buttonNames) {
    const p = input(name); if (!p) continue;
    const b = document.createElement("button"); b.textContent = name;
    b.addEventListener("click", () => { post("/api/pin", {index: p.index, value: 1}); post("/api/pin", {index: p.index, value: 0}); });
    buttons.appendChild(b);
  }
}

function show() {
  const keyBase = input("1 - C").index, bh = values[input("Black Height").index] || 0;
  for (const d of panel.children) {
    const v = values[keyBase + Number(d.dataset.key)] || 0;
    d.classList.toggle("on", v >= 0.5);
    if (d.className.startsWith("black")) d.style.height = (height * bh / 100) + "px";
  }
  document.querySelector("#mod div").style.height = (100 * (values[input("Mod Wheel").index] || 0)) + "%";
  document.querySelector("#bend div").style.bottom = "calc(" + (100 * (values[input("Pitch Bend").index] || 0)) + "% - 2px)";
  document.getElementById("octave").textContent = values[output("Octave").index] || "";
  for (const el of document.querySelectorAll("[data-pin]")) {
    const v = values[Number(el.dataset.pin)];
    if (document.activeElement === el) continue;
    if (el.type === "checkbox") el.checked = !!v; else el.value = v;
  }
}

const flagsOf = e => (e.shiftKey ? 4 : 0) | (e.ctrlKey ? 8 : 0);
const at = e => { const r = panel.getBoundingClientRect(); return {x: Math.floor(e.clientX - r.left), y: Math.floor(e.clientY - r.top)}; };
panel.addEventListener("pointerdown", e => {
  e.preventDefault();
  const p = at(e);
  post("/api/mouse", {type: "down", x: p.x, y: p.y, flags: flagsOf(e)})
    .then(r => { if (r.capture) panel.setPointerCapture(e.pointerId); });
});
panel.addEventListener("pointermove", e => {
  if (!panel.hasPointerCapture(e.pointerId)) return;  // the host decides; we only follow it
  const p = at(e);
  post("/api/mouse", {type: "move", x: p.x, y: p.y, flags: flagsOf(e)});
});
panel.addEventListener("pointerup", e => {
  const p = at(e);
  post("/api/mouse", {type: "up", x: p.x, y: p.y, flags: flagsOf(e)})
    .then(r => { if (!r.capture && panel.hasPointerCapture(e.pointerId)) panel.releasePointerCapture(e.pointerId); });
});

const keyNotes = {a: 60, w: 61, s: 62, e: 63, d: 64, f: 65, t: 66, g: 67, y: 68, h: 69, u: 70, j: 71};
const held = new Set();
document.addEventListener("keydown", e => {
  const n = keyNotes[e.key]; if (n === undefined || held.has(n) || e.target.tagName === "INPUT") return;
  held.add(n); post("/api/midi", {word: 0x90 | n << 8 | 100 << 16});
});
document.addEventListener("keyup", e => {
  const n = keyNotes[e.key]; if (n === undefined || !held.has(n)) return;
  held.delete(n); post("/api/midi", {word: 0x80 | n << 8});
});

fetch("/api/pins").then(r => r.json()).then(info => {
  pins = info.pins; width = info.width; height = info.height;
  build();
  const events = new EventSource("/events");
  events.onmessage = m => {
    const state = JSON.parse(m.data);
    values = state.values; show();
    const list = document.getElementById("midi-out");
    for (const x of state.midi) {
      const li = document.createElement("li");
      li.textContent = x.t.toFixed(4) + "  " + x.w + "  " + x.d;
      li.dataset.word = x.w; li.dataset.received = performance.now();
      list.appendChild(li);
    }
    list.scrollTop = list.scrollHeight;
    document.body.dataset.ready = "1";
  };
});
</script>
</body>
</html>
)PAGE";
