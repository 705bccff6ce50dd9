// A Windows module carries its own C runtime, but it reaches the heap and the
// kernel's locks through its imports. Watch() rewrites those entries of the
// module's import address table to counting wrappers that call the original
// functions; the module is never unpatched (a check runs in a process of its
// own).
#include "host/validator/alloc_hook.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstring>
#include <malloc.h>

#include "host/core/plugin.h"

namespace {

namespace hook = semhost::alloc_hook::detail;

// The originals, taken from the first module patched. Every module imports
// them from the same DLLs, which Windows maps once per process.
using MallocFn = void *(__cdecl *)(size_t);
using CallocFn = void *(__cdecl *)(size_t, size_t);
using ReallocFn = void *(__cdecl *)(void *, size_t);
using FreeFn = void(__cdecl *)(void *);
using AlignedMallocFn = void *(__cdecl *)(size_t, size_t);
using MsizeFn = size_t(__cdecl *)(void *);
using HeapAllocFn = LPVOID(WINAPI *)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFn = LPVOID(WINAPI *)(HANDLE, DWORD, LPVOID, SIZE_T);
using HeapFreeFn = BOOL(WINAPI *)(HANDLE, DWORD, LPVOID);
using LockFn = void(WINAPI *)(LPVOID);
using WaitFn = DWORD(WINAPI *)(HANDLE, DWORD);

MallocFn g_malloc;
CallocFn g_calloc;
ReallocFn g_realloc;
FreeFn g_free;
AlignedMallocFn g_aligned_malloc;
FreeFn g_aligned_free;
MsizeFn g_msize;  // the same runtime's, for the bytes a block holds
HeapAllocFn g_heap_alloc;
HeapReAllocFn g_heap_realloc;
HeapFreeFn g_heap_free;
LockFn g_enter_critical_section, g_srw_exclusive, g_srw_shared;
WaitFn g_wait;

int64_t Held(void *p) { return p && g_msize ? static_cast<int64_t>(g_msize(p)) : 0; }

void *__cdecl Malloc(size_t n) {
  void *p = g_malloc(n);
  if (p) hook::Allocated(n, Held(p));
  return p;
}
void *__cdecl Calloc(size_t count, size_t size) {
  void *p = g_calloc(count, size);
  if (p) hook::Allocated(count * size, Held(p));
  return p;
}
void *__cdecl Realloc(void *p, size_t n) {
  const int64_t before = Held(p);
  void *q = g_realloc(p, n);
  if (!q && n) return nullptr;
  if (p) hook::Freed(before);
  if (q) hook::Allocated(n, Held(q));
  return q;
}
void __cdecl Free(void *p) {
  if (p) hook::Freed(Held(p));
  g_free(p);
}
// Aligned blocks count as allocations; their sizes need the alignment to
// read back, so they are not part of the live total.
void *__cdecl AlignedMalloc(size_t n, size_t alignment) {
  void *p = g_aligned_malloc(n, alignment);
  if (p) hook::Allocated(n, 0);
  return p;
}
void __cdecl AlignedFree(void *p) {
  if (p) hook::Freed(0);
  g_aligned_free(p);
}

int64_t HeapHeld(HANDLE heap, LPVOID p) {
  if (!p) return 0;
  const SIZE_T n = HeapSize(heap, 0, p);
  return n == static_cast<SIZE_T>(-1) ? 0 : static_cast<int64_t>(n);
}
LPVOID WINAPI HeapAllocHook(HANDLE heap, DWORD flags, SIZE_T n) {
  LPVOID p = g_heap_alloc(heap, flags, n);
  if (p) hook::Allocated(n, HeapHeld(heap, p));
  return p;
}
LPVOID WINAPI HeapReAllocHook(HANDLE heap, DWORD flags, LPVOID p, SIZE_T n) {
  const int64_t before = HeapHeld(heap, p);
  LPVOID q = g_heap_realloc(heap, flags, p, n);
  if (!q) return nullptr;
  hook::Freed(before);
  hook::Allocated(n, HeapHeld(heap, q));
  return q;
}
BOOL WINAPI HeapFreeHook(HANDLE heap, DWORD flags, LPVOID p) {
  if (p) hook::Freed(HeapHeld(heap, p));
  return g_heap_free(heap, flags, p);
}

void WINAPI EnterCriticalSectionHook(LPVOID cs) {
  hook::Locked();
  g_enter_critical_section(cs);
}
void WINAPI SrwExclusiveHook(LPVOID lock) {
  hook::Locked();
  g_srw_exclusive(lock);
}
void WINAPI SrwSharedHook(LPVOID lock) {
  hook::Locked();
  g_srw_shared(lock);
}
DWORD WINAPI WaitHook(HANDLE h, DWORD ms) {
  hook::Locked();
  return g_wait(h, ms);
}

struct Wrapper {
  const char *name;
  void **original;
  void *replacement;
  bool heap;  // a heap function: its presence makes the heap visible
};

template <class F>
Wrapper Wrap(const char *name, F &original, F replacement, bool heap) {
  return {name, reinterpret_cast<void **>(&original), reinterpret_cast<void *>(replacement), heap};
}

const Wrapper *Wrappers(size_t &count) {
  static const Wrapper kWrappers[] = {
      Wrap("malloc", g_malloc, &Malloc, true),
      Wrap("calloc", g_calloc, &Calloc, true),
      Wrap("realloc", g_realloc, &Realloc, true),
      Wrap("free", g_free, &Free, true),
      Wrap("_aligned_malloc", g_aligned_malloc, &AlignedMalloc, true),
      Wrap("_aligned_free", g_aligned_free, &AlignedFree, true),
      Wrap("HeapAlloc", g_heap_alloc, &HeapAllocHook, true),
      Wrap("HeapReAlloc", g_heap_realloc, &HeapReAllocHook, true),
      Wrap("HeapFree", g_heap_free, &HeapFreeHook, true),
      Wrap("EnterCriticalSection", g_enter_critical_section, &EnterCriticalSectionHook, false),
      Wrap("AcquireSRWLockExclusive", g_srw_exclusive, &SrwExclusiveHook, false),
      Wrap("AcquireSRWLockShared", g_srw_shared, &SrwSharedHook, false),
      Wrap("WaitForSingleObject", g_wait, &WaitHook, false),
  };
  count = sizeof kWrappers / sizeof kWrappers[0];
  return kWrappers;
}

// Rewrites one import address table entry.
void Patch(void **entry, void *replacement) {
  DWORD old;
  if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old)) return;
  *entry = replacement;
  VirtualProtect(entry, sizeof *entry, old, &old);
}

