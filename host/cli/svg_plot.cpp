/*
 * Draws a finished run as one SVG with two panels over a shared time axis, the input above and the
 * first output below. CheckPlotName judges the file name alone and opens nothing. WriteRunPlot
 * goes over the samples twice: once to find the value ranges, then to write the traces scaled by
 * them. The shading from Stretches is written ahead of the traces, because SVG paints later
 * elements over earlier ones.
 */
#include "host/cli/svg_plot.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/core/host_error.h"
#include "host/core/host_scale.h"
#include "host/core/output_file.h"
#include "host/core/native_path.h"
#include "se_sdk2/se_abi.h"

namespace semhost {

namespace {

constexpr double kWidth = 960, kLeft = 70, kRight = 20, kPanel = 170, kGap = 40, kTop = 30;

struct Stretch {
  // Half-open: from is the first sample, to is one past the last.
  size_t from, to;  // samples
  const char *kind;
};

// The input states must be in sample order, since one index walks them once across the blocks.
// block must be above 0, or the start would never advance. With length 1000 and block 256 the last
// block is cut to 768..1000; length 0 gives an empty list.
std::vector<Stretch> Stretches(const SignalRunResult &run, size_t length, int block) {
  std::vector<Stretch> out;
  size_t change = 0;
  // Until the first input state is reached the input counts as not streaming, so a run opens as
  // settling unless a state in the first block says otherwise.
  int state = PIN_CHANGED_ONCE;
  // Block by block: streaming when the input streams by the block's end;
  // asleep when the module slept through the whole block; else settling
  // (including the block that ends with the request to sleep).
  for (size_t b = 0; b * block < length; ++b) {
    const size_t start = b * static_cast<size_t>(block);
    const size_t end = std::min(length, start + static_cast<size_t>(block));
    while (change < run.input_states.size() && run.input_states[change].sample < end)
      state = run.input_states[change++].state;
    // Both this block's flag and the previous one's must be set: with flags 0, 1, 1 block 1 is
    // still settling and block 2 is asleep. Block 0 has no predecessor and so is never asleep.
    const bool slept = b > 0 && b < run.asleep.size() && run.asleep[b] && run.asleep[b - 1];
    const char *kind = state == PIN_STREAMING ? "streaming" : slept ? "asleep" : "settling";
    if (!out.empty() && out.back().kind == kind)
      out.back().to = end;
    else
      out.push_back({start, end, kind});
  }
  return out;
}

}  // namespace

void CheckPlotName(const std::string &path) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // The length must exceed 4, so a bare ".svg" is refused, while "A.SVG" passes because case is
  // folded.
  const bool svg = path.size() > 4 && lower(path[path.size() - 4]) == '.' && lower(path[path.size() - 3]) == 's' &&
                   lower(path[path.size() - 2]) == 'v' && lower(path[path.size() - 1]) == 'g';
  if (path == "-") throw HostError("cannot draw the plot on standard output (-): name an .svg file");
  // A path that WrittenDirectly accepts needs no .svg ending.
  if (!svg && !WrittenDirectly(path)) throw HostError("cannot write '" + path + "': --plot draws SVG; name it .svg");
}

