// What the system loader trusts in an image's headers once it has decided to
// map it: segment sizes and alignment, where the dynamic tables (ELF) or data
// directories (PE) lie, the relocations it will apply and the two entry
// points a module exports. Anything it would map, relocate or look up wrongly
// (overlaps, sizes past the address space, tables outside what is mapped,
// hash chains that loop) is refused here, before the loader sees it.
// Called by CheckLoadableImage once the file is known to be for this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace semhost {

// Each throws HostError naming `name` and the first fault found. `bits` is
// the image's word size (32 or 64), already checked to be this build's.
void CheckElfLayout(const uint8_t *data, size_t size, int bits, const std::string &name);
void CheckPeLayout(const uint8_t *data, size_t size, const std::string &name);

}  // namespace semhost
