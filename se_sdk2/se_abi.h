// The binary interface between a module library and its host: exports,
// records, opcodes and enumerations. Host and modules both build against this
// header, and it compiles as C11 as well as C++: only the enumerations' fixed
// 32-bit type is C++'s (in C they are plain int, 32 bits on every target here).
//
// Layouts are those of the host's 32-bit x86 interface (pointers and int are
// 4 bytes, little-endian). 64-bit builds (development, sanitizers, Wine) keep
// every field in its order; fields that hold an address (pointers, entry
// points, `object`, member-pointer words, `ModuleEvent::target` and `link`)
// become pointer-sized, every other field keeps its 32 bits, and the compiler's
// natural alignment applies. Dispatcher and callback results are `se_result_t`:
// exactly `int` in 32-bit builds, pointer-sized in 64-bit ones, because some
// carry addresses. The table of static_asserts at the end freezes the 32-bit
// layout.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define SE_EXTERN_C extern "C"
#define SE_ENUM_BASE : int32_t  // C++: the enums are 32-bit as the records are
#else
#include <assert.h>  // static_assert
#include <stddef.h>
#include <stdint.h>
#define SE_EXTERN_C
#define SE_ENUM_BASE
#endif

// Entry points and callbacks use the platform's default C calling convention
// (cdecl on 32-bit Windows). Spelled out so a change of compiler default
// cannot silently break the interface.
#if defined(_WIN32) && !defined(_WIN64)
#define SE_CDECL __cdecl
#else
#define SE_CDECL
#endif

#if defined(_WIN32)
#define SE_EXPORT SE_EXTERN_C __declspec(dllexport)
#else
#define SE_EXPORT SE_EXTERN_C __attribute__((visibility("default")))
#endif

typedef intptr_t se_result_t;  // int on 32-bit targets, checked below

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

// Pin data types. 3 and 7 are accepted and get no storage.
enum SE_ENUM_BASE {
  DT_CHOICE = 0,       // 16-bit signed: a choice from a list or a range
  DT_STRING = 1,       // text
  DT_MIDI_STREAM = 2,  // MIDI arrives as events and leaves through the host
  DT_SWITCH = 4,       // 8-bit on/off
  DT_FSAMPLE = 5,      // address of a buffer of 32-bit floats
  DT_REAL32 = 6,       // 32-bit float
  DT_INT32 = 8,        // 32-bit integer
};

// Pin states carried by EV_PIN_UPDATE and HOST_SET_PIN_STATE.
enum SE_ENUM_BASE {
  PIN_IDLE = 0,          // value stands still
  PIN_CHANGED_ONCE = 1,  // a one-off change
  PIN_STREAMING = 2,     // value changes every sample
};

enum SE_ENUM_BASE {
  DR_INPUT = 0,
  DR_OUT = 1,
  DR_PARAMETER = 3,  // a setting the host shows and stores; received like an input
};

enum SE_ENUM_BASE {
  IO_HOST_HINT = 0x2,
  IO_AUTO_REPEAT = 0x8,  // on the last description: extra host pins repeat it
  IO_PRIVATE = 0x100,
  IO_UI_COMMUNICATION = 0x400,  // GUI-side pin: no audio-side pin object
  IO_UI_DUAL = 0x8000,          // ...unless this is set as well
  IO_PATCH_STORE = 0x10000,
};

enum SE_ENUM_BASE {
  EV_PIN_UPDATE = 0,
  EV_MIDI = 2,
  EV_CALL_MEMBER = 21,
};

// When a call is legal, as the first word of each opcode's comment:
//   [!open]       after makeModule, before the half's open opcode
//   [open]        after the open opcode, before the close opcode
//   [any]         either of the two: from makeModule until the close opcode
//   & !nested     not from within another call into the same half (its
//                 callbacks included)
//   [in call]     (callbacks) from within a call the host makes into that half
//   [in process]  (callbacks) from within a process function
// Nothing is legal after the close opcode: the record is gone. The reference
// host checks its own side of these rules on every call and refuses a call
// out of order before the module sees it.

