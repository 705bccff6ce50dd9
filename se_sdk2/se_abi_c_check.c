/* The interface as a module written in C includes it: built as strict C11
   with every warning an error, so nothing C++-only slips into the header.
   Including it twice checks the guard; the functions below use each record,
   function type and enumeration family once, as C spells them. */
#include "se_sdk2/se_abi.h"
#include "se_sdk2/se_abi.h"

int32_t se_abi_c_check_flags(const ModuleDescription *d, const SEPinProperties *p);

int32_t se_abi_c_check_flags(const ModuleDescription *d, const SEPinProperties *p) {
  ModuleRecord r = {SE_AUDIO_MAGIC, 1, 0, NULL, 0, NULL, NULL, NULL, {0, 0, 0, 0}, 44100.0f, 1024};
  GuiRecord g = {SE_GUI_MAGIC, 1, NULL, 0, NULL, {0, 0, 0, 0, 0}};
  ModuleEvent e = {0, EV_MIDI, 0x7BB0, 0, 0, 0};
  ProcessMemberInfo m = {1, 8, NULL, 1002};
  GuiMouseContext c = {140, 50};
  SeGetModuleProperties describe = NULL;
  SeMakeModule make = NULL;
  SeHostCallback host = NULL;
  SeGuiDispatcher gui = g.dispatcher;
  SeEventFunction event = r.event_function;
  (void)describe, (void)make, (void)host, (void)gui, (void)event;
  if (d->interface_revision != SE_INTERFACE_REVISION || (d->flags & MODFLAGS_GUI_HALF) != MODFLAGS_GUI_HALF) return 0;
  if (p->data_type == DT_FSAMPLE && p->direction == DR_INPUT && (p->flags & IO_UI_COMMUNICATION) == 0)
    return r.block_size + e.event_type + m.layout_code + c.width + PIN_STREAMING + MOD_GUI_MESSAGE + GUIOP_FROM_AUDIO +
           HOST_SLEEP + GUIHOST_SEND_TO_AUDIO + SE_KIND_GUI + GUI_MOUSE_CTRL;
  return (int32_t)(offsetof(ModuleRecord, block_size) + sizeof(se_result_t));
}
