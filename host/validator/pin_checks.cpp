// Pin descriptions as the host reads them, and hosts that describe fewer
// or more pins than the module declares.
#include "host/core/audio_instance.h"
#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

Result PinDescriptions(const Context &c) {
  const Plugin p(c.plugin);
  const AudioInstance a(p, HostConfig{});
  const auto &pins = a.Pins();
  std::string warn;
  for (size_t i = 0; i < pins.size(); ++i) {
    const PinDescription &d = pins[i];
    const std::string at = "pin " + std::to_string(d.index) + " \"" + d.name + "\": ";
    Expect(!d.name.empty(), at + "no name");
    Expect(d.direction == DR_INPUT || d.direction == DR_OUT || d.direction == DR_PARAMETER,
           at + "unknown direction " + std::to_string(d.direction));
    const int t = d.data_type;
    Expect(t >= 0 && t <= 8, at + "unknown data type " + std::to_string(t));
    if (t == 3 || t == 7) warn += at + "data type " + std::to_string(t) + " gets no storage; ";
    Expect(!(d.flags & IO_PATCH_STORE) || (d.flags & IO_PRIVATE) || d.direction == DR_OUT ||
               (d.flags & IO_UI_COMMUNICATION),
           at + "breaks the store rule");
    Expect(!(d.flags & IO_AUTO_REPEAT) || i + 1 == pins.size(), at + "auto-repeat before the last description");
    if (t == DT_CHOICE && d.type_detail) {
      const TypeDetail detail = ParseTypeDetail(*d.type_detail);
      Expect(detail.kind != TypeDetail::None, at + "type detail \"" + *d.type_detail + "\" does not parse");
      if (d.default_text) {
        const PinValue v = ParsePinValue(d, *d.default_text, ValueSource::Default);
        bool inside = false;
        if (detail.kind == TypeDetail::Range) inside = v.bits >= detail.low && v.bits <= detail.high;
        for (const auto &item : detail.items) inside |= item.second == v.bits;
        Expect(inside, at + "default \"" + *d.default_text + "\" outside its " +
                           (detail.kind == TypeDetail::Range ? "range" : "list"));
      }
    }
  }
  if (!warn.empty()) return {Status::Warning, warn};
  return {};
}

// A host may report any pin count: fewer pins than described (the rest must
// not be touched) or more (left unset unless the last description repeats). The module is opened and worked with each
// count from 0 to a few past the described one; a crash is the result.
Result ShortPinCounts(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  int described;
  {
    const AudioInstance probe(p, HostConfig{});
    described = probe.AudioPinCount();
  }
  for (int count = 0; count <= described + 3; ++count) {
    HostConfig config;
    config.block_size = 64;
    config.host_pin_count = count;
    Session s(p, config, true);
    s.Open();
    AudioInstance &a = s.Audio();
    // Every state on every pin number the host has, described or not.
    for (int pin = 0; pin < count; ++pin)
      for (int state : {PIN_STREAMING, PIN_IDLE, PIN_CHANGED_ONCE}) a.ScheduleState(pin, state, a.Clock() + rng() % 64);
    Exercise(s, rng, 2);
    for (const auto &pin : s.Pins().Pins()) {
      if (!pin.IsInput() || pin.data_type == DT_MIDI_STREAM || pin.data_type == DT_FSAMPLE) continue;
      PinValue v = PinValue::OfInt(static_cast<int32_t>(rng() % 3));
      if (pin.data_type == DT_REAL32) v = PinValue::OfFloat(0.25f * static_cast<float>(rng() % 5));
      s.SetPin(pin.index, v);
    }
    s.RunTo(a.Clock() + 128);
  }
  return {Status::Passed, "host pin counts 0 to " + std::to_string(described + 3)};
}

}  // namespace

std::vector<Check> PinChecks() {
  return {
      {"pins.descriptions", "names, directions, types, store rule, type details, defaults, auto-repeat",
       &PinDescriptions},
      {"pins.short-count", "host pin counts from 0 to past the described count: nothing missing is touched",
       &ShortPinCounts},
  };
}

}  // namespace semhost::check
