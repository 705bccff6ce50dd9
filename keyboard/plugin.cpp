// Ostinel's description and its two halves.
#include <new>

#include "keyboard/GuiModule.h"
#include "keyboard/Module.h"
#include "se_sdk2/se_entry.h"

namespace se_plugin {

// Adjacent string literals join into one text, so each line of the description carries its own \n.
// Leaving one out runs two displayed lines together.
const Description kDescription = {
    "Ostinel",
    "Tarvik\n"
    "By the Ostinel developers - https://ostinel.invalid/\n"
    "\n"
    "Free to use; donations are welcome.\n"
    "\n"
    "Animates incoming midi data for keys,\n"
    "pitch bend and Mod Wheel, and sends midi data from GUI.\n"
    "The 4 modes do different combinations, mode 3 will do both\n"
    "and act as a midi through so the module can be connected first\n"
    "at the synths midi input.\n"
    "\n"
    "Reset Full - Performs full midi reset (panic).\n"
    "Reset Floats - Resets animation only.\n"
    "transpose - trnasposes all incoming midi data at the output.\n"
    "Octave - raises the display keyboad pitch by octaves.\n"
    "Velocity - Sets velocity of GUI Keyboard\n"
    "Retrigger - retriggers any sticky notes on the GUI.\n"
    "Floats - attach keys, mod wheel + pitch bender\n"
    "\n"
    "Thanks to our testers for their support and testing.\n"
    "Thanks to everyone who helped with pitch bend.",
    true,
    MODFLAGS_GUI_HALF,
};

// The nothrow form yields a null pointer when memory runs out, and then the constructor is not
// run. Construction sends nothing to the GUI half; Module does that in Open.
SEModule_base *MakeAudioHalf(SeHostCallback callback, int32_t host_handle) {
  return new (std::nothrow) Module(callback, host_handle);
}

// The object has to come from new, because SEGUI_base::Dispatch ends its life with delete this on
// GUIOP_CLOSE.
SEGUI_base *MakeGuiHalf(SeHostCallback callback, int32_t host_handle) {
  return new (std::nothrow) GuiModule(callback, host_handle);
}

}  // namespace se_plugin
