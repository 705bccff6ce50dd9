// semhost run: a signal through a module's sample pins, as a table, a file
// or a plot, with what the module announced and how often it slept.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "host/core/host_scale.h"
#include "host/core/output_file.h"
#include "host/core/signal_file.h"
#include "host/cli/svg_plot.h"
#include "host/core/signal_run.h"
#include "host/core/signal_stream.h"
#include "host/core/voice_renderer.h"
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

// The built-in sweep, or the file with what the user should know of how it
// is read said on stderr.
std::unique_ptr<SignalSource> OpenRunInput(const RunOptions &o) {
  if (o.input.empty()) {
    const float rate = o.sample_rate > 0 ? o.sample_rate : 44100.0f;
    return SignalFromSamples(DemoPitchSweep(rate, o.seconds), rate);
  }
  SignalChoice choice = o.choice;
  choice.rate_given = o.sample_rate > 0;
  std::unique_ptr<SignalSource> source = OpenSignal(o.input, choice);
  if (source->rate_from_time)
    std::fprintf(stderr, "semhost: %s runs at %g Hz, from its time column (-r sets another)\n",
                 o.input == "-" ? "standard input" : ("'" + o.input + "'").c_str(),
                 static_cast<double>(source->sample_rate));
  if (source->channels > 1)
    std::fprintf(stderr, "semhost: '%s' has %d channels; channel %d is the input (--channel picks another)\n",
                 o.input.c_str(), source->channels, o.choice.channel);
  if (o.sample_rate > 0 && source->sample_rate > 0 && o.sample_rate != source->sample_rate)
    std::fprintf(stderr, "semhost: -r %g overrides the file's %g Hz\n", o.sample_rate, source->sample_rate);
  return source;
}

// The printed table's sixteen moments: spread evenly over a known length;
// over one not known before (CSV on standard input) every stride-th sample is
// kept, the stride doubling whenever 32 are held.
class TableRows {
 public:
  struct Row {
    uint64_t at;
    float input, output;
  };
  explicit TableRows(uint64_t length) : m_length(length) {
    for (uint64_t k = 0; k < 16 && length > 0; ++k)
      m_rows.push_back({std::min(length - 1, k * length / 16 + length / 32), 0, 0});
  }
  void Take(uint64_t pos, const float *in, const float *out, size_t n) {
    for (; m_next < m_rows.size() && m_rows[m_next].at < pos + n; ++m_next) {
      m_rows[m_next].input = in[m_rows[m_next].at - pos];
      m_rows[m_next].output = out[m_rows[m_next].at - pos];
    }
    if (m_length > 0) return;
    for (uint64_t at = (pos + m_stride - 1) / m_stride * m_stride; at < pos + n; at += m_stride) {
      m_kept.push_back({at, in[at - pos], out[at - pos]});
      if (m_kept.size() < 32) continue;
      for (size_t k = 0; 2 * k < m_kept.size(); ++k) m_kept[k] = m_kept[2 * k];
      m_kept.resize(16);
      m_stride *= 2;
      at = m_kept.back().at;  // the next one kept follows it by the new stride
    }
  }
  // Once the run is over.
  const std::vector<Row> &Rows() {
    if (m_length == 0 && m_rows.empty())
      for (size_t k = 0; k < 16 && k < m_kept.size(); ++k)
        m_rows.push_back(m_kept[k * m_kept.size() / std::min<size_t>(16, m_kept.size())]);
    return m_rows;
  }

 private:
  uint64_t m_length;
  std::vector<Row> m_rows;
  size_t m_next = 0;
  std::vector<Row> m_kept;
  uint64_t m_stride = 1;
};

// The -v lists: into temporary files as they come (memory stays flat for
// any length), printed after the run.
class StateLists {
 public:
  explicit StateLists(bool on) {
    if (!on) return;
    m_input = std::tmpfile();
    m_output = std::tmpfile();
    if (!m_input || !m_output) throw HostError("cannot make a temporary file for the -v lists");
  }
  ~StateLists() {
    if (m_input) std::fclose(m_input);
    if (m_output) std::fclose(m_output);
  }
  StateLists(const StateLists &) = delete;
  StateLists &operator=(const StateLists &) = delete;
  void Input(const InputStateChange &c) {
    if (m_input) std::fprintf(m_input, "  sample %9u  %s\n", c.sample, StateName(c.state));
  }
  void Output(const StateSent &c) {
    if (m_output) std::fprintf(m_output, "  sample %9u  pin %d  %s\n", c.clock, c.pin, StateName(c.state));
  }
  void Print(std::FILE *report) const {
    if (!m_input) return;
    std::fprintf(report, "\ninput states announced:\n");
    Copy(m_input, report);
    std::fprintf(report, "output states sent by the module:\n");
    Copy(m_output, report);
  }

