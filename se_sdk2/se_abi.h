// The binary interface between a module library and its host: exports,
// records, opcodes and enumerations. Host and modules both build against this
// header; nothing here is C++-only except the namespace-free enums' types.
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

#include <cstddef>
#include <cstdint>

// Entry points and callbacks use the platform's default C calling convention
// (cdecl on 32-bit Windows). Spelled out so a change of compiler default
// cannot silently break the interface.
#if defined(_WIN32) && !defined(_WIN64)
#define SE_CDECL __cdecl
#else
#define SE_CDECL
#endif

#if defined(_WIN32)
#define SE_EXPORT extern "C" __declspec(dllexport)
#else
#define SE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

typedef intptr_t se_result_t;  // int on 32-bit targets, checked below

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

// Pin data types. 3 and 7 are accepted and get no storage.
enum : int32_t {
  DT_CHOICE = 0,       // 16-bit signed: a choice from a list or a range
  DT_STRING = 1,       // text
  DT_MIDI_STREAM = 2,  // MIDI arrives as events and leaves through the host
  DT_SWITCH = 4,       // 8-bit on/off
  DT_FSAMPLE = 5,      // address of a buffer of 32-bit floats
  DT_REAL32 = 6,       // 32-bit float
  DT_INT32 = 8,        // 32-bit integer
};

// Pin states carried by EV_PIN_UPDATE and HOST_SET_PIN_STATE.
enum : int32_t {
  PIN_IDLE = 0,          // value stands still
  PIN_CHANGED_ONCE = 1,  // a one-off change
  PIN_STREAMING = 2,     // value changes every sample
};

enum : int32_t {
  DR_INPUT = 0,
  DR_OUT = 1,
  DR_PARAMETER = 3,  // a setting the host shows and stores; received like an input
};

enum : int32_t {
  IO_HOST_HINT = 0x2,
  IO_AUTO_REPEAT = 0x8,  // on the last description: extra host pins repeat it
  IO_PRIVATE = 0x100,
  IO_UI_COMMUNICATION = 0x400,  // GUI-side pin: no audio-side pin object
  IO_UI_DUAL = 0x8000,          // ...unless this is set as well
  IO_PATCH_STORE = 0x10000,
};

enum : int32_t {
  EV_PIN_UPDATE = 0,
  EV_MIDI = 2,
  EV_CALL_MEMBER = 21,
};

// Audio-side dispatcher opcodes (host -> module).
enum : int32_t {
  MOD_OPEN = 0,
  MOD_CLOSE = 1,
  MOD_SET_SAMPLE_RATE = 2,
  MOD_SET_BLOCK_SIZE = 3,
  MOD_GET_PIN_PROPERTIES = 6,
  MOD_NOTIFY = 8,
  MOD_GUI_MESSAGE = 12,
  MOD_GET_PROCESS_MEMBER = 13,
};

// GUI-side dispatcher opcodes (host -> module).
enum : int32_t {
  GUIOP_OPEN = 0,
  GUIOP_CLOSE = 1,
  GUIOP_2 = 2,
  GUIOP_MOUSE_DOWN = 3,
  GUIOP_MOUSE_UP = 4,
  GUIOP_MOUSE_MOVE = 5,
  GUIOP_FROM_AUDIO = 6,
  GUIOP_PIN_CHANGED = 7,
  GUIOP_8 = 8,
  GUIOP_9 = 9,
  GUIOP_10 = 10,
  GUIOP_11 = 11,
  GUIOP_12 = 12,
};

// Audio-side host callback opcodes (module -> host).
enum : int32_t {
  HOST_SET_PIN_STATE = 0,  // i pin, v state, p sample clock
  HOST_QUERY_PIN = 1,      // i pin
  HOST_GET_SAMPLE_CLOCK = 3,
  HOST_SEND_MIDI = 4,          // i pin, v packed message, p sample clock
  HOST_GET_PIN_BUFFER = 7,     // i pin -> buffer address
  HOST_GET_BUFFER_CLOCK = 8,   // i pin -> clock of the buffer's first element
  HOST_SLEEP = 10,
  HOST_GET_PIN_COUNT = 14,
  HOST_SEND_TO_GUI = 17,       // i payload bytes, v message id, p payload
  HOST_ADD_EVENT = 19,         // p ModuleEvent, copied
  HOST_PROCESS_FUNCTION_CHANGED = 22,
};

