// Corvane's description and its one half.
#include <new>

#include "se_sdk2/se_entry.h"
#include "se_version.h"
#include "voltstohertz/VoltsToHertzModule.h"

namespace se_plugin {

// Holds the plugin's description and the factories for its two halves, of which only the audio one
// creates an object. Adjacent literals join into one string, so a stray comma would shift later
// fields.
const Description kDescription = {
    "Corvane",
    "Corvane - v" SE_VERSION
    "\n"
    "By the Corvane developers, released 2026-12-16\n"
    "\n"
    "Web: https://corvane.invalid/\n"
    "\n"
    "E-mail: corvane@corvane.invalid\n"
    "\n"
    "Converts Volts to Hertz.\n"
    "\n"
    "Set the Parameter 'Voltage for A4' to whatever voltage you want to represent A3 (440 hertz).",
    false,
    0,
};

// With nothrow, failed allocation yields null instead of throwing; nothing here keeps the pointer.
SEModule_base *MakeAudioHalf(SeHostCallback callback, int32_t host_handle) {
  return new (std::nothrow) VoltsToHertzModule(callback, host_handle);
}

// Null for any arguments, as there is no GUI half.
SEGUI_base *MakeGuiHalf(SeHostCallback, int32_t) { return nullptr; }

}  // namespace se_plugin
