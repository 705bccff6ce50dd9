// A module without a GUI half, as the panel's signal page sees it: each
// sample input fed from a source the page picks and shapes, every sample pin
// traced block by block, the module run live (LiveSignalRun) at the page's
// sample rate and paced by the wall clock, its activity (streaming, settling,
// asleep) shown as it happens. The last kHistory blocks are kept, so memory
// stays flat however long it runs and a new page starts with recent traces.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/live_signal.h"
#include "host/core/plugin.h"

namespace semhost {

class SignalPanel {
 public:
  static constexpr size_t kHistory = 1024;
  // Sample rates a page may ask for (what browsers' audio runs at lies within).
  static constexpr double kLowestRate = 3000, kHighestRate = 768000;

  // Throws HostError as LiveSignalRun does.
  SignalPanel(const Plugin &plugin, float sample_rate, int block_size, const std::vector<PinSetting> &settings);

  // Runs the module up to the wall clock (the panel's ticker).
  void Tick();

  // {"view": "signal", "module", "pins": [...], "inputs": [...], "traced": [...], "scale", "block",
  //  "history", "kinds": [{"name", "label", "parameters": [...]}], "start": {"set": [...], "notes": [...]}}
  nlohmann::json Pins();
  // {"run", "rate", "clock", "activity", "blocks": [{"n", "c", "a", "v": [[low, high, last]...]}...],
  //  "sources": [{"pin", "kind", NAME: value...}...], "values": [...], "stats": {...}}: the kept blocks
  // numbered `next` on; moves `next` past them.
  nlohmann::json State(uint64_t &next);

  // Each throws HostError saying why it was refused.
  void SetSource(int pin, const std::string &kind,
                 const std::function<std::optional<std::string>(const std::string &name)> &value);
  int SetNote(int note);  // how many inputs follow the keyboard
  std::string SetPin(int index, const std::string &text);
  // The page's sample rate: the module starts again at it (with its sources
  // and the values set so far) unless it already runs at it.
  void SetRate(double hz);

  // Blocks until something changed after `version`, `timeout` passed,
  // WakeWaiters() or Stop().
  uint64_t WaitForChange(uint64_t version, std::chrono::milliseconds timeout);
  void WakeWaiters();
  void Stop();
  bool Stopped();

 private:
  struct Kept {
    uint64_t n;
    LiveBlock block;
  };
  std::shared_ptr<LiveSignalRun> Run();
  void Changed(bool now);  // under m_mutex
  nlohmann::json SourceJson(int pin, const SourceShape &shape) const;

  const Plugin &m_plugin;
  const int m_block_size;
  const std::vector<PinSetting> m_settings;
  std::mutex m_mutex;  // what follows; never held across a call into the module
  std::condition_variable m_changed;
  std::shared_ptr<LiveSignalRun> m_run;
  std::vector<std::pair<int, std::string>> m_set;  // the page's pin values, in order, for a restart
  uint64_t m_runs = 1;                             // moves on at each restart
  uint64_t m_run_first = 0;                        // the number of the current run's first block
  std::chrono::steady_clock::time_point m_start, m_told;
  std::vector<Kept> m_kept = std::vector<Kept>(kHistory);  // block n at n % kHistory
  uint64_t m_count = 0;
  uint64_t m_version = 1, m_wakes = 0;
  bool m_stopped = false;
  std::vector<LiveBlock> m_scratch;  // Tick's alone
};

}  // namespace semhost
