// The load-time check of instructions. Runs once, after the procedure blocks
// are bound and before the program starts, so the instruction loop can trust
// every operand it reads: code places, table indexes, constant blocks and
// counts are all known to be sound.
//
// Each procedure's code runs from its entry to the next block (a procedure
// block or a constant block of a later procedure) or to the end of the
// instruction area. It is decoded linearly from the entry; an opcode that
// does not exist ends that stretch (running it reports the opcode), and a
// code place beyond such a stop starts a new stretch of its own, so no
// instruction that can be reached is left unchecked. No byte may be decoded
// two ways, belong to two procedures, or lie inside a block.
//
// It also measures the most that the code pushes on the evaluation stack
// between two instructions at which the loop checks the room left (calls,
// jumps, frame openings, suspensions): that becomes the loop's reach. Any
// path that passes no check goes forward through the instructions in order
// (every jump is a check; a failure goes back to a frame's opening, which
// is one; a resumption returns to a state already passed), so the sum of
// what the instructions push from a check up to the next one in order, the
// largest over the program, bounds what any run can push unchecked.
#include "verify.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "arena.h"
#include "blocks.h"
#include "descriptor.h"
#include "icode.h"
#include "interp.h"
#include "opcodes.h"
#include "operators.h"

namespace tarn {

namespace {

// What a byte of the instruction area is known to hold.
enum Owner : uint8_t { FREE, BLOCK, CODE };
// Within the procedure being decoded.
enum Mark : uint8_t { UNSEEN, START, INSIDE };

// Counts of descriptors on the stack above this are refused: far more than
// any stack setting allows.
constexpr int64_t COUNT_LIMIT = 65536;

// Instructions after which control never reaches the next one.
bool ends_flow(uint16_t op) {
  switch (op) {
    case OP_FAIL_NOW:
    case OP_JUMP_REF:
    case OP_JUMP_ADDR:
    case OP_PROC_FAIL:
    case OP_PROC_RETURN:
    case OP_STOP_LOOP:
      return true;
    default:
      return false;
  }
}

class Verifier {
 public:
  bool run();

 private:
  struct Proc {
    uint32_t entry;  // code offset of the first instruction
    const ProcBlock* pb;
  };

  bool add_block(uint32_t at, uint32_t size);
  bool constant_at(int64_t at, uint32_t kind);
  bool verify_proc(const Proc& p);
  bool decode_from(uint32_t pc);
  bool check_operands(uint16_t op, uint32_t pc);
  bool code_place(int64_t target);
  void measure_pushes();
  bool check_heights();
  uint32_t target_of(uint16_t op, uint32_t pc) const;