 private:
  static void Copy(std::FILE *list, std::FILE *to) {
    std::rewind(list);
    char chunk[1 << 14];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, list)) > 0;) std::fwrite(chunk, 1, n, to);
    if (std::ferror(list)) throw HostError("cannot read back the -v lists from their temporary file");
  }
  std::FILE *m_input = nullptr;
  std::FILE *m_output = nullptr;
};

// The whole run, kept only for the plot.
struct PlotRecording {
  std::vector<float> input, output;
  std::vector<InputStateChange> input_states;
  std::vector<StateSent> output_states;
  std::vector<uint8_t> asleep;

  void WriteTo(PendingOutput &plot, SignalRunResult &r, const HostConfig &config) {
    r.outputs = {std::move(output)};
    r.input_states = std::move(input_states);
    r.output_states = std::move(output_states);
    r.asleep = std::move(asleep);
    try {
      WriteRunPlot(plot.Path(), input, r, config.sample_rate, config.block_size);
    } catch (const HostError &e) {
      throw plot.Failed(e);
    }
    plot.Commit();
  }
};

// Clipping loses data: said with what it cut and how to keep it.
void SayClipped(const SignalSink &sink, const RunOptions &o, bool with_input, const SignalRunResult &r, uint64_t fed) {
  const std::vector<Clipping> clipped = sink.Clipped();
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
}

// A readable digest: the input in volts and the first output scaled by ten
// (hertz for a pitch converter), at a few moments.
void PrintTable(const std::vector<TableRows::Row> &rows, const SignalRunResult &r, double rate) {
  std::printf("%10s  %10s  %14s  %s\n", "time (s)", "input (V)", r.output_names[0].c_str(), "x10");
  for (const TableRows::Row &row : rows)
    std::printf("%10.4f  %10.4f  %14.7g  %.7g\n", row.at / rate, FromHostScale(row.input),
                static_cast<double>(row.output), FromHostScale(row.output));
}

void PrintSummary(std::FILE *report, const RunOptions &o, const Plugin &plugin, const SignalRunResult &r, uint64_t fed,
                  const HostConfig &config, size_t tone) {
  std::fprintf(report, "\n%s: %llu samples at %g Hz, block size %d\n", plugin.Description().name.c_str(),
               static_cast<unsigned long long>(fed), static_cast<double>(config.sample_rate), config.block_size);
  std::fprintf(report, "  process calls      %llu\n", static_cast<unsigned long long>(r.stats.process_calls));
  std::fprintf(report, "  samples converted  %llu\n", static_cast<unsigned long long>(r.stats.samples_processed));
  std::fprintf(report, "  sleep requests     %llu\n", static_cast<unsigned long long>(r.stats.sleep_requests));
  std::fprintf(report, "  input states       %llu announced, output states %llu sent\n",
               static_cast<unsigned long long>(r.input_state_count),
               static_cast<unsigned long long>(r.output_state_count));
  if (!o.output.empty())
    std::fprintf(report, "  written to         %s\n", o.output == "-" ? "standard output" : o.output.c_str());
  if (!o.plot.empty()) std::fprintf(report, "  plot               %s\n", o.plot.c_str());
  if (!o.tone.empty())
    std::fprintf(report, "  tone               %s (following '%s')\n", o.tone.c_str(), r.output_names[tone].c_str());
}

}  // namespace