void WriteRunPlot(const std::string &path, const std::vector<float> &input, const SignalRunResult &run,
                  float sample_rate, int block_size) {
  std::FILE *f = OpenFile(path, "wb");  // LF line ends on every platform
  if (!f) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
  const size_t n = input.size();
  const double plot_w = kWidth - kLeft - kRight;
  const double height = kTop + 2 * kPanel + kGap + 50;
  // A single sample would divide by zero, so it sits at the left edge. Otherwise sample 0 lands on
  // x 70 and the last one on x 940.
  const auto x_of = [&](size_t i) { return kLeft + plot_w * (n > 1 ? static_cast<double>(i) / (n - 1) : 0.0); };

  // The ranges start inside out, so a minimum still above its maximum after the loop means no
  // usable sample was found.
  double vmin = 1e300, vmax = -1e300, hmin = 1e300, hmax = -1e300;
  // Without any output the input is drawn in both panels. The loops index this by the input's
  // positions, so the first output must hold at least as many samples as the input.
  const std::vector<float> &out = run.outputs.empty() ? input : run.outputs[0];
  for (size_t i = 0; i < n; ++i) {
    const double v = FromHostScale(input[i]), h = FromHostScale(out[i]);
    if (std::isfinite(v)) vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    if (std::isfinite(h) && h > 0) hmin = std::min(hmin, h), hmax = std::max(hmax, h);
  }
  if (vmin > vmax) vmin = 0, vmax = 1;
  // A flat signal would make yv divide by zero; a constant 1 V gets the range 0.5 to 1.5.
  if (vmax - vmin < 1e-9) vmin -= 0.5, vmax += 0.5;
  if (hmin > hmax) hmin = 1, hmax = 10;
  // The log axis spans whole decades and at least one: 55 to 880 Hz gives 1 to 3, that is 10 to
  // 1000 Hz, and a steady 100 Hz gives 2 to 3.
  const double lmin = std::floor(std::log10(hmin)), lmax = std::max(lmin + 1, std::ceil(std::log10(hmax)));
  const double top2 = kTop + kPanel + kGap;
  // SVG's y grows downwards, hence the 1 minus: vmax falls on the panel's top edge and vmin on its
  // bottom edge.
  const auto yv = [&](double v) { return kTop + kPanel * (1 - (v - vmin) / (vmax - vmin)); };
  const auto yh = [&](double h) { return top2 + kPanel * (1 - (std::log10(h) - lmin) / (lmax - lmin)); };

  std::fprintf(f,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" font-family=\"sans-serif\" "
               "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
               kWidth, height);
  static const struct {
    const char *kind, *fill;
  } kFills[] = {{"streaming", "#dbeafe"}, {"settling", "#fef3c7"}, {"asleep", "#e5e7eb"}};
  for (const auto &s : Stretches(run, n, block_size)) {
    const char *fill = "#ffffff";
    for (const auto &k : kFills)
      if (k.kind == s.kind) fill = k.fill;
    // Both panels get the same shading. The width has a floor of 0.5, so a stretch of a single
    // sample still shows.
    for (double top : {kTop, top2})
      std::fprintf(f, "<rect class=\"%s\" x=\"%.1f\" y=\"%g\" width=\"%.1f\" height=\"%g\" fill=\"%s\"/>\n", s.kind,
                   x_of(s.from), top, std::max(0.5, x_of(s.to ? s.to - 1 : 0) - x_of(s.from)), kPanel, fill);
  }
  // Two traces, at most one point per pixel column.
  const size_t stride = std::max<size_t>(1, n / static_cast<size_t>(plot_w * 2));
  for (int trace = 0; trace < 2; ++trace) {
    std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"",
                 trace ? "#b91c1c" : "#1d4ed8");
    // The stride comes from twice the plot width, 1740: 88200 samples step by 50 and give 1764
    // points. Shorter signals than that step by 1.
    for (size_t i = 0; i < n; i += stride) {
      const double v = FromHostScale(trace ? out[i] : input[i]);
      // Zero and negative output has no logarithm. A skipped point leaves no gap, as the polyline
      // joins its neighbours.
      if (!std::isfinite(v) || (trace && v <= 0)) continue;
      std::fprintf(f, "%.1f,%.1f ", x_of(i), trace ? yh(std::clamp(v, std::pow(10, lmin), std::pow(10, lmax))) : yv(v));
    }
    std::fprintf(f, "\"/>\n");
  }
  // Axes and labels.
  std::fprintf(f, "<text x=\"%g\" y=\"%g\">input (V)</text>\n", kLeft, kTop - 8);
  std::fprintf(f, "<text x=\"%g\" y=\"%g\">output (Hz, log scale)</text>\n", kLeft, top2 - 8);
  for (int k = 0; k <= 4; ++k) {
    const double v = vmin + (vmax - vmin) * k / 4;
    std::fprintf(f, "<text x=\"%g\" y=\"%.1f\" text-anchor=\"end\">%.2f</text>\n", kLeft - 6, yv(v) + 4, v);
  }
  // lmin and lmax are whole numbers, so stepping by 1 labels each decade, both ends included.
  for (double l = lmin; l <= lmax; ++l)
    std::fprintf(f, "<text x=\"%g\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", kLeft - 6, yh(std::pow(10, l)) + 4,
                 std::pow(10, l));
  const double seconds = n / static_cast<double>(sample_rate);
  for (int k = 0; k <= 8; ++k)
    std::fprintf(f, "<text x=\"%.1f\" y=\"%g\" text-anchor=\"middle\">%.3g s</text>\n", kLeft + plot_w * k / 8,
                 top2 + kPanel + 16, seconds * k / 8);
  double lx = kLeft;
  for (const auto &k : kFills) {
    std::fprintf(f,
                 "<rect x=\"%g\" y=\"%g\" width=\"14\" height=\"10\" fill=\"%s\" stroke=\"#999\"/>"
                 "<text x=\"%g\" y=\"%g\">%s</text>\n",
                 lx, height - 18, k.fill, lx + 18, height - 9, k.kind);
    lx += 110;
  }
  for (double top : {kTop, top2})
    std::fprintf(f, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#444\"/>\n", kLeft, top,
                 plot_w, kPanel);
  std::fprintf(f, "</svg>\n");
  // The error flag has to be read while the stream is still open. fclose stands first in the test
  // below, so the file is closed even after a failed write, and its own result catches data that
  // could not be flushed.
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
}

}  // namespace semhost