// GUI-side host callback opcodes (module -> host). Numbered names are opcodes
// whose meaning lies with the host.
enum : int32_t {
  GUIHOST_SEND_TO_AUDIO = 2,  // i data bytes, v message id, p data
  GUIHOST_3 = 3,
  GUIHOST_SET_PIN_TEXT = 6,  // i pin, p text
  GUIHOST_GET_PIN_TEXT = 7,  // i pin -> host-owned text
  GUIHOST_8 = 8,             // returns what it is given
  GUIHOST_11 = 11,
  GUIHOST_12 = 12,
  GUIHOST_13 = 13,
  GUIHOST_GET_PIN_VALUE = 14,      // i pin, p 32-bit cell
  GUIHOST_SET_PIN_VALUE = 15,      // i pin, v integer or opt float
  GUIHOST_GET_PIN_WIDE_TEXT = 17,  // i pin; v count, p buffer
  GUIHOST_SET_CAPTURE = 18,        // p mouse context
  GUIHOST_RELEASE_CAPTURE = 19,    // p mouse context
  GUIHOST_GET_CAPTURE = 20,        // p mouse context
};

constexpr int32_t SE_INTERFACE_REVISION = 2230;
constexpr uint32_t SE_AUDIO_MAGIC = 0x5345504C;
constexpr uint32_t SE_GUI_MAGIC = 0x5345504D;

// ---------------------------------------------------------------------------
// Function types
// ---------------------------------------------------------------------------

// Both sides' host callbacks: (own record, opcode, index, value, ptr, opt).
typedef se_result_t(SE_CDECL *SeHostCallback)(void *record, int32_t opcode, int32_t index,
                                              int32_t value, void *ptr, float opt);
typedef se_result_t(SE_CDECL *SeAudioDispatcher)(void *record, int32_t opcode, int32_t index,
                                                 int32_t value, void *ptr, float opt);
// The GUI dispatcher's sixth argument is an int, taken bit for bit.
typedef se_result_t(SE_CDECL *SeGuiDispatcher)(void *record, int32_t opcode, int32_t index,
                                               int32_t value, void *ptr, int32_t opt);
typedef void(SE_CDECL *SeProcessFunction)(void *object, int32_t buffer_offset,
                                          int32_t sample_count);
struct ModuleEvent;
typedef void(SE_CDECL *SeEventFunction)(void *object, ModuleEvent *event);

typedef int32_t(SE_CDECL *SeGetModuleProperties)(int32_t index, struct ModuleDescription *desc);
typedef void *(SE_CDECL *SeMakeModule)(int32_t index, int32_t kind, SeHostCallback callback,
                                       int32_t host_handle);

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Filled by getModuleProperties; owned by the host.
struct ModuleDescription {
  const char *name;            // module type name
  const char *id;              // identifier; the same text as the name here
  const char *about;           // lines split by '\n', none after the last
  int32_t reserved;            // never written
  int32_t flags;               // module flags; only GUI-carrying types write them
  int32_t interface_revision;  // 2230, written before the index is looked at
};

// Embedded in every audio-side module object; makeModule returns its address.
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
struct ProcessMemberInfo {
  int32_t one;             // always 1
  int32_t member_size;     // bytes of the stored member pointer
  const void *member;      // address of the requesting object's m_process_member
  int32_t layout_code;     // member-pointer form: 1002 two words, 0 four words
};

// One pin description.
struct SEPinProperties {
  void *value_address;      // module member holding the value, or null
  int32_t direction;        // DR_*
  int32_t data_type;        // DT_*
  const char *pin_name;     // name text
  const char *default_text; // default as text, or null
  const char *type_detail;  // list "a=0,b=1" or range "range lo,hi", or null
  int32_t flags;            // IO_*
  int32_t reserved;         // 0
};

// A timed event, exchanged in both directions.
struct ModuleEvent {
  uint32_t time_stamp;  // sample clock at which it takes effect
  int32_t event_type;   // EV_*
  int32_t value_a;      // new pin state, or the short MIDI message
  int32_t value_b;      // EV_MIDI: low 16 bits, sign-extended, are `extra`
  intptr_t target;      // pin number, member code address, or sender's value
  intptr_t link;        // 0 when sent by a module; the host's
};

// Embedded in every GUI-side module object; makeModule returns its address.
struct GuiRecord {
  uint32_t magic;              // SE_GUI_MAGIC
  int32_t version;             // 1
  SeGuiDispatcher dispatcher;  // host requests
  int32_t host_handle;         // from makeModule, never read
  void *object;                // module object containing this record
  int32_t reserved[5];         // 0
};

// The GUI mouse context's first two words, as the host lays them out.
struct GuiMouseContext {
  int32_t width;   // panel width
  int32_t height;  // panel height
};

// ---------------------------------------------------------------------------
// The 32-bit interface, frozen
// ---------------------------------------------------------------------------
#if UINTPTR_MAX == 0xFFFFFFFFu
#include <type_traits>
static_assert(std::is_same<se_result_t, int>::value, "results are plain int on 32-bit");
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
#endif