// Which thread makes which call. The host runs many instances of each half
// at once; the module takes no lock and relies on these, one line each:
//   - makeModule, and every audio-side call before MOD_OPEN returns: the UI thread.
//   - An open audio half (dispatcher, process function, event entry): the audio thread.
//   - MOD_CLOSE: the UI thread, while the audio thread leaves that half alone.
//   - Pin values the host writes into an open audio half: the audio thread, before the event telling of them.
//   - Every GUI half of a library, every call: one UI thread, one call at a time.
//   - A callback: on the thread of the call it comes from, from within that call.
//   - GUIHOST_SEND_TO_AUDIO: arrives as MOD_GUI_MESSAGE on the audio thread, at the start of a later block.
//   - HOST_SEND_TO_GUI: arrives as GUIOP_FROM_AUDIO on the UI thread, after the call that sent it.
//   - MOD_GET_PROCESS_MEMBER: one thread; its record is read before any instance of the library is asked again.
//   - GetPin's GuiPinRef: used on the UI thread before any other GUI code of the library runs.
//   - A module's own statics: shared by instances the two threads call at once (so best none).

// Audio-side dispatcher opcodes (host -> module). The host makes one
// audio-side call at a time, never from within another: & !nested holds for
// every one, and for the process function and the event entry, which are
// [any] (until MOD_OPEN the process function is the framework's empty one).
// Every other opcode is [any] and answers 0.
enum SE_ENUM_BASE {
  MOD_OPEN = 0,                 // [!open] once, after the pin values are in place; builds the pins -> 0
  MOD_CLOSE = 1,                // [any] last call: the object destroys itself -> 1
  MOD_SET_SAMPLE_RATE = 2,      // [any] opt the rate -> 0
  MOD_SET_BLOCK_SIZE = 3,       // [!open] v the size of the host's buffers -> 0
  MOD_GET_PIN_PROPERTIES = 6,   // [any] i description, p SEPinProperties -> 1, or 0 past the last
  MOD_NOTIFY = 8,               // [any] i index (> 0 also reaches OnNotifyIndex) -> 0
  MOD_GUI_MESSAGE = 12,         // [open] v id, i payload bytes, p payload -> 0
  MOD_GET_PROCESS_MEMBER = 13,  // [any] -> address of the library's ProcessMemberInfo
};

// GUI-side dispatcher opcodes (host -> module). One call at a time, but one
// may come from within the half's own callback (GUIOP_PIN_CHANGED does). Each
// answers 0 unless noted; every other opcode is [any] and answers 0 too.
enum SE_ENUM_BASE {
  GUIOP_OPEN = 0,         // [!open] once; i 1 for the flag
  GUIOP_CLOSE = 1,        // [any & !nested] last call: the object deletes itself -> 1
  GUIOP_2 = 2,            // [any] i, p: the host's
  GUIOP_MOUSE_DOWN = 3,   // [open] p GuiMouseContext, i x, v y, opt GUI_MOUSE_* bits
  GUIOP_MOUSE_UP = 4,     // [open] as GUIOP_MOUSE_DOWN
  GUIOP_MOUSE_MOVE = 5,   // [open] as GUIOP_MOUSE_DOWN
  GUIOP_FROM_AUDIO = 6,   // [open] v id, i payload bytes, p payload (valid during the call)
  GUIOP_PIN_CHANGED = 7,  // [open] i pin index; from within the write that changed it
  GUIOP_8 = 8,            // [any] p a record whose third word goes back as GUIHOST_12's index
  GUIOP_9 = 9,            // [any] p: the host's
  GUIOP_10 = 10,          // [any] -> 1 when the module says so, else 0
  GUIOP_11 = 11,          // [any] i: the host's
  GUIOP_12 = 12,          // [any] i: the host's
};

