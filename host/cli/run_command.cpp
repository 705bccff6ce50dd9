// semhost run: a signal through a module's sample pins, as a table, a file
// or a plot, with what the module announced and how often it slept.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"
#include "host/core/signal_file.h"
#include "host/cli/svg_plot.h"
#include "host/core/signal_run.h"
#include "se_sdk2/se_abi.h"

namespace semhost {

namespace {

const char *StateName(int state) {
  switch (state) {
    case PIN_IDLE: return "idle";
    case PIN_CHANGED_ONCE: return "changed once";
    case PIN_STREAMING: return "streaming";
    default: return "?";
  }
}

}  // namespace

int RunCommand(const RunOptions &o) {
  // Outputs are settled before any work, and replace their targets at the end.
  std::optional<PendingOutput> output, plot;
  if (!o.output.empty()) CheckSignalOutputName(o.output);
  if (!o.output.empty() && o.output != "-")
    output.emplace(o.output, std::vector<std::string>{o.plugin, o.input}, std::vector<std::string>{o.plot});
  if (!o.plot.empty()) plot.emplace(o.plot, std::vector<std::string>{o.plugin, o.input});
  const Plugin plugin(o.plugin);
  Signal input;
  if (o.input.empty()) {
    input.sample_rate = o.sample_rate > 0 ? o.sample_rate : 44100.0f;
    input.samples = DemoPitchSweep(input.sample_rate, o.seconds);
  } else {
    input = ReadSignal(o.input, o.choice);
    if (input.channels > 1)
      std::fprintf(stderr, "semhost: '%s' has %d channels; channel %d is the input (--channel picks another)\n",
                   o.input.c_str(), input.channels, o.choice.channel);
    if (o.sample_rate > 0 && input.sample_rate > 0 && o.sample_rate != input.sample_rate)
      std::fprintf(stderr, "semhost: -r %g overrides the file's %g Hz\n", o.sample_rate, input.sample_rate);
  }
  HostSettings settings;
  settings.sample_rate = o.sample_rate > 0 ? o.sample_rate
                         : input.sample_rate > 0 ? input.sample_rate
                                                 : 44100.0f;
  settings.block_size = o.block_size;
  if (settings.block_size < 1) throw HostError("block size must be at least 1");

  const bool show_progress = input.samples.size() > static_cast<size_t>(settings.sample_rate * 30);
  const auto progress = [&](double f) {
    if (show_progress) std::fprintf(stderr, "\rprocessing %3d%%%s", static_cast<int>(f * 100), f >= 1.0 ? "\n" : "");
  };
  const SignalRunResult r = RunSignal(plugin, settings, input.samples, o.settings, progress);
  const double rate = settings.sample_rate;

  // A table's summary goes where the data does not.
  std::FILE *const report = o.output == "-" ? stderr : stdout;
  if (!o.output.empty()) {
    // A CSV is a table with the input beside the outputs; a WAV holds the
    // outputs, the input first only when asked.
    std::vector<Column> columns;
    if (IsCsvName(o.output) || o.with_input) columns.push_back({"input", &input.samples});
    for (size_t k = 0; k < r.outputs.size(); ++k) columns.push_back({r.output_names[k], &r.outputs[k]});
    WriteSignal(output ? output->Path() : o.output, columns, settings.sample_rate, o.format);
    if (output) output->Commit();
  } else {
    // A readable digest: the input in volts and the first output scaled by
    // ten (hertz for a pitch converter), at a few moments.
    std::printf("%10s  %10s  %14s  %s\n", "time (s)", "input (V)", r.output_names[0].c_str(),
                "x10");
    const size_t n = input.samples.size();
    const size_t rows = 16;
    for (size_t k = 0; k < rows && n > 0; ++k) {
      const size_t i = std::min(n - 1, k * n / rows + n / (2 * rows));
      std::printf("%10.4f  %10.4f  %14.7g  %.7g\n", i / rate, input.samples[i] * 10.0,
                  static_cast<double>(r.outputs[0][i]), r.outputs[0][i] * 10.0);
    }
  }

  if (plot) {
    WriteRunPlot(plot->Path(), input.samples, r, settings.sample_rate, settings.block_size);
    plot->Commit();
  }

  if (o.verbose) {
    std::fprintf(report, "\ninput states announced:\n");
    for (const auto &c : r.input_states)
      std::fprintf(report, "  sample %9u  %s\n", c.sample, StateName(c.state));
    std::fprintf(report, "output states sent by the module:\n");
    for (const auto &c : r.output_states)
      std::fprintf(report, "  sample %9u  pin %d  %s\n", c.clock, c.pin, StateName(c.state));
  }

  std::fprintf(report, "\n%s: %zu samples at %g Hz, block size %d\n", plugin.Description().name.c_str(),
               input.samples.size(), rate, settings.block_size);
  std::fprintf(report, "  process calls      %llu\n", static_cast<unsigned long long>(r.stats.process_calls));
  std::fprintf(report, "  samples converted  %llu\n", static_cast<unsigned long long>(r.stats.samples_processed));
  std::fprintf(report, "  sleep requests     %llu\n", static_cast<unsigned long long>(r.stats.sleep_requests));
  std::fprintf(report, "  input states       %zu announced, output states %zu sent\n", r.input_states.size(),
               r.output_states.size());
  if (!o.output.empty()) std::fprintf(report, "  written to         %s\n", o.output == "-" ? "standard output" : o.output.c_str());
  if (!o.plot.empty()) std::fprintf(report, "  plot               %s\n", o.plot.c_str());
  return 0;
}

}  // namespace semhost
