/*
 * Loads one plug-in and prints its description, then a table of its pins, which come from an audio
 * instance made for the purpose. Errors are not caught here: they leave as exceptions for the
 * caller to report.
 */
#include <cstdio>

#include "host/cli/info_command.h"
#include "host/core/audio_instance.h"
#include "host/core/plugin.h"

namespace semhost {

int InfoCommand(const InfoOptions &o) {
  // Must come before the next line, which loads the module under this limit.
  GuardPlugins(o.load_timeout);
  const Plugin plugin(o.plugin);
  const PluginDescription &d = plugin.Description();
  std::printf("%s  (%s)\n", d.name.c_str(), o.plugin.c_str());
  std::printf("  id        %s\n", d.id.c_str());
  if (d.flags_written)
    std::printf("  flags     0x%x\n", static_cast<unsigned>(d.flags));
  else
    std::printf("  flags     (not written)\n");
  std::printf("  revision  %d\n", d.interface_revision);
  std::printf("  about\n");
  size_t start = 0;
  // With <= the text after the last newline is printed even when empty: "a\n" gives the lines "a"
  // and "", and an empty text gives one blank line.
  while (start <= d.about.size()) {
    size_t end = d.about.find('\n', start);
    if (end == std::string::npos) end = d.about.size();
    std::printf("    | %s\n", d.about.substr(start, end - start).c_str());
    start = end + 1;
  }

  const AudioInstance instance(plugin, HostConfig{});
  const auto &pins = instance.Pins();
  std::printf("\npins: %zu described, %d audio-side\n", pins.size(), instance.AudioPinCount());
  std::printf("  %3s  %-24s %-5s %-6s %-8s %-10s %s\n", "idx", "name", "dir", "type", "default", "flags",
              "audio  detail");
  for (const auto &p : pins) {
    char audio[16];
    if (p.audio_number >= 0)
      std::snprintf(audio, sizeof audio, "%d", p.audio_number);
    else
      std::snprintf(audio, sizeof audio, "gui");
    // The quotes tell an empty default or detail from an absent one, which shows as a bare dash.
    std::printf("  %3d  %-24s %-5s %-6s %-8s %-10s %-6s %s\n", p.index, ("\"" + p.name + "\"").c_str(),
                DirectionName(p.direction), DataTypeName(p.data_type),
                p.default_text ? ("\"" + *p.default_text + "\"").c_str() : "-", FlagNames(p.flags).c_str(), audio,
                p.type_detail ? ("\"" + *p.type_detail + "\"").c_str() : "-");
  }
  return 0;
}

}  // namespace semhost
