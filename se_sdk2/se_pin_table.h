// A module's pin list as one static const table of rows, and the one fill
// that copies a row into the host's SEPinProperties: a module's
// GetPinProperties is `return FillPinProperties(kPins, index, *this, props);`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "se_abi.h"

class SEModule_base;

// The address of a pin's value in one module object, or null for none.
using SEPinValueAddress = void *(*)(SEModule_base &module);

// Fields a row leaves as the caller had them (SEPinRow::keep). The host's
// record passes through unchanged, so a module that does not name a field
// leaves the host's own content there.
enum : uint32_t {
  SE_KEEP_DEFAULT_TEXT = 1u << 0,
  SE_KEEP_TYPE_DETAIL = 1u << 1,
  SE_KEEP_FLAGS = 1u << 2,
};

// One pin description. Every field not kept is written, null texts and
// zero flags included; `reserved` is never written.
struct SEPinRow {
  const char *name;
  int32_t direction;  // DR_*
  int32_t data_type;  // DT_*
  const char *default_text;
  const char *type_detail;
  int32_t flags;                      // IO_*
  SEPinValueAddress value = nullptr;  // SEBoundTo<&Module::m_member>, or null
  uint32_t keep = 0;                  // SE_KEEP_* bits
};

namespace se_detail {
template <class P>
struct MemberOwner;
template <class C, class T>
struct MemberOwner<T C::*> {
  using type = C;
};
template <auto Member>
void *MemberAddress(SEModule_base &module) {
  using Owner = typename MemberOwner<decltype(Member)>::type;
  return &(static_cast<Owner &>(module).*Member);
}
}  // namespace se_detail

// A row's value cell for a pin whose value lives in module member `Member`
// (`SEBoundTo<&Module::m_transpose>`): the host writes the value there.
template <auto Member>
constexpr SEPinValueAddress SEBoundTo = &se_detail::MemberAddress<Member>;

// Copies row `index` of the `count` rows at `rows` into `*props`, with the
// value address in `module`. An index outside the table answers false and
// writes nothing.
bool FillPinProperties(const SEPinRow *rows, int count, int index, SEModule_base &module, SEPinProperties *props);

template <std::size_t N>
bool FillPinProperties(const SEPinRow (&rows)[N], int index, SEModule_base &module, SEPinProperties *props) {
  return FillPinProperties(rows, static_cast<int>(N), index, module, props);
}
