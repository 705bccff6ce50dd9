// A module runs no code of its own when a host thread starts or ends. The
// MinGW runtime's TLS support would add TLS callbacks to the DLL for that
// (its thread-local initialisers and the key destructors of its threads
// library), so the system would call into the module on every thread of the
// host. Its DLL entry looks for that support through this one pointer; a
// null one here keeps the support, and with it the TLS directory, out of
// the image. Nothing in the modules uses thread-local data: the only
// per-thread runtime data is the C++ runtime's exception state, made only
// when an exception is thrown, which the modules never let happen across
// a call (a thread that threw inside would leave that block unfreed).
#if defined(__MINGW32__)
#include <windows.h>

extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;
#endif