// The runtime's _msize, from the DLL that serves its malloc.
MsizeFn MsizeBeside(void *function) {
  HMODULE owner = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(function), &owner))
    return nullptr;
  return reinterpret_cast<MsizeFn>(reinterpret_cast<void *>(GetProcAddress(owner, "_msize")));
}

}  // namespace

namespace semhost::alloc_hook {

bool Watch(const Plugin &plugin) {
  auto *base = static_cast<unsigned char *>(plugin.Library().NativeHandle());
  if (!base) return false;
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return false;
  size_t count;
  const Wrapper *wrappers = Wrappers(count);
  bool heap_seen = false;
  for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); d->Name; ++d) {
    auto *iat = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
    const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    for (size_t i = 0; names[i].u1.AddressOfData; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      const char *name = reinterpret_cast<const char *>(
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names[i].u1.AddressOfData)->Name);
      for (size_t w = 0; w < count; ++w) {
        if (std::strcmp(name, wrappers[w].name) != 0) continue;
        void **entry = reinterpret_cast<void **>(&iat[i].u1.Function);
        if (*entry == wrappers[w].replacement) {
          heap_seen |= wrappers[w].heap;  // patched before
          break;
        }
        if (!*wrappers[w].original) *wrappers[w].original = *entry;
        if (*wrappers[w].original != *entry) break;  // another runtime's: leave it alone
        if (!g_msize && std::strcmp(name, "malloc") == 0) g_msize = MsizeBeside(*entry);
        Patch(entry, wrappers[w].replacement);
        heap_seen |= wrappers[w].heap;
        break;
      }
    }
  }
  return heap_seen;
}

}  // namespace semhost::alloc_hook

#endif
