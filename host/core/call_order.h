// The host's side of one half's call order. Every call into a half is
// checked against where the half stands before the module sees it, so the
// host cannot itself call a module out of order; a call out of order is
// refused with a HostError naming it.
#pragma once

#include <cstdint>
#include <string>

namespace semhost {

// Where a half stands: inside makeModule, made, open, closed (its record gone).
enum class Stage { Making, Made, Open, Closed };

// What a call asks of the stage: before opening, once open, or either.
enum class Needs { NotOpen, Open, Any };

// One kind of call into a half: its name for messages, what it needs, and
// whether it may come from within another call into the same half.
struct CallRule {
  int32_t opcode;
  const char *name;
  Needs needs;
  bool nests;
};

class CallOrder {
 public:
  // `half` names it in messages ("audio-side"); `rules` come first with its
  // open and close opcodes, which move it on; `unknown` holds for opcodes
  // the half does not define, which answer 0.
  CallOrder(const char *half, const CallRule *rules, int count, CallRule unknown);

  Stage Now() const { return m_stage; }
  void Made() { m_stage = Stage::Made; }

  CallRule Rule(int32_t opcode) const;
  // Throws HostError when `rule`'s call may not be made now; `depth` is the
  // number of calls into the half under way. Costs two compares when it may.
  void Check(const CallRule &rule, int depth) const {
    const bool nested = depth > 0 && !rule.nests;
    if (m_stage == Stage::Made && rule.needs != Needs::Open && !nested) return;
    if (m_stage == Stage::Open && rule.needs != Needs::NotOpen && !nested) return;
    Refuse(rule, nested);
  }
  // The stage a dispatcher call moves the half to: the open opcode from its
  // start (what the module does while opening belongs to an open half), the
  // close opcode once it has returned.
  void Starting(int32_t opcode);
  void Returned(int32_t opcode);

 private:
  [[noreturn]] void Refuse(const CallRule &rule, bool nested) const;

  const char *m_half;
  const CallRule *m_rules;
  int m_count;
  CallRule m_unknown;
  Stage m_stage = Stage::Making;
};

}  // namespace semhost
