// Pitch and level measured from rendered samples, for the panel's sound
// tests. The voice's wave crosses zero upwards once a period whatever its
// envelope (the envelope scales it but never moves its zeros), so counting
// those crossings, placed between samples by linear interpolation, over many
// periods gives the fundamental far finer than a cent.
"use strict";

// The rising zero crossings of samples[from s .. to s), in seconds.
function risingCrossings(samples, rate, from, to) {
  const times = [];
  const end = Math.min(samples.length, Math.floor(to * rate));
  for (let i = Math.max(1, Math.floor(from * rate)); i < end; ++i) {
    const a = samples[i - 1], b = samples[i];
    if (a < 0 && b >= 0) times.push((i - 1 + a / (a - b)) / rate);
  }
  return times;
}

// The mean fundamental over [from, to) in Hz, 0 where it does not sound.
function pitch(samples, rate, from, to) {
  const t = risingCrossings(samples, rate, from, to);
  return t.length > 2 ? (t.length - 1) / (t[t.length - 1] - t[0]) : 0;
}

// The lowest and highest period-by-period frequency over [from, to) in Hz.
function pitchRange(samples, rate, from, to) {
  const t = risingCrossings(samples, rate, from, to);
  let low = Infinity, high = 0;
  for (let i = 1; i < t.length; ++i) {
    const f = 1 / (t[i] - t[i - 1]);
    low = Math.min(low, f);
    high = Math.max(high, f);
  }
  return { low, high };
}

// The largest magnitude over [from, to).
function peak(samples, rate, from, to) {
  let p = 0;
  const end = Math.min(samples.length, Math.ceil(to * rate));
  for (let i = Math.max(0, Math.floor(from * rate)); i < end; ++i) p = Math.max(p, Math.abs(samples[i]));
  return p;
}

// The time just after the last sample that is not 0, in seconds (0 for silence).
function lastSound(samples, rate) {
  let i = samples.length;
  while (i > 0 && samples[i - 1] === 0) --i;
  return i / rate;
}

const cents = (f, reference) => 1200 * Math.log2(f / reference);
const noteHz = (note) => 440 * Math.pow(2, (note - 69) / 12);

module.exports = { risingCrossings, pitch, pitchRange, peak, lastSound, cents, noteHz };
