/*
 * Runs a plug-in live in step with the wall clock and hands its state to event streams as JSON.
 * Tick advances the LiveSignalRun and stores its blocks in a ring; State sends the blocks a reader
 * has not had yet; the setters change the run and, through Changed, wake whoever sits in
 * WaitForChange. m_mutex guards the ring, the counters and the m_run pointer, while calls into the
 * run are made without it on a shared copy of the pointer. A run that SetRate replaces therefore
 * lives until its last user is done.
 */
#include "host/cli/panel/signal_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/host_error.h"
#include "host/core/host_scale.h"

namespace semhost {

using nlohmann::json;

namespace {

// Events go out at most this often while the module runs (a page draws at
// its own frame rate; more would only cost), and at once on a user's change.
constexpr std::chrono::milliseconds kTellEvery{40};

HostConfig ConfigAt(double rate, int block_size) {
  HostConfig config;
  config.sample_rate = static_cast<float>(rate);
  config.block_size = block_size;
  return config;
}

// JSON has no NaN or infinity, so such a value is sent as null.
json Finite(float v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// "range", "list" and "default" are present only when the pin has them, so a reader must allow for
// their absence.
json PinJson(const PinDescription &p) {
  json pin = {{"index", p.index},
              {"name", p.name},
              {"direction", DirectionName(p.direction)},
              {"type", DataTypeName(p.data_type)}};
  if (p.type_detail) {
    const TypeDetail d = ParseTypeDetail(*p.type_detail);
    if (d.kind == TypeDetail::Range) pin["range"] = {d.low, d.high};
    if (d.kind == TypeDetail::List) {
      json list = json::array();
      for (const auto &item : d.items) list.push_back({item.first, item.second});
      pin["list"] = list;
    }
  }
  if (p.default_text) pin["default"] = *p.default_text;
  return pin;
}

// The parameter table is flat, with rows for all kinds, so it is filtered once for each kind.
json KindsJson() {
  json kinds = json::array();
  for (SourceKind k : SourceKinds()) {
    json parameters = json::array();
    for (const SourceParameter &p : SourceParameters()) {
      if (p.kind != k) continue;
      json row = {{"name", p.name}, {"label", p.label}, {"low", p.low}, {"high", p.high}, {"whole", p.whole}};
      if (p.choices) row["choices"] = p.choices;
      parameters.push_back(row);
    }
    kinds.push_back({{"name", SourceKindName(k)}, {"label", SourceKindLabel(k)}, {"parameters", parameters}});
  }
  return kinds;
}

// Sample and MIDI stream pins have no single value to show and give null, which keeps the list in
// step with the pins. Types not named here are sent as their stored bits.
json ValueJson(const PinDescription &p, const PinValue &v) {
  if (p.data_type == DT_FSAMPLE || p.data_type == DT_MIDI_STREAM) return nullptr;
  if (p.data_type == DT_REAL32) return Finite(v.AsFloat());
  if (p.data_type == DT_STRING) return v.text;
  return v.bits;
}

}  // namespace

SignalPanel::SignalPanel(const Plugin &plugin, float sample_rate, int block_size,
                         const std::vector<PinSetting> &settings)
    : m_plugin(plugin),
      m_block_size(block_size),
      m_settings(settings),
      m_run(std::make_shared<LiveSignalRun>(plugin, ConfigAt(sample_rate, block_size), settings,
                                            std::vector<SourceShape>())) {
  // The run is already built at this point, so the time that took is not counted as samples to
  // catch up on.
  m_start = m_told = std::chrono::steady_clock::now();
}

// The pointer is copied under the lock because SetRate may replace it at any moment; the copy
// keeps the run alive for the caller.
std::shared_ptr<LiveSignalRun> SignalPanel::Run() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_run;
}

// m_scratch is used outside the lock, so two threads must not be in here at once. Run and start
// time are copied together, so the clock below belongs to the run it drives.
void SignalPanel::Tick() {
  std::shared_ptr<LiveSignalRun> run;
  std::chrono::steady_clock::time_point start;
  {
    std::lock_guard<std::mutex> l(m_mutex);
    run = m_run;
    start = m_start;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The target is worked out from the start each time, not added up tick by tick, so late ticks
  // cause no drift: 0.5 s at 44100 Hz is sample 22050.
  const double clock = std::floor(seconds * run->Config().sample_rate);
  m_scratch.clear();
  // Converting a double beyond the uint32_t range is undefined, hence the cap. At 48000 Hz it is
  // reached after about 24.9 hours.
  run->RunTo(clock >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(clock), m_scratch);
  if (m_scratch.empty()) return;
  std::lock_guard<std::mutex> l(m_mutex);
  if (run != m_run) return;  // started again meanwhile: these blocks belong to the old run
  for (LiveBlock &b : m_scratch) {
    // m_count only grows, even across runs, so a block's number is unique and its remainder picks
    // the slot, overwriting the oldest block once the ring is full.
    Kept &k = m_kept[m_count % kHistory];
    k.n = m_count++;
    std::swap(k.block, b);  // the slot's vector goes back to the scratch: neither allocates again
  }
  Changed(false);
}

// The caller must hold m_mutex. A call skipped by the time limit loses no blocks by itself: they
// stay in the ring and go out after the next one that counts. With calls 10, 30 and 45 ms after
// the last tell, only the third raises the version.
void SignalPanel::Changed(bool now) {
  const auto t = std::chrono::steady_clock::now();
  if (!now && t - m_told < kTellEvery) return;
  m_told = t;
  ++m_version;
  m_changed.notify_all();
}

json SignalPanel::SourceJson(int pin, const SourceShape &shape) const {
  json out = {{"pin", pin}, {"kind", SourceKindName(shape.kind)}};
  // Each table row holds a pointer to its member of SourceShape, so a new row shows up here
  // without further code.
  for (const SourceParameter &p : SourceParameters())
    if (p.kind == shape.kind) out[p.name] = shape.*p.field;
  return out;
}

json SignalPanel::Pins() {
  const std::shared_ptr<LiveSignalRun> run = Run();
  json pins = json::array(), set = json::array();
  for (const PinDescription &p : run->Pins()) pins.push_back(PinJson(p));
  // These are the settings the panel was started with; values set later through SetPin are not
  // among them.
  for (const PinSetting &t : m_settings) set.push_back(t.pin + "=" + t.value);
  return {{"view", "signal"},
          {"module", m_plugin.Description().name},
          {"pins", pins},
          {"inputs", run->Inputs()},
          {"traced", run->Traced()},
          {"scale", FromHostScale(1.0f)},  // what the page multiplies a value by
          {"block", m_block_size},
          {"history", kHistory},
          {"kinds", KindsJson()},
          {"start", {{"set", set}}}};
}

// `next` is the reader's own cursor: the number of the first block it has not had, moved to
// m_count on return. Each stream keeps its own, so several can read the same ring.
json SignalPanel::State(uint64_t &next) {
  const std::shared_ptr<LiveSignalRun> run = Run();
  const std::vector<SourceShape> sources = run->Sources();
  const std::vector<PinValue> values = run->Values();
  const AudioStats stats = run->Stats();
  json blocks = json::array();
  uint64_t runs;
  const char *activity = nullptr;
  {
    std::lock_guard<std::mutex> l(m_mutex);
    runs = m_runs;
    // Null until the current run has delivered a block. The test also keeps m_count - 1 from
    // wrapping at zero.
    if (m_count > m_run_first) activity = ActivityName(m_kept[(m_count - 1) % kHistory].block.activity);
    // Starts at the latest of the cursor, the current run's first block and the oldest block still
    // in the ring. With a cursor of 90, a run that began at 100 and m_count 104, blocks 100 to 103
    // go out if the ring still holds them. A reader that fell too far behind skips what was
    // overwritten.
    uint64_t n = std::max({next, m_run_first, m_count > kHistory ? m_count - kHistory : 0});
    for (; n < m_count; ++n) {
      const Kept &k = m_kept[n % kHistory];
      json spans = json::array();
      for (const LiveBlock::Span &s : k.block.spans) spans.push_back({Finite(s.low), Finite(s.high), Finite(s.last)});
      blocks.push_back({{"n", k.n}, {"c", k.block.clock}, {"a", ActivityName(k.block.activity)}, {"v", spans}});
    }
    next = m_count;
  }
  json source_list = json::array(), value_list = json::array();
  // Sources and Inputs() run in parallel: the shape at i belongs to the pin index at i.
  for (size_t i = 0; i < sources.size(); ++i) source_list.push_back(SourceJson(run->Inputs()[i], sources[i]));
  for (size_t i = 0; i < values.size(); ++i) value_list.push_back(ValueJson(run->Pins()[i], values[i]));
  return {{"run", runs},
          {"rate", run->Config().sample_rate},
          {"activity", activity ? json(activity) : json(nullptr)},
          {"blocks", blocks},
          {"sources", source_list},
          {"values", value_list},
          {"stats",
           {{"process_calls", stats.process_calls},
            {"samples", stats.samples_processed},
            {"sleep_requests", stats.sleep_requests}}}};
}

void SignalPanel::SetSource(int pin, const std::string &kind,
                            const std::function<std::optional<std::string>(const std::string &)> &value) {
  const std::shared_ptr<LiveSignalRun> run = Run();
  const std::vector<int> &inputs = run->Inputs();
  // The pin's present shape is handed to the parser as the base. A pin that is no input leaves the
  // default shape here and is refused below, before any page is told of a change.
  SourceShape base;
  const std::vector<SourceShape> sources = run->Sources();
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] == pin) base = sources[i];
  const SourceShape shape = ParseSourceShape(kind, value, base);
  if (!run->SetSource(pin, shape)) throw HostError("pin " + std::to_string(pin) + " is no sample input");
  std::lock_guard<std::mutex> l(m_mutex);
  Changed(true);
}

