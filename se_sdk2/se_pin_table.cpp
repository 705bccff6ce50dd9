/*
 * Turns one row of a pin table into the host's pin record, after checking the index.
 */
#include "se_pin_table.h"

bool FillPinProperties(const SEPinRow *rows, int count, int index, SEModule_base &module, SEPinProperties *props) {
  if (index < 0 || index >= count) return false;
  const SEPinRow &row = rows[index];
  props->pin_name = row.name;
  props->direction = row.direction;
  props->data_type = row.data_type;
  if (!(row.keep & SE_KEEP_DEFAULT_TEXT)) props->default_text = row.default_text;
  if (!(row.keep & SE_KEEP_TYPE_DETAIL)) props->type_detail = row.type_detail;
  if (!(row.keep & SE_KEEP_FLAGS)) props->flags = row.flags;
  // No keep bit covers the address: a row without a value function overwrites it with null.
  props->value_address = row.value ? row.value(module) : nullptr;
  return true;
}