// Audio-side host callback opcodes (module -> host). Unknown opcodes are
// [in call] and answer 0.
enum SE_ENUM_BASE {
  HOST_SET_PIN_STATE = 0,              // [in call] i pin, v PIN_* state, p sample clock -> 0
  HOST_QUERY_PIN = 1,                  // [in call] i pin -> the host's answer
  HOST_GET_SAMPLE_CLOCK = 3,           // [in call] -> the current sample clock
  HOST_SEND_MIDI = 4,                  // [in call] i pin, v short MIDI message word, p sample clock -> 0
  HOST_GET_PIN_BUFFER = 7,             // [in call] i pin -> buffer address
  HOST_GET_BUFFER_CLOCK = 8,           // [in call] i pin -> clock of the buffer's first element
  HOST_SLEEP = 10,                     // [in process] stop calling it until an event -> 0
  HOST_GET_PIN_COUNT = 14,             // [in call] -> the instance's audio-side pin count
  HOST_SEND_TO_GUI = 17,               // [in call] i payload bytes, v message id, p payload (copied) -> 0
  HOST_ADD_EVENT = 19,                 // [in call] p ModuleEvent, copied, not before the current clock -> 0
  HOST_PROCESS_FUNCTION_CHANGED = 22,  // [in call] the record's process_function changed -> 0
};

// GUI-side host callback opcodes (module -> host). [in call] includes
// makeModule here: the GUI half's constructor may already call the host.
// Numbered names are opcodes whose meaning lies with the host. Unknown
// opcodes are [in call] and answer 0.
enum SE_ENUM_BASE {
  GUIHOST_SEND_TO_AUDIO = 2,       // [in call] i data bytes, v message id, p data (copied) -> 0
  GUIHOST_3 = 3,                   // [in call]
  GUIHOST_SET_PIN_TEXT = 6,        // [in call] i pin, p text (copied) -> 0
  GUIHOST_GET_PIN_TEXT = 7,        // [in call] i pin -> host-owned text, valid until the next call
  GUIHOST_8 = 8,                   // [in call] -> what it is given
  GUIHOST_11 = 11,                 // [in call]
  GUIHOST_12 = 12,                 // [in call]
  GUIHOST_13 = 13,                 // [in call]
  GUIHOST_GET_PIN_VALUE = 14,      // [in call] i pin, p 32-bit cell to fill -> 0
  GUIHOST_SET_PIN_VALUE = 15,      // [in call] i pin, v integer or opt float -> 0
  GUIHOST_GET_PIN_WIDE_TEXT = 17,  // [in call] i pin; v 0 -> count with terminator; v count, p buffer -> fills it
  GUIHOST_SET_CAPTURE = 18,        // [in call] p mouse context -> 0
  GUIHOST_RELEASE_CAPTURE = 19,    // [in call] p mouse context -> 0
  GUIHOST_GET_CAPTURE = 20,        // [in call] p mouse context -> 1 when this half holds the capture
};

// makeModule's kinds: which half to create.
enum SE_ENUM_BASE {
  SE_KIND_AUDIO = 1,  // returns a ModuleRecord
  SE_KIND_GUI = 2,    // returns a GuiRecord, or null for a type without a GUI half
};

// Module description flags. The host alone reads them; a type with a GUI
// half sets both bits, one without sets neither.
enum SE_ENUM_BASE {
  MODFLAG_80 = 0x80,
  MODFLAG_100 = 0x100,
  MODFLAGS_GUI_HALF = MODFLAG_80 | MODFLAG_100,
};

// Modifier bits in the flags word of the GUI mouse opcodes.
enum SE_ENUM_BASE {
  GUI_MOUSE_SHIFT = 0x4,
  GUI_MOUSE_CTRL = 0x8,
};

#define SE_INTERFACE_REVISION 2230
#define SE_AUDIO_MAGIC 0x5345504Cu  // uint32_t
#define SE_GUI_MAGIC 0x5345504Du    // uint32_t

// ---------------------------------------------------------------------------
// Function types
// ---------------------------------------------------------------------------

