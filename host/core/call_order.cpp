/*
 * Looks up the rule for an opcode, moves the stage on at open and close, and words the refusal
 * when CallOrder::Check turns a call down. The caller brackets a dispatcher call with Starting and
 * Returned, so the stage follows the calls really made.
 */
#include "host/core/call_order.h"

#include "host/core/host_error.h"

namespace semhost {

// The rule table is kept by pointer, so it must outlive this object, and it needs at least two
// entries.
CallOrder::CallOrder(const char *half, const CallRule *rules, int count, CallRule unknown)
    : m_half(half), m_rules(rules), m_count(count), m_unknown(unknown) {}

CallRule CallOrder::Rule(int32_t opcode) const {
  for (int i = 0; i < m_count; ++i)
    if (m_rules[i].opcode == opcode) return m_rules[i];
  // The copy takes the opcode asked for, so a nameless rule can still be reported by number.
  CallRule r = m_unknown;
  r.opcode = opcode;
  return r;
}

// A stage fault is reported ahead of nesting when both apply.
void CallOrder::Refuse(const CallRule &rule, bool nested) const {
  const std::string call =
      rule.name ? std::string(rule.name) : std::string(m_half) + " opcode " + std::to_string(rule.opcode);
  const std::string half = std::string("the ") + m_half + " half";
  const std::string open = m_rules[0].name, close = m_rules[1].name;
  switch (m_stage) {
    case Stage::Making:
      throw HostError(call + " before makeModule returned: " + half + " is not made yet");
    case Stage::Closed:
      throw HostError(call + " after " + close + ": " + half + " is gone");
    case Stage::Made:
      if (rule.needs == Needs::Open) throw HostError(call + " before " + open + ": " + half + " is not open yet");
      break;
    case Stage::Open:
      if (rule.needs == Needs::NotOpen)
        throw HostError(call + " after " + open + ": " + half + " takes it only before opening");
      break;
  }
  if (nested) throw HostError(call + " from within another call into " + half + ": one call at a time");
  throw HostError(call + ": refused");  // not reached: Check refuses only the above
}

void CallOrder::Starting(int32_t opcode) {
  if (opcode == m_rules[0].opcode) m_stage = Stage::Open;
}

void CallOrder::Returned(int32_t opcode) {
  if (opcode == m_rules[1].opcode) m_stage = Stage::Closed;
}

}  // namespace semhost