int RunCommand(const RunOptions &o) {
  GuardPlugins(o.load_timeout);
  // Outputs are settled before any work, and replace their targets at the end.
  std::optional<PendingOutput> output, plot, tone;
  if (!o.output.empty()) CheckSignalOutputName(o.output);
  if (!o.plot.empty()) CheckPlotName(o.plot);
  if (!o.tone.empty()) CheckSoundOutputName(o.tone, "--tone");
  if (!o.output.empty() && o.output != "-")
    output.emplace(o.output, std::vector<std::string>{o.plugin, o.input}, std::vector<std::string>{o.plot, o.tone});
  if (!o.plot.empty())
    plot.emplace(o.plot, std::vector<std::string>{o.plugin, o.input}, std::vector<std::string>{o.tone});
  if (!o.tone.empty()) tone.emplace(o.tone, std::vector<std::string>{o.plugin, o.input});
  const Plugin plugin(o.plugin);
  const std::unique_ptr<SignalSource> source = OpenRunInput(o);
  HostConfig config;
  config.sample_rate = o.sample_rate > 0 ? o.sample_rate : source->sample_rate > 0 ? source->sample_rate : 44100.0f;
  config.block_size = o.block_size;
  config.call_form = o.call_form;
  if (config.block_size < 1) throw HostError("block size must be at least 1");
  const uint64_t length = source->length;
  // A rate the output cannot hold stops the run before any work (the
  // channel count matters only for the header's bytes a second: one is the
  // most lenient; the sink checks again with the real count).
  if (!o.output.empty()) CheckSignalOutputRate(o.output, config.sample_rate, 1, o.format);
  if (tone) CheckSignalOutputRate(o.tone, config.sample_rate, 1, SampleFormat::Float32);

  // The run streams: each block goes to the output file as it comes; the
  // table keeps its sixteen rows, the plot (only) the whole signal. A CSV is
  // a table with the input beside the outputs; a WAV holds the outputs, the
  // input first only when asked.
  const bool with_input = SignalOutputIsTable(o.output) || o.with_input;
  std::unique_ptr<SignalSink> sink;
  TableRows table(length);
  StateLists lists(o.verbose);
  PlotRecording recording;
  RunObserver observer;
  // The tone follows one sample output, heard as a frequency in the host's scale.
  std::unique_ptr<ToneWriter> tone_writer;
  size_t tone_output = 0;
  observer.pins = [&](const std::vector<std::string> &names) {
    if (tone) tone_output = ChooseToneOutput(names, o.tone_output, o.plugin);
  };
  observer.input_state = [&](const InputStateChange &c) {
    lists.Input(c);
    if (plot) recording.input_states.push_back(c);
  };
  observer.output_state = [&](const StateSent &c) {
    lists.Output(c);
    if (plot) recording.output_states.push_back(c);
  };
  observer.asleep = [&](bool asleep) {
    if (plot) recording.asleep.push_back(asleep);
  };
  observer.begin = [&](const std::vector<std::string> &names) {
    if (tone) tone_writer = std::make_unique<ToneWriter>(tone->Path(), config.sample_rate);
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
    if (tone_writer) tone_writer->Write(outs[tone_output], n);
    table.Take(pos, in, outs[0], n);
    if (plot) {
      recording.input.insert(recording.input.end(), in, in + n);
      recording.output.insert(recording.output.end(), outs[0], outs[0] + n);
    }
  };
  // Progress only where someone watches: never into a log.
  const bool show_progress = IsTerminal(stderr) && length > static_cast<uint64_t>(config.sample_rate * 30.0);
  int shown = -1;
  observer.progress = [&](double f) {
    const int percent = static_cast<int>(f * 100);
    if (!show_progress || percent == shown) return;
    shown = percent;
    std::fprintf(stderr, "\rprocessing %3d%%%s", percent, f >= 1.0 ? "\n" : "");
  };
  observer.note = [](const std::string &note) { std::fprintf(stderr, "semhost: %s\n", note.c_str()); };
  SignalRunResult r = RunSignal(plugin, config, *source, o.settings, observer);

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
    SayClipped(*sink, o, with_input, r, fed);
  } else if (o.output.empty()) {
    PrintTable(table.Rows(), r, config.sample_rate);
  }
  if (tone_writer) {
    try {
      tone_writer->Close();
    } catch (const HostError &e) {
      throw tone->Failed(e);
    }
    tone->Commit();
  }
  if (plot) recording.WriteTo(*plot, r, config);
  lists.Print(report);
  PrintSummary(report, o, plugin, r, fed, config, tone_output);
  return 0;
}

}  // namespace semhost