// Both sides' host callbacks: (own record, opcode, index, value, ptr, opt).
typedef se_result_t(SE_CDECL *SeHostCallback)(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                              float opt);
typedef se_result_t(SE_CDECL *SeAudioDispatcher)(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                                 float opt);
// The GUI dispatcher's sixth argument is an int, taken bit for bit.
typedef se_result_t(SE_CDECL *SeGuiDispatcher)(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                               int32_t opt);
typedef void(SE_CDECL *SeProcessFunction)(void *object, int32_t buffer_offset, int32_t sample_count);
struct ModuleEvent;
struct ModuleDescription;
typedef void(SE_CDECL *SeEventFunction)(void *object, struct ModuleEvent *event);

typedef int32_t(SE_CDECL *SeGetModuleProperties)(int32_t index, struct ModuleDescription *desc);
typedef void *(SE_CDECL *SeMakeModule)(int32_t index, int32_t kind, SeHostCallback callback, int32_t host_handle);

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Filled by getModuleProperties; owned by the host.
typedef struct ModuleDescription ModuleDescription;
struct ModuleDescription {
  const char *name;            // module type name
  const char *id;              // identifier; the same text as the name here
  const char *about;           // lines split by '\n', none after the last
  int32_t reserved;            // never written
  int32_t flags;               // module flags; only GUI-carrying types write them
  int32_t interface_revision;  // 2230, written before the index is looked at
};

// Embedded in every audio-side module object; makeModule returns its address.
typedef struct ModuleRecord ModuleRecord;
struct ModuleRecord {
  uint32_t magic;                      // SE_AUDIO_MAGIC
  int32_t version;                     // 1
  int32_t host_handle;                 // from makeModule, never interpreted
  void *object;                        // module object containing this record
  int32_t reserved0;                   // 0
  SeAudioDispatcher dispatcher;        // host requests
  SeProcessFunction process_function;  // current process function, called per block
  SeEventFunction event_function;      // timed events
  int32_t reserved1[4];                // 0
  float sample_rate;                   // 44100 until the host sets it
  int32_t block_size;                  // 1024 until the host sets it
};

// Answer to MOD_GET_PROCESS_MEMBER; one per library, rewritten per request.
typedef struct ProcessMemberInfo ProcessMemberInfo;
struct ProcessMemberInfo {
  int32_t one;          // always 1
  int32_t member_size;  // bytes of the stored member pointer
  const void *member;   // address of the requesting object's m_process_member
  int32_t layout_code;  // member-pointer form: 1002 two words, 0 four words
};

// One pin description.
typedef struct SEPinProperties SEPinProperties;
struct SEPinProperties {
  void *value_address;       // module member holding the value, or null
  int32_t direction;         // DR_*
  int32_t data_type;         // DT_*
  const char *pin_name;      // name text
  const char *default_text;  // default as text, or null
  const char *type_detail;   // list "a=0,b=1" or range "range lo,hi", or null
  int32_t flags;             // IO_*
  int32_t reserved;          // 0
};

// A timed event, exchanged in both directions.
typedef struct ModuleEvent ModuleEvent;
struct ModuleEvent {
  uint32_t time_stamp;  // sample clock at which it takes effect
  int32_t event_type;   // EV_*
  int32_t value_a;      // new pin state, or the short MIDI message
  int32_t value_b;      // EV_MIDI: low 16 bits, sign-extended, are `extra`
  intptr_t target;      // pin number, member code address, or sender's value
  intptr_t link;        // 0 when sent by a module; the host's
};

// Embedded in every GUI-side module object; makeModule returns its address.
typedef struct GuiRecord GuiRecord;
struct GuiRecord {
  uint32_t magic;              // SE_GUI_MAGIC
  int32_t version;             // 1
  SeGuiDispatcher dispatcher;  // host requests
  int32_t host_handle;         // from makeModule, never read
  void *object;                // module object containing this record
  int32_t reserved[5];         // 0
};

// The GUI mouse context's first two words, as the host lays them out.
typedef struct GuiMouseContext GuiMouseContext;
struct GuiMouseContext {
  int32_t width;   // panel width
  int32_t height;  // panel height
};