  const LoadedProgram& prog_ = program;
  uint32_t area_ = 0;                    // bytes of instructions and blocks
  std::vector<uint8_t> owner_;           // by code offset
  std::set<uint32_t> block_starts_;
  std::map<uint32_t, uint32_t> constants_;  // offset -> kind
  // The most bytes pushed from a checked instruction up to the next one.
  uint32_t longest_run_ = 0;
  // The procedure being decoded: its code is [begin_, limit_).
  const ProcBlock* pb_ = nullptr;
  uint32_t begin_ = 0, limit_ = 0;
  std::vector<uint8_t> marks_;
  std::vector<uint32_t> places_;  // code places still to be checked
};

// Marks a block's bytes; false if they meet code or another block.
bool Verifier::add_block(uint32_t at, uint32_t size) {
  if (uint64_t(at) + size > area_) return false;
  for (uint32_t i = at; i < at + size; ++i) {
    if (owner_[i] != FREE) return false;
    owner_[i] = BLOCK;
  }
  block_starts_.insert(at);
  return true;
}

// A cset or real block named by an instruction: word-aligned, of that kind,
// inside the instruction area and clear of all code. Several instructions may
// name the same block.
bool Verifier::constant_at(int64_t at, uint32_t kind) {
  uint32_t size = kind == TC_CSET ? sizeof(CsetBlock) : sizeof(RealBlock);
  if (at < 0 || at % 4 || at + size > area_) return false;
  uint32_t off = uint32_t(at);
  auto known = constants_.find(off);
  if (known != constants_.end()) return known->second == kind;
  if (load_word(prog_.code + off) != kind) return false;
  if (kind == TC_CSET) {
    // The member count is -1 (not counted yet) or the true count.
    const CsetBlock* c = block<CsetBlock>(prog_.code + off);
    int members = 0;
    for (uint16_t w : c->bits) members += std::popcount(w);
    if (c->size != -1 && c->size != members) return false;
  }
  // Not inside the code of the procedure being decoded, wherever its
  // decoding has got to.
  if (off < limit_ && uint64_t(off) + size > begin_) return false;
  if (!add_block(off, size)) return false;
  constants_[off] = kind;
  return true;
}

// A code place: inside the procedure's own code; whether it is an
// instruction boundary is settled once the decoding is done.
bool Verifier::code_place(int64_t target) {
  if (target < begin_ || target >= limit_) return false;
  places_.push_back(uint32_t(target));
  return true;
}

bool Verifier::check_operands(uint16_t op, uint32_t pc) {
  const addr_t code = prog_.code;
  const int64_t after = int64_t(pc) + 6;  // relative places count from here
  const uint32_t w1 = load_word(code + pc + 2);
  const int64_t relative = after + int32_t(w1);
  const int64_t absolute = int64_t(w1) - int64_t(code);
  const uint32_t id_room = prog_.code_size - (prog_.identifiers - code);
  switch (instr_table[op].operands) {
    case OPD_NONE:
      return true;
    case OPD_CODE:
      return code_place(relative);
    case OPD_CSET:
      return constant_at(relative, TC_CSET);
    case OPD_REAL:
      return constant_at(relative, TC_REAL);
    case OPD_STRING: {
      uint32_t offset = load_word(code + pc + 6);
      return uint64_t(offset) + w1 <= id_room;
    }
    case OPD_GLOBAL:
      return w1 < prog_.global_count;
    case OPD_STATIC:
      return w1 < prog_.static_count;
    case OPD_FIELD:
      return w1 < prog_.field_count;
    case OPD_KEYWORD:
      // A number outside the keyword table reaches the table's error entry.
      return true;
    case OPD_INT:
      switch (op) {
        case OP_CALL:
        case OP_LIST_BUILD:
          return int32_t(w1) >= 0 && int32_t(w1) < COUNT_LIMIT;
        case OP_ARG_VAR:
          return w1 < uint32_t(std::abs(int64_t(pb_->param_count)));
        case OP_LOCAL_VAR:
          return w1 < uint32_t(pb_->dynamic_count);
        default:
          return true;
      }
    case OPD_ADDR:
      switch (op) {
        case OP_CSET_ADDR:
          return constant_at(absolute, TC_CSET);
        case OP_REAL_ADDR:
          return constant_at(absolute, TC_REAL);
        case OP_GLOBAL_ADDR:
          return w1 >= prog_.globals && (w1 - prog_.globals) % 8 == 0 &&
                 (w1 - prog_.globals) / 8 < prog_.global_count;
        case OP_STATIC_ADDR:
          return w1 >= prog_.statics && (w1 - prog_.statics) % 8 == 0 &&
                 (w1 - prog_.statics) / 8 < prog_.static_count;
        case OP_JUMP_ADDR:
        case OP_FRAME_ADDR:
          return code_place(absolute);
        default:
          return false;
      }
    case OPD_ADDR2: {
      uint32_t chars = load_word(code + pc + 6);
      return chars >= prog_.identifiers && uint64_t(chars - prog_.identifiers) + w1 <= id_room;
    }
  }
  return false;
}

// Decodes a stretch of the current procedure starting at pc.
bool Verifier::decode_from(uint32_t pc) {
  uint16_t last = 0;
  bool any = false;
  for (;;) {
    if (pc == limit_) {
      // The code must not run on into the block that follows it.
      return any && ends_flow(last);
    }
    if (pc + 2 > limit_) return false;
    uint8_t m = marks_[pc - begin_];
    if (m == START) return true;  // joins a stretch decoded before
    if (m == INSIDE) return false;
    uint16_t op = load_half(prog_.code + pc);
    bool exists = op < OPCODE_LIMIT && instr_table[op].name;
    uint32_t end = pc + 2 + (exists ? 4 * operand_words(instr_table[op].operands) : 0);
    if (end > limit_) return false;
    for (uint32_t i = pc; i < end; ++i)
      if (owner_[i] != FREE || (i > pc && marks_[i - begin_] != UNSEEN)) return false;
    marks_[pc - begin_] = START;
    for (uint32_t i = pc + 1; i < end; ++i) marks_[i - begin_] = INSIDE;
    if (!exists) return true;  // running it reports the opcode
    if (!check_operands(op, pc)) return false;
    last = op;
    any = true;
    pc = end;
  }
}

bool Verifier::verify_proc(const Proc& p) {
  pb_ = p.pb;
  begin_ = p.entry;
  if (begin_ >= area_ || owner_[begin_] != FREE) return false;
  auto next = block_starts_.upper_bound(begin_);
  limit_ = next == block_starts_.end() ? area_ : *next;
  marks_.assign(limit_ - begin_, UNSEEN);
  places_.clear();
  if (!decode_from(begin_)) return false;
  // Every code place must be an instruction boundary; one that the decoding
  // has not reached (it stopped at an opcode that does not exist) starts a
  // stretch of its own.
  while (!places_.empty()) {
    uint32_t t = places_.back();
    places_.pop_back();
    uint8_t m = marks_[t - begin_];
    if (m == INSIDE) return false;
    if (m == UNSEEN && !decode_from(t)) return false;
  }
  for (uint32_t i = begin_; i < limit_; ++i)
    if (marks_[i - begin_] != UNSEEN) owner_[i] = CODE;
  measure_pushes();
  return check_heights();
}

// ---- operands on the stack
//
// Where the code shows it, what an instruction takes from the stack must
// lie above the frame it runs in: the descriptors pushed since the newest
// expression frame was opened (or since the procedure's locals). A state
// gives, for the frames open at an instruction, the height each enclosing
// one had when the next was opened, and the height above the newest; it
// flows along the code, its jumps and its failure targets. Where two
// paths bring different heights the height is not known (as in a loop
// that pushes, which the loop's checks end with error 301); where they
// bring different frames the code is refused, and so is an instruction
// that takes more than is known to be there. Code whose frames are not
// known (a co-expression's body, after a list of arguments spread on the
// stack) is followed again from the next frame it opens.

namespace {

constexpr int32_t UNKNOWN_HEIGHT = -1;
// The frames below the first one this state has seen opened.
constexpr int32_t UNKNOWN_FRAMES = -2;

struct Heights {
  bool known = false;          // false: nothing is known here
  std::vector<int32_t> saved;  // height of each enclosing frame, oldest first
  int32_t height = 0;          // above the newest frame
  bool operator==(const Heights&) const = default;
};

enum class Merge { SAME, CHANGED, REFUSED };

// Brings what another path knows into `into`.
Merge merge(Heights& into, const Heights& from) {
  if (!from.known || into == from) return Merge::SAME;
  if (!into.known) {
    into = from;
    return Merge::CHANGED;
  }
  Heights old = into;
  auto unknown_frames = [](const Heights& h) { return !h.saved.empty() && h.saved[0] == UNKNOWN_FRAMES; };
  if (into.saved.size() != from.saved.size()) {
    if (!unknown_frames(into) && !unknown_frames(from)) return Merge::REFUSED;
    into = Heights{};
    return Merge::CHANGED;
  }
  for (size_t i = 0; i < into.saved.size(); ++i)
    if (into.saved[i] != from.saved[i]) {
      if (into.saved[i] == UNKNOWN_FRAMES || from.saved[i] == UNKNOWN_FRAMES) {
        into = Heights{};
        return Merge::CHANGED;
      }
      into.saved[i] = UNKNOWN_HEIGHT;
    }
  if (into.height != from.height) into.height = UNKNOWN_HEIGHT;
  return into == old ? Merge::SAME : Merge::CHANGED;
}

// What an instruction takes from the stack (descriptors, its result slot
// included) and what it leaves above its frame in their place.
struct Use {
  int32_t takes = 0;
  int32_t delta = 0;
};

Use use_of(uint16_t op, uint32_t operand) {
  if (is_operator(op)) {
    // The result replaces the slot below the operands; scanning takes its
    // subject as argument 0 and pushes the other two itself.
    if (op == OP_SCAN) return {1, 0};
    const int32_t args = operator_info[op].arg_count;
    return {args + 1, -args};
  }
  switch (op) {
    case OP_CALL:
    case OP_LIST_BUILD:
      return {int32_t(operand) + 1, -int32_t(operand)};
    case OP_SCAN_END:
    case OP_FIELD_REF:
      return {2, -1};
    case OP_ACTIVATE:
      return {2, -1};
    case OP_DISCARD:
      return {1, -1};
    case OP_DUP_TOP:
      return {1, 1};
    case OP_DUP_WITH_SLOT:
      return {1, 2};
    case OP_COPY_SELECTOR:
      return {0, 2};
    case OP_PROC_RETURN:
    case OP_PROC_SUSPEND:
    case OP_COEXPR_RESULT:
    case OP_LIMIT_SUSPEND:
    case OP_LEAVE_FRAME_WITH_VALUE:
    case OP_SUSPEND_FROM_FRAME:
      return {1, 0};
    // A frame is no value of the expression it is opened in; a limit's
    // value stays below its frame.
    case OP_FRAME_REF:
    case OP_FRAME_ADDR:
    case OP_FRAME_NOLABEL:
      return {0, 0};
    case OP_LIMIT_START:
      return {1, 0};
    default:
      return {0, stack_effects[op].pushes / int32_t(sizeof(Descriptor))};
  }
}

}  // namespace

// The code place an instruction's operand names, or 0 for none.
uint32_t Verifier::target_of(uint16_t op, uint32_t pc) const {
  const uint32_t w = load_word(prog_.code + pc + 2);
  if (instr_table[op].operands == OPD_CODE) return uint32_t(int64_t(pc) + 6 + int32_t(w));
  if (op == OP_JUMP_ADDR || op == OP_FRAME_ADDR) return w - prog_.code;
  return 0;
}

bool Verifier::check_heights() {
  std::vector<Heights> at(limit_ - begin_);
  std::vector<bool> seen(limit_ - begin_);
  std::vector<uint32_t> work;
  auto reach = [&](uint32_t place, const Heights& h) {
    if (place < begin_ || place >= limit_ || marks_[place - begin_] != START) return true;
    Merge m = merge(at[place - begin_], h);
    if (m == Merge::CHANGED || !seen[place - begin_]) work.push_back(place);
    seen[place - begin_] = true;
    return m != Merge::REFUSED;
  };
  Heights entry;
  entry.known = true;
  reach(begin_, entry);
  while (!work.empty()) {
    const uint32_t pc = work.back();
    work.pop_back();
    Heights h = at[pc - begin_];
    const uint16_t op = load_half(prog_.code + pc);
    if (op >= OPCODE_LIMIT || !instr_table[op].name) continue;
    const OperandKind kind = instr_table[op].operands;
    const uint32_t next = pc + 2 + 4 * operand_words(kind);
    const uint32_t operand = kind == OPD_NONE ? 0 : load_word(prog_.code + pc + 2);
    auto pop_frame = [&](Heights& s) {
      if (s.saved.empty()) return false;  // closes a frame it never opened
      s.height = s.saved.back();
      s.saved.pop_back();
      if (s.height == UNKNOWN_FRAMES) s = Heights{};
      return true;
    };
    if (h.known) {
      const Use u = use_of(op, operand);
      if (h.height != UNKNOWN_HEIGHT && u.takes > h.height) return false;
      if (op == OP_COPY_SELECTOR && !h.saved.empty() && h.saved.back() >= 0 && h.saved.back() < 1) return false;
      if (h.height != UNKNOWN_HEIGHT) h.height += u.delta;
    }
    switch (op) {
      case OP_FRAME_REF:
      case OP_FRAME_ADDR:
        if (!reach(target_of(op, pc), h)) return false;  // failure: the frame is gone
        [[fallthrough]];
      case OP_FRAME_NOLABEL:
      case OP_LIMIT_START:
        h.saved.push_back(h.known ? h.height : UNKNOWN_FRAMES);
        h.known = true;
        h.height = 0;
        break;
      case OP_FRAME_CLOSE:
        if (h.known && !pop_frame(h)) return false;
        break;
      case OP_LEAVE_FRAME_WITH_VALUE:
      case OP_SUSPEND_FROM_FRAME:
        if (h.known) {
          if (!pop_frame(h)) return false;
          if (h.known && h.height != UNKNOWN_HEIGHT) ++h.height;
        }
        break;
      case OP_RESET_FAIL_TARGET: {
        Heights failed = h;
        if (failed.known && !pop_frame(failed)) return false;
        if (!reach(target_of(op, pc), failed)) return false;
        break;
      }
      case OP_JUMP_REF:
      case OP_JUMP_ADDR:
      case OP_FIRST_TIME:
        if (!reach(target_of(op, pc), h)) return false;
        break;
      case OP_MAKE_COEXPR:
        if (!reach(target_of(op, pc), Heights{})) return false;
        break;
      case OP_CALL_WITH_LIST:
      case OP_LIMIT_SUSPEND:
        h = Heights{};
        break;
      default:
        break;
    }
    if (!ends_flow(op) && !reach(next, h)) return false;
  }
  return true;
}

// The pushes of the decoded instructions of the procedure, in address
// order, counted from each checked instruction (its own pushes included).
void Verifier::measure_pushes() {
  uint64_t run = 0;
  for (uint32_t pc = begin_; pc < limit_; ++pc) {
    if (marks_[pc - begin_] != START) continue;
    uint16_t op = load_half(prog_.code + pc);
    if (op >= OPCODE_LIMIT || !instr_table[op].name) continue;
    const StackEffect& e = stack_effects[op];
    run = e.checked ? e.pushes : run + e.pushes;
    longest_run_ = uint32_t(std::max<uint64_t>(longest_run_, run));
  }
}

bool Verifier::run() {
  area_ = prog_.code_end - prog_.code;
  owner_.assign(area_, FREE);
  // The procedure blocks named by the globals (the loader has checked them
  // and that none overlaps another; a block named twice is counted once).
  std::vector<Proc> procs;
  std::set<addr_t> seen;
  for (uint32_t i = 0; i < prog_.global_count; ++i) {
    const Descriptor& g = desc_at(prog_.globals + 8 * i);
    if (g.tag != TAG_PROC || g.val < prog_.code || g.val >= prog_.code_end) continue;
    if (!seen.insert(g.val).second) continue;
    const ProcBlock* pb = block<ProcBlock>(g.val);
    if (!add_block(g.val - prog_.code, pb->block_size)) return false;
    if (pb->dynamic_count >= 0) procs.push_back({pb->entry - prog_.code, pb});
  }
  // From the last procedure back, so that the constant blocks of a later
  // procedure, which lie just before its procedure block, are known when the
  // code in front of them is decoded.
  std::sort(procs.begin(), procs.end(), [](const Proc& a, const Proc& b) { return a.entry > b.entry; });
  for (const Proc& p : procs)
    if (!verify_proc(p)) return false;
  // A suspension continues in its caller's code after pushing its result,
  // which that code's count does not include.
  stack_reach = std::max<uint32_t>(STACK_MARGIN, longest_run_ + sizeof(Descriptor));
  return true;
}

}  // namespace

bool verify_code() {
  Verifier v;
  return v.run();
}

}  // namespace tarn
