// semhost run: a signal through a module's sample pins, as a table, a file
// or a plot, with what the module announced and how often it slept.
#include <cmath>
#include <memory>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/run_command.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"
#include "host/core/signal_file.h"
#include "host/cli/svg_plot.h"
#include "host/core/signal_run.h"
#include "host/core/signal_stream.h"
#include "se_sdk2/se_abi.h"

namespace semhost {

namespace {

const char *StateName(int state) {
  switch (state) {
    case PIN_IDLE:
      return "idle";
    case PIN_CHANGED_ONCE:
      return "changed once";
    case PIN_STREAMING:
      return "streaming";
    default:
      return "?";
  }
}

bool IsTerminal(std::FILE *f) {
#if defined(_WIN32)
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

}  // namespace

int RunCommand(const RunOptions &o) {
  // Outputs are settled before any work, and replace their targets at the end.
  std::optional<PendingOutput> output, plot;
  if (!o.output.empty()) CheckSignalOutputName(o.output);
  if (!o.plot.empty()) CheckPlotName(o.plot);
  if (!o.output.empty() && o.output != "-")
    output.emplace(o.output, std::vector<std::string>{o.plugin, o.input}, std::vector<std::string>{o.plot});
  if (!o.plot.empty()) plot.emplace(o.plot, std::vector<std::string>{o.plugin, o.input});
  const Plugin plugin(o.plugin);
  std::unique_ptr<SignalSource> source;
  if (o.input.empty()) {
    const float rate = o.sample_rate > 0 ? o.sample_rate : 44100.0f;
    source = SignalFromSamples(DemoPitchSweep(rate, o.seconds), rate);
  } else {
    SignalChoice choice = o.choice;
    choice.rate_given = o.sample_rate > 0;
    source = OpenSignal(o.input, choice);
    if (source->rate_from_time)
      std::fprintf(stderr, "semhost: %s runs at %g Hz, from its time column (-r sets another)\n",
                   o.input == "-" ? "standard input" : ("'" + o.input + "'").c_str(),
                   static_cast<double>(source->sample_rate));
    if (source->channels > 1)
      std::fprintf(stderr, "semhost: '%s' has %d channels; channel %d is the input (--channel picks another)\n",
                   o.input.c_str(), source->channels, o.choice.channel);
    if (o.sample_rate > 0 && source->sample_rate > 0 && o.sample_rate != source->sample_rate)
      std::fprintf(stderr, "semhost: -r %g overrides the file's %g Hz\n", o.sample_rate, source->sample_rate);
  }
  HostConfig config;
  config.sample_rate = o.sample_rate > 0 ? o.sample_rate : source->sample_rate > 0 ? source->sample_rate : 44100.0f;
  config.block_size = o.block_size;
  config.call_form = o.call_form;
  if (config.block_size < 1) throw HostError("block size must be at least 1");
  const double rate = config.sample_rate;
  const uint64_t length = source->length;
  // A rate the output cannot hold stops the run before any work (the
  // channel count matters only for the header's bytes a second: one is the
  // most lenient; the sink checks again with the real count).
  if (!o.output.empty()) CheckSignalOutputRate(o.output, config.sample_rate, 1, o.format);

  // The run streams: each block goes to the output file as it comes; the
  // table keeps its sixteen rows, the plot (only) the whole signal.
  std::unique_ptr<SignalSink> sink;
  RunObserver observer;
  struct Row {
    uint64_t at;
    float input, output;
  };
  std::vector<Row> rows;
  for (uint64_t k = 0; k < 16 && length > 0; ++k)
    rows.push_back({std::min(length - 1, k * length / 16 + length / 32), 0, 0});
  size_t next_row = 0;
  // A length not known before (CSV on standard input): every stride-th sample
  // is kept, the stride doubling whenever 32 are held; 16 are shown.
  std::vector<Row> kept;
  uint64_t stride = 1;
  // The -v lists go to temporary files as they come and are printed after.
  std::FILE *input_list = nullptr, *output_list = nullptr;
  struct Closer {
    std::FILE *&a, *&b;
    ~Closer() {
      if (a) std::fclose(a);
      if (b) std::fclose(b);
    }
  } closer{input_list, output_list};
  if (o.verbose) {
    input_list = std::tmpfile();
    output_list = std::tmpfile();
    if (!input_list || !output_list) throw HostError("cannot make a temporary file for the -v lists");
  }
  std::vector<InputStateChange> plot_input_states;
  std::vector<StateSent> plot_output_states;
  std::vector<uint8_t> plot_asleep;
  observer.input_state = [&](const InputStateChange &c) {
    if (input_list) std::fprintf(input_list, "  sample %9u  %s\n", c.sample, StateName(c.state));
    if (plot) plot_input_states.push_back(c);
  };
  observer.output_state = [&](const StateSent &c) {
    if (output_list) std::fprintf(output_list, "  sample %9u  pin %d  %s\n", c.clock, c.pin, StateName(c.state));
    if (plot) plot_output_states.push_back(c);
  };
  observer.asleep = [&](bool asleep) {
    if (plot) plot_asleep.push_back(asleep);
  };
  std::vector<float> plot_input, plot_output;
  // A CSV is a table with the input beside the outputs; a WAV holds the
  // outputs, the input first only when asked.
  const bool with_input = SignalOutputIsTable(o.output) || o.with_input;
  observer.begin = [&](const std::vector<std::string> &names) {
    if (o.output.empty()) return;
    std::vector<std::string> columns;
    if (with_input) columns.push_back("input");
    columns.insert(columns.end(), names.begin(), names.end());
    sink = CreateSignalSink(output ? output->Path() : o.output, columns, config.sample_rate, o.format);
  };
  std::vector<const float *> columns;
  uint64_t fed = 0;
  observer.block = [&](uint64_t pos, const float *in, const std::vector<const float *> &outs, size_t n) {
    fed += n;
    if (sink) {
      columns.clear();
      if (with_input) columns.push_back(in);
      columns.insert(columns.end(), outs.begin(), outs.end());
      sink->Write(columns, n);
    }
    for (; next_row < rows.size() && rows[next_row].at < pos + n; ++next_row) {
      rows[next_row].input = in[rows[next_row].at - pos];
      rows[next_row].output = outs[0][rows[next_row].at - pos];
    }
    if (length == 0) {
      for (uint64_t at = (pos + stride - 1) / stride * stride; at < pos + n; at += stride) {
        kept.push_back({at, in[at - pos], outs[0][at - pos]});
        if (kept.size() < 32) continue;
        for (size_t k = 0; 2 * k < kept.size(); ++k) kept[k] = kept[2 * k];
        kept.resize(16);
        stride *= 2;
        at = kept.back().at;  // the next one kept follows it by the new stride
      }
    }
    if (plot) {
      plot_input.insert(plot_input.end(), in, in + n);
      plot_output.insert(plot_output.end(), outs[0], outs[0] + n);
    }
  };
  // Progress only where someone watches: never into a log.
  const bool show_progress = IsTerminal(stderr) && length > static_cast<uint64_t>(rate * 30);
  int shown = -1;
  observer.progress = [&](double f) {
    const int percent = static_cast<int>(f * 100);
    if (!show_progress || percent == shown) return;
    shown = percent;
    std::fprintf(stderr, "\rprocessing %3d%%%s", percent, f >= 1.0 ? "\n" : "");
  };
  observer.note = [](const std::string &note) { std::fprintf(stderr, "semhost: %s\n", note.c_str()); };
  SignalRunResult r = RunSignal(plugin, config, *source, o.settings, observer);
  if (length == 0)
    for (size_t k = 0; k < 16 && k < kept.size(); ++k)
      rows.push_back(kept[k * kept.size() / std::min<size_t>(16, kept.size())]);

  // A table's summary goes where the data does not.
  std::FILE *const report = o.output == "-" ? stderr : stdout;
  if (sink) {
    try {
      sink->Close();
    } catch (const HostError &e) {
      if (output) throw output->Failed(e);  // the user's name, not the temporary one
      throw;
    }
    if (output) output->Commit();
    // Clipping loses data: said with what it cut and how to keep it.
    const std::vector<Clipping> clipped = sink->Clipped();
    for (size_t k = 0; k < clipped.size(); ++k) {
      if (clipped[k].samples == 0) continue;
      const bool is_input = with_input && k == 0;
      const std::string &name = is_input ? std::string("input") : r.output_names[k - (with_input ? 1 : 0)];
      std::fprintf(stderr,
                   "semhost: %s: clipped %llu of %llu samples of '%s' (peak %.7g, full scale 1.0); "
                   "--format float keeps every value\n",
                   o.output.c_str(), static_cast<unsigned long long>(clipped[k].samples),
                   static_cast<unsigned long long>(fed), name.c_str(), clipped[k].peak);
    }
  } else if (o.output.empty()) {
    // A readable digest: the input in volts and the first output scaled by
    // ten (hertz for a pitch converter), at a few moments.
    std::printf("%10s  %10s  %14s  %s\n", "time (s)", "input (V)", r.output_names[0].c_str(), "x10");
    for (const Row &row : rows)
      std::printf("%10.4f  %10.4f  %14.7g  %.7g\n", row.at / rate, row.input * 10.0, static_cast<double>(row.output),
                  row.output * 10.0);
  }

  if (plot) {
    r.outputs = {std::move(plot_output)};
    r.input_states = std::move(plot_input_states);
    r.output_states = std::move(plot_output_states);
    r.asleep = std::move(plot_asleep);
    try {
      WriteRunPlot(plot->Path(), plot_input, r, config.sample_rate, config.block_size);
    } catch (const HostError &e) {
      throw plot->Failed(e);
    }
    plot->Commit();
  }

  if (o.verbose) {
    const auto copy = [&](std::FILE *list) {
      std::rewind(list);
      char chunk[1 << 14];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, list)) > 0;) std::fwrite(chunk, 1, n, report);
      if (std::ferror(list)) throw HostError("cannot read back the -v lists from their temporary file");
    };
    std::fprintf(report, "\ninput states announced:\n");
    copy(input_list);
    std::fprintf(report, "output states sent by the module:\n");
    copy(output_list);
  }

  std::fprintf(report, "\n%s: %llu samples at %g Hz, block size %d\n", plugin.Description().name.c_str(),
               static_cast<unsigned long long>(fed), rate, config.block_size);
  std::fprintf(report, "  process calls      %llu\n", static_cast<unsigned long long>(r.stats.process_calls));
  std::fprintf(report, "  samples converted  %llu\n", static_cast<unsigned long long>(r.stats.samples_processed));
  std::fprintf(report, "  sleep requests     %llu\n", static_cast<unsigned long long>(r.stats.sleep_requests));
  std::fprintf(report, "  input states       %llu announced, output states %llu sent\n",
               static_cast<unsigned long long>(r.input_state_count),
               static_cast<unsigned long long>(r.output_state_count));
  if (!o.output.empty())
    std::fprintf(report, "  written to         %s\n", o.output == "-" ? "standard output" : o.output.c_str());
  if (!o.plot.empty()) std::fprintf(report, "  plot               %s\n", o.plot.c_str());
  return 0;
}

}  // namespace semhost