// ---------------------------------------------------------------------------
// The interface, frozen: 32-bit layouts first, then the 64-bit ones
// ---------------------------------------------------------------------------
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#include <type_traits>
static_assert(std::is_same<se_result_t, int>::value, "results are plain int on 32-bit");
#else
static_assert(_Generic((se_result_t)0, int : 1, default : 0), "results are plain int on 32-bit");
#endif
static_assert(sizeof(float) == 4 && sizeof(int) == 4 && sizeof(void *) == 4, "ILP32");

static_assert(sizeof(ModuleDescription) == 0x18, "ModuleDescription");
static_assert(offsetof(ModuleDescription, name) == 0x00, "");
static_assert(offsetof(ModuleDescription, id) == 0x04, "");
static_assert(offsetof(ModuleDescription, about) == 0x08, "");
static_assert(offsetof(ModuleDescription, reserved) == 0x0C, "");
static_assert(offsetof(ModuleDescription, flags) == 0x10, "");
static_assert(offsetof(ModuleDescription, interface_revision) == 0x14, "");

static_assert(sizeof(ModuleRecord) == 56, "ModuleRecord");
static_assert(offsetof(ModuleRecord, magic) == 0x00, "");
static_assert(offsetof(ModuleRecord, version) == 0x04, "");
static_assert(offsetof(ModuleRecord, host_handle) == 0x08, "");
static_assert(offsetof(ModuleRecord, object) == 0x0C, "");
static_assert(offsetof(ModuleRecord, reserved0) == 0x10, "");
static_assert(offsetof(ModuleRecord, dispatcher) == 0x14, "");
static_assert(offsetof(ModuleRecord, process_function) == 0x18, "");
static_assert(offsetof(ModuleRecord, event_function) == 0x1C, "");
static_assert(offsetof(ModuleRecord, reserved1) == 0x20, "");
static_assert(offsetof(ModuleRecord, sample_rate) == 0x30, "");
static_assert(offsetof(ModuleRecord, block_size) == 0x34, "");

static_assert(sizeof(ProcessMemberInfo) == 16, "ProcessMemberInfo");
static_assert(offsetof(ProcessMemberInfo, one) == 0x00, "");
static_assert(offsetof(ProcessMemberInfo, member_size) == 0x04, "");
static_assert(offsetof(ProcessMemberInfo, member) == 0x08, "");
static_assert(offsetof(ProcessMemberInfo, layout_code) == 0x0C, "");

static_assert(sizeof(SEPinProperties) == 32, "SEPinProperties");
static_assert(offsetof(SEPinProperties, value_address) == 0x00, "");
static_assert(offsetof(SEPinProperties, direction) == 0x04, "");
static_assert(offsetof(SEPinProperties, data_type) == 0x08, "");
static_assert(offsetof(SEPinProperties, pin_name) == 0x0C, "");
static_assert(offsetof(SEPinProperties, default_text) == 0x10, "");
static_assert(offsetof(SEPinProperties, type_detail) == 0x14, "");
static_assert(offsetof(SEPinProperties, flags) == 0x18, "");
static_assert(offsetof(SEPinProperties, reserved) == 0x1C, "");

static_assert(sizeof(ModuleEvent) == 24, "ModuleEvent");
static_assert(offsetof(ModuleEvent, time_stamp) == 0x00, "");
static_assert(offsetof(ModuleEvent, event_type) == 0x04, "");
static_assert(offsetof(ModuleEvent, value_a) == 0x08, "");
static_assert(offsetof(ModuleEvent, value_b) == 0x0C, "");
static_assert(offsetof(ModuleEvent, target) == 0x10, "");
static_assert(offsetof(ModuleEvent, link) == 0x14, "");

static_assert(sizeof(GuiRecord) == 40, "GuiRecord");
static_assert(offsetof(GuiRecord, magic) == 0, "");
static_assert(offsetof(GuiRecord, version) == 4, "");
static_assert(offsetof(GuiRecord, dispatcher) == 8, "");
static_assert(offsetof(GuiRecord, host_handle) == 12, "");
static_assert(offsetof(GuiRecord, object) == 16, "");
static_assert(offsetof(GuiRecord, reserved) == 20, "");
#else
// 64-bit builds: the same fields in the same order, address fields widened
// to 8 bytes, natural alignment.
static_assert(sizeof(void *) == 8 && sizeof(se_result_t) == 8, "LP64 or LLP64");