int SignalPanel::SetNote(int note) {
  const int count = Run()->SetNote(note);
  std::lock_guard<std::mutex> l(m_mutex);
  Changed(true);
  return count;
}

std::string SignalPanel::SetPin(int index, const std::string &text) {
  // The run takes the value first: if it throws, nothing is remembered, and SetRate will not
  // replay a refused value.
  const std::string note = Run()->SetPin(index, text);
  std::lock_guard<std::mutex> l(m_mutex);
  // The last value of each pin, in the order first set.
  auto kept = std::find_if(m_set.begin(), m_set.end(), [&](const auto &s) { return s.first == index; });
  if (kept == m_set.end())
    m_set.emplace_back(index, text);
  else
    kept->second = text;
  Changed(true);
  return note;
}

// A new rate means a new run, built from the start settings, then the pin values set since, then
// the old run's sources. Building happens outside the lock, so Tick and the streams carry on with
// the old run meanwhile, and if it throws the panel is unchanged.
void SignalPanel::SetRate(double hz) {
  const std::shared_ptr<LiveSignalRun> old = Run();
  if (static_cast<double>(old->Config().sample_rate) == hz) return;
  std::vector<PinSetting> settings = m_settings;
  {
    std::lock_guard<std::mutex> l(m_mutex);
    for (const auto &s : m_set) settings.push_back({std::to_string(s.first), s.second, std::nullopt});
  }
  auto run = std::make_shared<LiveSignalRun>(m_plugin, ConfigAt(hz, m_block_size), settings, old->Sources());
  std::lock_guard<std::mutex> l(m_mutex);
  // Pointer, start time and first block change under one lock. Paired with the old start time, the
  // new run would be driven at once through all the time already passed. Old blocks stay in the
  // ring, but m_run_first hides them from State.
  m_run = std::move(run);
  m_start = std::chrono::steady_clock::now();
  m_run_first = m_count;
  ++m_runs;
  Changed(true);
}

// Returns at once if the version already differs, so a change made before the wait is not missed.
// After a timeout, a stop or WakeWaiters the version may be unchanged; the event stream then
// checks whether it has ended and otherwise sends a ping.
uint64_t SignalPanel::WaitForChange(uint64_t version, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(m_mutex);
  const uint64_t wakes = m_wakes;
  m_changed.wait_for(l, timeout, [&] { return m_version != version || m_stopped || m_wakes != wakes; });
  return m_version;
}

// A counter rather than a flag: each waiter compares it with the value it saw on entry, so one
// wake reaches all of them and nobody has to reset it. The version stays as it was, because the
// state did not change.
void SignalPanel::WakeWaiters() {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    ++m_wakes;
  }
  m_changed.notify_all();
}

void SignalPanel::Stop() {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    // Set under the lock, so a waiter cannot test the old value and then sleep through the
    // notification. Nothing here clears it, so later waits return at once.
    m_stopped = true;
  }
  m_changed.notify_all();
}

// WaitForChange returns only a version, so a stream asks here whether it woke because of a stop.
bool SignalPanel::Stopped() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_stopped;
}

}  // namespace semhost
