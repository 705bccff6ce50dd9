// The GUI half under gestures at and beyond its panel, and every pin changed.
#include <climits>

#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

Result GuiGestures(const Context &c) {
  const Plugin p(c.plugin);
  Session s(p, HostConfig{}, true);
  if (!s.Gui()) Skip("no GUI half");
  s.Open();
  GuiInstance &g = *s.Gui();
  for (auto size : {std::pair<int, int>{140, 50}, {1, 1}, {0, 0}, {7, 5}, {INT_MAX, INT_MAX}, {-5, -5}}) {
    g.SetPanelSize(size.first, size.second);
    const int w = size.first, h = size.second;
    const int xs[] = {-1, 0, w / 2, w - 1, w, INT_MIN, INT_MAX};
    const int ys[] = {-1, 0, h / 2, h - 1, h, INT_MIN, INT_MAX};
    for (int flags : {0, int{GUI_MOUSE_SHIFT}, int{GUI_MOUSE_CTRL}, GUI_MOUSE_SHIFT | GUI_MOUSE_CTRL})
      for (int x : xs)
        for (int y : ys) {
          g.MouseDown(x, y, flags);
          for (int to_x : {xs[0], xs[2], xs[5], xs[6]}) g.MouseMove(to_x, y, flags);
          for (int to_y : {ys[0], ys[2], ys[5], ys[6]}) g.MouseMove(x, to_y, flags);
          g.MouseUp(x, y, flags);
        }
  }
  // Every pin to its limits and past them, as a patch could hold it.
  for (const auto &pin : s.Pins().Pins())
    for (const auto &v : ValuesAtAndBeyondLimits(pin)) s.SetPin(pin.index, v);
  return {};
}

}  // namespace

std::vector<Check> GuiChecks() {
  return {
      {"gui.gestures", "mouse at and beyond the panel's edges, every pin changed", &GuiGestures},
  };
}

}  // namespace semhost::check