static_assert(sizeof(ModuleDescription) == 0x28, "ModuleDescription");
static_assert(offsetof(ModuleDescription, name) == 0x00, "");
static_assert(offsetof(ModuleDescription, id) == 0x08, "");
static_assert(offsetof(ModuleDescription, about) == 0x10, "");
static_assert(offsetof(ModuleDescription, reserved) == 0x18, "");
static_assert(offsetof(ModuleDescription, flags) == 0x1C, "");
static_assert(offsetof(ModuleDescription, interface_revision) == 0x20, "");

static_assert(sizeof(ModuleRecord) == 0x50, "ModuleRecord");
static_assert(offsetof(ModuleRecord, magic) == 0x00, "");
static_assert(offsetof(ModuleRecord, version) == 0x04, "");
static_assert(offsetof(ModuleRecord, host_handle) == 0x08, "");
static_assert(offsetof(ModuleRecord, object) == 0x10, "");
static_assert(offsetof(ModuleRecord, reserved0) == 0x18, "");
static_assert(offsetof(ModuleRecord, dispatcher) == 0x20, "");
static_assert(offsetof(ModuleRecord, process_function) == 0x28, "");
static_assert(offsetof(ModuleRecord, event_function) == 0x30, "");
static_assert(offsetof(ModuleRecord, reserved1) == 0x38, "");
static_assert(offsetof(ModuleRecord, sample_rate) == 0x48, "");
static_assert(offsetof(ModuleRecord, block_size) == 0x4C, "");

static_assert(sizeof(ProcessMemberInfo) == 0x18, "ProcessMemberInfo");
static_assert(offsetof(ProcessMemberInfo, one) == 0x00, "");
static_assert(offsetof(ProcessMemberInfo, member_size) == 0x04, "");
static_assert(offsetof(ProcessMemberInfo, member) == 0x08, "");
static_assert(offsetof(ProcessMemberInfo, layout_code) == 0x10, "");

static_assert(sizeof(SEPinProperties) == 0x30, "SEPinProperties");
static_assert(offsetof(SEPinProperties, value_address) == 0x00, "");
static_assert(offsetof(SEPinProperties, direction) == 0x08, "");
static_assert(offsetof(SEPinProperties, data_type) == 0x0C, "");
static_assert(offsetof(SEPinProperties, pin_name) == 0x10, "");
static_assert(offsetof(SEPinProperties, default_text) == 0x18, "");
static_assert(offsetof(SEPinProperties, type_detail) == 0x20, "");
static_assert(offsetof(SEPinProperties, flags) == 0x28, "");
static_assert(offsetof(SEPinProperties, reserved) == 0x2C, "");

static_assert(sizeof(ModuleEvent) == 0x20, "ModuleEvent");
static_assert(offsetof(ModuleEvent, time_stamp) == 0x00, "");
static_assert(offsetof(ModuleEvent, event_type) == 0x04, "");
static_assert(offsetof(ModuleEvent, value_a) == 0x08, "");
static_assert(offsetof(ModuleEvent, value_b) == 0x0C, "");
static_assert(offsetof(ModuleEvent, target) == 0x10, "");
static_assert(offsetof(ModuleEvent, link) == 0x18, "");

static_assert(sizeof(GuiRecord) == 0x38, "GuiRecord");
static_assert(offsetof(GuiRecord, magic) == 0x00, "");
static_assert(offsetof(GuiRecord, version) == 0x04, "");
static_assert(offsetof(GuiRecord, dispatcher) == 0x08, "");
static_assert(offsetof(GuiRecord, host_handle) == 0x10, "");
static_assert(offsetof(GuiRecord, object) == 0x18, "");
static_assert(offsetof(GuiRecord, reserved) == 0x20, "");
#endif
