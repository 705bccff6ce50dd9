// The panel's instrument: it plays MIDI words with the voice semhost defines
// once (host/core/voice.h, served as JSON at /api/voice), so the page and the
// command line's renderer sound alike. Nothing here keeps its own copy of the
// design: the wave, envelope, bend range and vibrato all come from that JSON.
//
// PanelVoice.Instrument plays live (an AudioContext made on the first user
// gesture: browsers start audio only after one); PanelVoice.render plays the
// same words through the same graph code in an OfflineAudioContext, so what
// the page sounds can be rendered and measured sample by sample.
//
// Rules: one voice per channel and note (a note-on on a sounding note cuts
// the old voice); velocity to level squared, as VelocityGain; a note-off
// releases; controller 123 releases and 120 cuts every voice of its channel;
// pitch bend and the mod wheel's vibrato move every voice of their channel.
"use strict";
const PanelVoice = (() => {
  const kChannels = 16;
  const frequencyOf = (note) => 440 * Math.pow(2, (note - 69) / 12);
  const velocityGain = (velocity) => {  // VelocityGain in voice.h
    const v = Math.min(127, Math.max(0, velocity)) / 127;
    return v * v;
  };
  // A 14-bit bend to cents: both ends reach the full range.
  const bendCents = (design, value) =>
    design.bend_semitones * 100 * (value >= 8192 ? (value - 8192) / 8191 : (value - 8192) / 8192);

  // The voice in one context: its wave, a master gain, and per channel the
  // bend and vibrato that every voice of the channel follows (both added to
  // each oscillator's detune, in cents).
  class Graph {
    constructor(context, design) {
      this.context = context;
      this.design = design;
      const n = design.harmonics.length;
      const real = new Float32Array(n + 1), imag = new Float32Array(n + 1);
      design.harmonics.forEach((a, i) => { imag[i + 1] = a; });  // sine phase
      // Not normalised: the amplitudes are the table's.
      this.wave = context.createPeriodicWave(real, imag, { disableNormalization: true });
      this.master = new GainNode(context, { gain: 1 });
      this.master.connect(context.destination);
      this.channels = new Array(kChannels).fill(null);
      this.held = new Map();       // channel * 128 + note -> the voice that note holds
      this.sounding = new Set();   // every voice until its oscillator ends (held or releasing)
    }

    channel(ch) {
      if (this.channels[ch]) return this.channels[ch];
      const c = this.context, bend = new ConstantSourceNode(c, { offset: 0 });
      const lfo = new OscillatorNode(c, { type: "sine", frequency: this.design.vibrato_hz });
      const depth = new GainNode(c, { gain: 0 });
      lfo.connect(depth);
      bend.start();
      lfo.start();
      return (this.channels[ch] = { bend, depth });
    }

    // The envelope's level at `t`, as scheduled: a release or a cut starts
    // from there whatever phase the voice is in.
    levelAt(voice, t) {
      const d = this.design;
      if (voice.fall) {  // released: from its level then towards 0
        const f = voice.fall, since = t - f.at;
        if (since <= 0) return f.level;
        if (f.linear) return since >= f.time ? 0 : f.level * (1 - since / f.time);
        return f.time > 0 ? f.level * Math.exp(-since / f.time) : 0;
      }
      const since = t - voice.start;
      if (since <= 0) return 0;
      if (since < d.attack_s) return voice.peak * since / d.attack_s;
      if (voice.hold) return voice.peak;
      const sustain = voice.peak * d.sustain;
      if (d.decay_s <= 0) return sustain;
      return sustain + (voice.peak - sustain) * Math.exp(-(since - Math.max(0, d.attack_s)) / d.decay_s);
    }

    noteOn(ch, note, velocity, when) {
      if (velocity === 0) return this.noteOff(ch, note, when);
      const d = this.design, key = ch * 128 + note;
      const old = this.held.get(key);
      if (old) this.cut(old, when);
      const c = this.channel(ch);
      const osc = new OscillatorNode(this.context, { periodicWave: this.wave, frequency: frequencyOf(note) });
      const amp = new GainNode(this.context, { gain: 0 });
      c.bend.connect(osc.detune);
      c.depth.connect(osc.detune);
      osc.connect(amp).connect(this.master);
      const voice = { osc, amp, key, start: when, peak: d.level * velocityGain(velocity), fall: null };
      amp.gain.setValueAtTime(0, when);
      if (d.attack_s > 0) amp.gain.linearRampToValueAtTime(voice.peak, when + d.attack_s);
      else amp.gain.setValueAtTime(voice.peak, when);
      amp.gain.setTargetAtTime(voice.peak * d.sustain, when + Math.max(0, d.attack_s), d.decay_s);
      osc.onended = () => {
        c.bend.disconnect(osc.detune);
        c.depth.disconnect(osc.detune);
        amp.disconnect();
        this.sounding.delete(voice);
      };
      osc.start(when);
      this.held.set(key, voice);
      this.sounding.add(voice);
    }

    // From where the envelope is at `when` to 0: exponentially with time
    // constant `time` (a release) or in a straight line over `time` (a cut);
    // the oscillator stops at `stopAt`. A releasing voice may still be cut.
    fade(voice, when, fall, stopAt) {
      if (this.held.get(voice.key) === voice) this.held.delete(voice.key);
      const g = voice.amp.gain, level = this.levelAt(voice, when);
      g.cancelScheduledValues(when);
      // (a fall inside the attack keeps the ramp up to where it got)
      if (!voice.fall && when < voice.start + this.design.attack_s) g.linearRampToValueAtTime(level, when);
      else g.setValueAtTime(level, when);
      if (fall.time <= 0) g.setValueAtTime(0, when);
      else if (fall.linear) g.linearRampToValueAtTime(0, when + fall.time);
      else g.setTargetAtTime(0, when, fall.time);
      voice.fall = { at: when, level, time: fall.time, linear: fall.linear };
      voice.osc.stop(stopAt);
    }

    release(voice, when) {
      const d = this.design;
      this.fade(voice, when, { time: d.release_s, linear: false }, when + d.silent_after_releases * d.release_s);
    }

    // Ended at once, falling in a straight line over the attack's time (no click).
    cut(voice, when) {
      const time = this.design.attack_s;
      this.fade(voice, when, { time, linear: true }, when + time);
    }

    noteOff(ch, note, when) {
      const voice = this.held.get(ch * 128 + note);
      if (voice) this.release(voice, when);
    }

    controller(ch, cc, value, when) {
      if (cc === 1) this.channel(ch).depth.gain.setValueAtTime(this.design.vibrato_cents * value / 127, when);
      else if (cc === 123 || cc === 120) {
        // All notes off releases the channel's held voices; all sound off
        // cuts every voice of it, releasing tails too.
        const voices = cc === 123 ? [...this.held.values()] : [...this.sounding];
        for (const voice of voices.filter((v) => v.key >> 7 === ch)) {
          if (cc === 123) this.release(voice, when); else this.cut(voice, when);
        }
      }
    }

    bend(ch, value, when) {
      this.channel(ch).bend.offset.setValueAtTime(bendCents(this.design, value), when);
    }

    // A host MIDI word: status in bits 0-7, data in 8-15 and 16-23.
    midi(word, when) {
      const status = word & 0xff, ch = status & 0x0f, a = (word >> 8) & 0x7f, b = (word >> 16) & 0x7f;
      switch (status & 0xf0) {
        case 0x90: return this.noteOn(ch, a, b, when);
        case 0x80: return this.noteOff(ch, a, when);
        case 0xb0: return this.controller(ch, a, b, when);
        case 0xe0: return this.bend(ch, a | (b << 7), when);
      }
    }

    // A steady tone at `hertz` with the voice's wave and attack, held at the
    // voice's level (no decay) until ended with its release: a frequency to
    // hear. `frequency(hz, at)` moves it; times default to the context's now.
    tone(hertz, when) {
      const d = this.design, now = () => this.context.currentTime;
      const osc = new OscillatorNode(this.context, { periodicWave: this.wave, frequency: hertz });
      const amp = new GainNode(this.context, { gain: 0 });
      osc.connect(amp).connect(this.master);
      const voice = { osc, amp, key: -1, start: when, peak: d.level, hold: true, fall: null };
      amp.gain.setValueAtTime(0, when);
      amp.gain.linearRampToValueAtTime(d.level, when + d.attack_s);
      osc.onended = () => { amp.disconnect(); this.sounding.delete(voice); };
      osc.start(when);
      this.sounding.add(voice);
      return {
        frequency: (hz, at = now()) => osc.frequency.setValueAtTime(hz, at),
        end: (at = now()) => this.release(voice, at),
      };
    }
  }

  const word = (status, ch, a, b) => (status | (ch & 0x0f)) | ((a & 0x7f) << 8) | ((b & 0x7f) << 16);
  const kPlayedKept = 512;  // the record of what was played, for rendering it again

  // The live instrument. Until start() (called from a user gesture) it has
  // no context and plays nothing.
  class Instrument {
    constructor(design) {
      this.design = design;
      this.context = null;
      this.graph = null;
      this.volume = 0.7;
      this.muted = false;
      this.played = [];  // {at: context time, word, perf: performance.now()}, the last kPlayedKept
    }

    // Makes and resumes the audio context; call it inside a click or key
    // handler. Resolves when the context runs.
    start() {
      if (!this.context) {
        this.context = new AudioContext({ latencyHint: "interactive" });
        this.graph = new Graph(this.context, this.design);
        this.applyGain();
      }
      return this.context.resume();
    }

    get running() { return !!this.context && this.context.state === "running"; }

    // The audio's own latency in seconds: the context's buffering and the
    // output device's, as the browser reports them (undefined where it does not).
    latency() {
      if (!this.context) return null;
      return { base: this.context.baseLatency, output: this.context.outputLatency };
    }

    // Voices held or still releasing.
    voices() { return this.graph ? this.graph.sounding.size : 0; }

    midi(w) {
      if (!this.graph) return;
      const at = this.context.currentTime;
      this.graph.midi(w, at);
      this.played.push({ at, word: w, perf: performance.now() });
      if (this.played.length > kPlayedKept) this.played.splice(0, this.played.length - kPlayedKept);
    }
    noteOn(ch, note, velocity) { this.midi(word(0x90, ch, note, velocity)); }
    noteOff(ch, note) { this.midi(word(0x80, ch, note, 0)); }
    controller(ch, cc, value) { this.midi(word(0xb0, ch, cc, value)); }
    bend(ch, value) { this.midi(word(0xe0, ch, value & 0x7f, value >> 7)); }
    tone(hertz) { return this.graph ? this.graph.tone(hertz, this.context.currentTime) : null; }

    setVolume(v) { this.volume = Math.min(1, Math.max(0, v)); this.applyGain(); }
    setMute(m) { this.muted = !!m; this.applyGain(); }
    applyGain() {
      if (!this.graph) return;
      // Squared, as the ear hears a slider; a short glide, no click.
      const g = this.muted ? 0 : this.volume * this.volume;
      this.graph.master.gain.setTargetAtTime(g, this.context.currentTime, 0.01);
    }
  }

  // The words `played` (times in seconds, from any origin) rendered offline
  // through the same graph, from `from` for `seconds`, mono at `rate`, at
  // full volume; words before `from` act at its start. Resolves to the samples.
  async function render(design, played, from, seconds, rate) {
    const context = new OfflineAudioContext(1, Math.ceil(seconds * rate), rate);
    const graph = new Graph(context, design);
    for (const p of played) graph.midi(p.word, Math.max(0, p.at - from));  // (earlier words set the state)
    return (await context.startRendering()).getChannelData(0);
  }

  return { Instrument, Graph, render, frequencyOf, velocityGain };
})();
