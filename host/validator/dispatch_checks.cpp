// Opcodes the interface does not define, on both dispatchers: every one up
// to 1023, the int range's ends and random 32-bit values, each with a null
// and a non-null pointer. Each must answer 0 and change neither the record
// nor what the pointer points to.
#include <cstring>

#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

// Calls `dispatch` for every unknown opcode; `record` is what must not change.
template <class Record, class Dispatch>
void EveryUnknownOpcode(const char *side, std::initializer_list<int32_t> known, const Record *record, std::mt19937 &rng,
                        Dispatch dispatch) {
  alignas(16) unsigned char scratch[256] = {};
  for (int32_t op : UnknownOpcodes(known, rng)) {
    for (bool with_pointer : {false, true}) {
      const Record before = *record;
      const auto index = static_cast<int32_t>(rng()), value = static_cast<int32_t>(rng());
      const se_result_t r = dispatch(op, index, value, with_pointer ? scratch : nullptr);
      const std::string what =
          std::string(side) + " opcode " + std::to_string(op) + (with_pointer ? "" : " (null pointer)");
      Expect(r == 0, what + " answers " + std::to_string(r));
      Expect(std::memcmp(&before, record, sizeof before) == 0, what + " changes the record");
      for (unsigned char b : scratch) Expect(b == 0, what + " writes through its pointer");
    }
  }
}

Result UnknownAudioOpcodes(const Context &c) {
  const Plugin p(c.plugin);
  AudioInstance a(p, HostConfig{});
  a.Open();
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  EveryUnknownOpcode("audio",
                     {MOD_OPEN, MOD_CLOSE, MOD_SET_SAMPLE_RATE, MOD_SET_BLOCK_SIZE, MOD_GET_PIN_PROPERTIES, MOD_NOTIFY,
                      MOD_GUI_MESSAGE, MOD_GET_PROCESS_MEMBER},
                     a.Record(), rng, [&](int32_t op, int32_t index, int32_t value, void *ptr) {
                       return a.Dispatch(op, index, value, ptr, 1.5f);
                     });
  return {};
}

Result UnknownGuiOpcodes(const Context &c) {
  const Plugin p(c.plugin);
  Session s(p, HostConfig{}, true);
  if (!s.Gui()) Skip("no GUI half");
  s.Open();
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  GuiInstance &g = *s.Gui();
  EveryUnknownOpcode("GUI",
                     {GUIOP_OPEN, GUIOP_CLOSE, GUIOP_2, GUIOP_MOUSE_DOWN, GUIOP_MOUSE_UP, GUIOP_MOUSE_MOVE,
                      GUIOP_FROM_AUDIO, GUIOP_PIN_CHANGED, GUIOP_8, GUIOP_9, GUIOP_10, GUIOP_11, GUIOP_12},
                     g.Record(), rng, [&](int32_t op, int32_t index, int32_t value, void *ptr) {
                       return g.Dispatch(op, index, value, ptr, static_cast<int32_t>(rng()));
                     });
  return {};
}

}  // namespace

std::vector<Check> DispatchChecks() {
  return {
      {"dispatch.unknown-audio", "every unknown audio opcode (0..1023, random, any pointer) answers 0, changes nothing",
       &UnknownAudioOpcodes},
      {"dispatch.unknown-gui", "every unknown GUI opcode (0..1023, random, any pointer) answers 0, changes nothing",
       &UnknownGuiOpcodes},
  };
}

}  // namespace semhost::check
