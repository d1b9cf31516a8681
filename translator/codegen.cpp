// Code generation: the syntax tree of each procedure becomes icode
// assembly, one instruction per line, with `.line` wherever the source
// line changes.
//
// Every expression leaves one descriptor on the stack when it succeeds.
// The generator keeps count of the expression frames open at each point of
// the code (frame_ref, frame_nolabel and limit_start open one; frame_close,
// suspend_from_frame, limit_suspend and leave_frame_with_value leave it),
// so that `break` and `next` close exactly the frames between them and
// their loop.
//
// Lines: an instruction that starts or completes a construct carries the
// construct's line (for operators and calls the line of the operator token
// or the opening parenthesis); the glue after a sub-expression (discard,
// frame_close, jumps) keeps the line of the instruction before it. The
// interpreter reports an error at the address after the failing
// instruction, so the glue must not move the report to another line.
#include "codegen.h"

#include <cstdio>
#include <set>

#include "keyword_names.h"
#include "opcodes.h"
#include "tas_text.h"

namespace tarn::source {

namespace {

struct OpCode {
  const char* symbol;
  Opcode opcode;
};

constexpr OpCode BINARY_OPS[] = {
    {":=", OP_ASSIGN},   {"||", OP_CAT},      {"--", OP_DIFF},    {"/", OP_DIV},      {"===", OP_EQV},
    {"**", OP_INTER},    {"|||", OP_LCONCAT}, {"==", OP_LEXEQ},   {">>=", OP_LEXGE},  {">>", OP_LEXGT},
    {"<<=", OP_LEXLE},   {"<<", OP_LEXLT},    {"~==", OP_LEXNE},  {"-", OP_MINUS},    {"%", OP_MOD},
    {"*", OP_MULT},      {"~===", OP_NEQV},   {"=", OP_NUMEQ},    {">=", OP_NUMGE},   {">", OP_NUMGT},
    {"<=", OP_NUMLE},    {"<", OP_NUMLT},     {"~=", OP_NUMNE},   {"+", OP_PLUS},     {"^", OP_POWER},
    {"<-", OP_RASGN},    {"<->", OP_RSWAP},   {":=:", OP_SWAP},   {"++", OP_UNIONS}};

constexpr OpCode UNARY_OPS[] = {{"!", OP_BANG},   {"~", OP_COMPL},  {"-", OP_NEG},     {"\\", OP_NONNULL},
                                {"/", OP_NULL},   {"+", OP_NUMBER}, {"?", OP_RANDOM},  {"^", OP_REFRESH},
                                {"*", OP_SIZE},   {"=", OP_TABMAT}, {".", OP_VALUE}};

// Every operator the parser builds is in these tables; Opcode{} (no
// instruction) would mean one is missing.
Opcode opcode_of(const OpCode* table, size_t n, const std::string& symbol) {
  for (size_t i = 0; i < n; ++i)
    if (symbol == table[i].symbol) return table[i].opcode;
  return Opcode{};
}
Opcode binary_opcode(const std::string& s) { return opcode_of(BINARY_OPS, std::size(BINARY_OPS), s); }
Opcode unary_opcode(const std::string& s) { return opcode_of(UNARY_OPS, std::size(UNARY_OPS), s); }


class ProcedureGen {
 public:
  ProcedureGen(Context& cx, const std::string& file, const Procedure& proc)
      : cx_(cx), file_(file), proc_(proc), scope_(proc, cx.names) {}

  Text run() {
    check_names();
    gen_body();
    Text out = declarations();
    out.append(body_);
    out.put(".end", end_line());
    return out;
  }

 private:
  struct Loop {
    NodeKind kind;  // While, Until, Repeat, Every; Create is a barrier
    int depth;      // frames open where the loop begins
    int top, brk;
  };
  using Generator = void (ProcedureGen::*)(const Node*);
  struct Construct {
    NodeKind kind;
    Generator gen;
  };
  static const Construct CONSTRUCTS[];
  static constexpr bool constructs_in_kind_order();

  Context& cx_;
  const std::string& file_;
  const Procedure& proc_;
  Scope scope_;
  Text body_;
  int line_ = -1;  // line of the last instruction
  int depth_ = 0;
  int labels_ = 0;
  std::vector<Loop> loops_;
  std::vector<std::pair<uint64_t, int>> bit_reals_;  // reals without a decimal text

  void error(int line, const std::string& message) { cx_.errors.push_back({file_, line, message}); }

  int end_line() const { return proc_.end_line > 0 ? proc_.end_line : proc_.line; }

  static std::string names_text(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += " " + tas::name_text(n);
    return s;
  }

  void check_names() {
    std::set<std::string> seen(proc_.params.begin(), proc_.params.end());
    if (seen.size() != proc_.params.size()) {
      std::set<std::string> once;
      for (const std::string& p : proc_.params)
        if (!once.insert(p).second)
          error(proc_.line, "duplicate parameter '" + p + "' in procedure '" + proc_.name + "'");
    }
    for (const auto* list : {&proc_.locals, &proc_.statics})
      for (const auto& [n, line] : *list)
        if (!seen.insert(n).second) error(line, "duplicate name '" + n + "' in procedure '" + proc_.name + "'");
  }

  void gen_body() {
    if (proc_.initial) {
      int skip = label();
      ins(proc_.initial->line, "first_time " + lab(skip));
      bounded(proc_.initial.get(), skip);
    }
    for (const NodeP& e : proc_.body) bounded(e.get());
    ins(end_line(), "proc_fail");
  }

  // What comes before the code: the names and the reals that the code made.
  Text declarations() const {
    Text out;
    std::string head = ".proc " + tas::name_text(proc_.name);
    for (size_t i = 0; i < proc_.params.size(); ++i) {
      head += " " + tas::name_text(proc_.params[i]);
      if (proc_.rest && i + 1 == proc_.params.size()) head += "[]";
    }
    out.put(head, proc_.line);
    std::vector<std::string> locals = scope_.locals();
    if (!locals.empty()) out.put(".local" + names_text(locals), proc_.line);
    if (!proc_.statics.empty()) {
      std::vector<std::string> statics;
      for (const auto& [n, line] : proc_.statics) statics.push_back(n);
      out.put(".static" + names_text(statics), proc_.line);
    }
    for (size_t i = 0; i < bit_reals_.size(); ++i) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%016llx", (unsigned long long)bit_reals_[i].first);
      out.put(".real R" + std::to_string(i + 1) + " bits " + hex, bit_reals_[i].second);
    }
    return out;
  }

  // ---- emission

  void mark(int line) {
    if (line <= 0) {
      if (line_ > 0) return;
      line = proc_.line;
    }
    if (line != line_) {
      body_.put(".line " + std::to_string(line), line);
      line_ = line;
    }
  }
  // An instruction at `line`; 0 keeps the line of the one before.
  void ins(int line, const std::string& s) {
    mark(line);
    body_.put("  " + s, line_);
  }
  void ins(const std::string& s) { ins(0, s); }
  void op(int line, Opcode opcode) { ins(line, "op " + std::to_string(int(opcode))); }

  int label() { return ++labels_; }
  static std::string lab(int l) { return "L" + std::to_string(l); }
  void place(int l) { body_.put(lab(l) + ":", line_); }

  void frame_ref(int line, int l) {
    ins(line, "frame_ref " + lab(l));
    ++depth_;
  }
  void frame_nolabel(int line) {
    ins(line, "frame_nolabel");
    ++depth_;
  }
  void frame_close() {
    ins("frame_close");
    --depth_;
  }

  // e in a frame opened at `line` for at most one result; its failure goes
  // to `fail`.
  void framed(int line, int fail, const Node* e) {
    frame_ref(line, fail);
    gen(e);
    frame_close();
  }
  // e for at most one result; its failure goes on after it.
  void bounded(const Node* e, int after = 0) {
    int l = after ? after : label();
    framed(e->line, l, e);
    place(l);
  }
  // The first operand of n, or the null value when it is omitted.
  void value_or_null(const Node* n) {
    if (n->kid(0))
      gen(n->kid(0));
    else
      ins(n->line, "null_const");
  }
  // The do-part of every and suspend, if any: once for each result, in a
  // frame of its own, so that its end resumes the generator.
  void do_part(const Node* body) {
    if (!body) return;
    frame_nolabel(body->line);
    gen(body);
    frame_close();
  }
  // A null descriptor where the result goes, then the first `count`
  // operands of n.
  void operands(const Node* n, size_t count) {
    ins(n->line, "null_const");
    for (size_t i = 0; i < count; ++i) gen(n->kid(i));
  }

  // ---- expressions, one generator per node kind

  void gen(const Node* n);

  void gen_null(const Node* n) { ins(n->line, "null_const"); }

  void gen_ident(const Node* n) {
    bool first = false;
    const std::string name = tas::name_text(n->text);
    switch (scope_.lookup(n->text, &first)) {
      case NameKind::Argument:
        return ins(n->line, "arg_var " + name);
      case NameKind::Local:
        return ins(n->line, "local_var " + name);
      case NameKind::Static:
        return ins(n->line, "static_ref " + name);
      case NameKind::Global:
      case NameKind::Builtin:
        return ins(n->line, "global_ref " + name);
      case NameKind::Undeclared:
        if (first && cx_.warn_undeclared) cx_.first_undeclared.push_back({{file_, n->line, n->text}, proc_.name});
        return ins(n->line, "local_var " + name);
    }
  }

  // For the warnings: a name given a value (the whole program's built-in
  // function, when the procedure does not declare it), and a name called.
  // Both are looked up after their code is made, which found them first.
  void note_assigned(const Node* target) {
    if (target->kind != NodeKind::Ident) return;
    cx_.assigned.insert(target->text);
    if (scope_.lookup(target->text) == NameKind::Builtin)
      cx_.builtin_assignments.push_back({file_, target->line, target->text});
  }
  void note_call(const Node* callee) {
    if (callee->kind == NodeKind::Ident && scope_.lookup(callee->text) == NameKind::Undeclared)
      cx_.undeclared_calls.push_back({file_, callee->line, callee->text});
  }

  void gen_keyword(const Node* n) {
    if (n->number == KW_FAIL) return ins(n->line, "fail_now");
    ins(n->line, "keyword_value " + std::to_string(n->number));
  }

  void gen_int(const Node* n) {
    if (!n->large) return ins(n->line, "int_const " + std::to_string(n->value));
    // The text is converted when the program runs.
    ins(n->line, "null_const");
    ins(n->line, "string_ref " + tas::quoted(n->text, '"'));
    op(n->line, OP_NUMBER);
  }

  void gen_real(const Node* n) {
    if (auto text = tas::real_text(n->real_bits)) return ins(n->line, "real_ref " + *text);
    // Values without a decimal text (an overflowing literal is infinite)
    // get a constant of their own bits.
    size_t i = 0;
    while (i < bit_reals_.size() && bit_reals_[i].first != n->real_bits) ++i;
    if (i == bit_reals_.size()) bit_reals_.push_back({n->real_bits, n->line});
    ins(n->line, "real_ref R" + std::to_string(i + 1));
  }

  void gen_string(const Node* n) { ins(n->line, "string_ref " + tas::quoted(n->text, '"')); }
  void gen_cset(const Node* n) { ins(n->line, "cset_ref " + tas::quoted(n->text, '\'')); }

  void gen_unary(const Node* n) {
    operands(n, 1);
    op(n->line, unary_opcode(n->text));
  }

  void gen_binary(const Node* n) {
    operands(n, 2);
    op(n->line, binary_opcode(n->text));
    bool swap = n->text == ":=:" || n->text == "<->";
    if (swap || n->text == ":=" || n->text == "<-") note_assigned(n->kid(0));
    if (swap) note_assigned(n->kid(1));
  }

  void gen_augmented(const Node* n) {
    const int line = n->line;
    operands(n, 1);
    note_assigned(n->kid(0));
    if (n->text == "?") {
      ins(line, "dup_top");
      op(line, OP_SCAN);
      gen(n->kid(1));
      ins(line, "scan_end");
    } else if (n->text == "@") {
      ins(line, "dup_top");
      gen(n->kid(1));
      ins(line, "activate");
    } else if (n->text == "&") {
      gen(n->kid(1));
    } else {
      ins(line, "dup_with_slot");
      gen(n->kid(1));
      op(line, binary_opcode(n->text));
    }
    op(line, OP_ASSIGN);
  }

  void gen_conj(const Node* n) {
    gen(n->kid(0));
    ins("discard");
    gen(n->kid(1));
  }

  void gen_scan(const Node* n) {
    gen(n->kid(0));
    op(n->line, OP_SCAN);
    gen(n->kid(1));
    ins(n->line, "scan_end");
  }

  void gen_to_by(const Node* n) {
    operands(n, 2);
    if (n->kid(2))
      gen(n->kid(2));
    else
      ins(n->line, "one_const");
    op(n->line, OP_TOBY);
  }

  void gen_alt(const Node* n) {
    int l1 = label(), l2 = label();
    frame_ref(n->line, l1);
    gen(n->kid(0));
    ins("suspend_from_frame");
    --depth_;
    ins("jump_ref " + lab(l2));
    place(l1);
    gen(n->kid(1));
    place(l2);
  }

  void gen_rep_alt(const Node* n) {
    int l = label();
    place(l);
    frame_nolabel(n->line);
    gen(n->kid(0));
    ins("reset_fail_target " + lab(l));
    ins("suspend_from_frame");
    --depth_;
  }

  void gen_limit(const Node* n) {
    gen(n->kid(1));
    ins(n->line, "limit_start");
    ++depth_;
    gen(n->kid(0));
    ins(n->line, "limit_suspend");
    --depth_;
  }

  void gen_not(const Node* n) {
    int l = label();
    framed(n->line, l, n->kid(0));
    ins("fail_now");
    place(l);
    ins(n->line, "null_const");
  }

  void gen_activate(const Node* n) {
    if (n->kids.size() == 1) {
      operands(n, 1);
    } else {
      gen(n->kid(0));
      gen(n->kid(1));
    }
    ins(n->line, "activate");
  }

  void gen_subscript(const Node* n) {
    operands(n, 2);
    op(n->line, OP_SUBSC);
  }

  void gen_section(const Node* n) {
    const int line = n->line;
    operands(n, 2);
    if (n->text == ":") {
      gen(n->kid(2));
    } else {
      ins(line, "dup_with_slot");
      gen(n->kid(2));
      op(line, n->text == "+:" ? OP_PLUS : OP_MINUS);
    }
    op(line, OP_SECT);
  }

  void gen_field(const Node* n) {
    if (!cx_.names.fields.count(n->text)) error(n->line, "no record has a field named '" + n->text + "'");
    operands(n, 1);
    ins(n->line, "field_ref " + tas::name_text(n->text));
  }

  void gen_call(const Node* n) {
    for (const NodeP& k : n->kids) gen(k.get());
    ins(n->line, "call " + std::to_string(n->kids.size() - 1));
    note_call(n->kid(0));
  }

  void gen_call_list(const Node* n) {
    gen(n->kid(0));
    gen(n->kid(1));
    ins(n->line, "call_with_list");
    note_call(n->kid(0));
  }

  void gen_call_coexp(const Node* n) {
    const int line = n->line;
    gen(n->kid(0));
    note_call(n->kid(0));
    ins(line, "null_const");
    for (size_t i = 1; i < n->kids.size(); ++i) create(n->kid(i), n->kid(i)->line);
    ins(line, "list_build " + std::to_string(n->kids.size() - 1));
    ins(line, "call 1");
  }

  void gen_mutual(const Node* n) {
    ins(n->line, "minus_one_const");
    for (const NodeP& k : n->kids) gen(k.get());
    ins(n->line, "call " + std::to_string(n->kids.size()));
  }

  void gen_list(const Node* n) {
    operands(n, n->kids.size());
    ins(n->line, "list_build " + std::to_string(n->kids.size()));
  }

  void gen_compound(const Node* n) {
    for (size_t i = 0; i + 1 < n->kids.size(); ++i) bounded(n->kid(i));
    if (n->kids.empty()) return ins(n->line, "null_const");
    gen(n->kids.back().get());
  }

  void gen_if(const Node* n) {
    int l1 = label(), l2 = label();
    framed(n->line, l1, n->kid(0));
    gen(n->kid(1));
    ins("jump_ref " + lab(l2));
    place(l1);
    if (n->kid(2))
      gen(n->kid(2));
    else
      ins("fail_now");
    place(l2);
  }

  void gen_case(const Node* n) {
    const int line = n->line;
    frame_nolabel(line);
    operands(n, 1);
    op(line, OP_VALUE);
    ins("leave_frame_with_value");
    --depth_;
    int end = label();
    const CaseClause* fallback = nullptr;
    for (const CaseClause& c : n->clauses) {
      if (c.selector)
        case_clause(c, end);
      else
        fallback = &c;
    }
    ins("discard");
    if (fallback)
      gen(fallback->body.get());
    else
      ins("fail_now");
    place(end);
  }

  // A clause whose selector matches the copied value runs its body and
  // goes to `end`; otherwise the next clause is tried.
  void case_clause(const CaseClause& c, int end) {
    int next = label();
    frame_ref(c.line, next);
    ins(c.line, "copy_selector");
    gen(c.selector.get());
    op(c.line, OP_EQV);
    frame_close();
    ins("discard");
    gen(c.body.get());
    ins("jump_ref " + lab(end));
    place(next);
  }

  // ---- loops: open for break and next from their start until their
  // break label

  Loop open_loop(const Node* n) {
    Loop lp{n->kind, depth_, label(), label()};
    loops_.push_back(lp);
    return lp;
  }
  void close_loop(const Loop& lp) {
    loops_.pop_back();
    depth_ = lp.depth;
    place(lp.brk);
  }
  // A body of while or until, back to the top when it ends.
  void loop_body(const Node* body, const Loop& lp) {
    if (body) framed(body->line, lp.top, body);
    ins("jump_ref " + lab(lp.top));
  }

  void gen_while(const Node* n) {
    Loop lp = open_loop(n);
    int end = label();
    place(lp.top);
    framed(n->line, end, n->kid(0));
    loop_body(n->kid(1), lp);
    place(end);
    ins("fail_now");
    close_loop(lp);
  }

  void gen_until(const Node* n) {
    Loop lp = open_loop(n);
    int go = label();
    place(lp.top);
    framed(n->line, go, n->kid(0));
    ins("fail_now");
    place(go);
    loop_body(n->kid(1), lp);
    close_loop(lp);
  }

  void gen_repeat(const Node* n) {
    Loop lp = open_loop(n);
    place(lp.top);
    framed(n->line, lp.top, n->kid(0));
    ins("jump_ref " + lab(lp.top));
    close_loop(lp);
  }

  void gen_every(const Node* n) {
    Loop lp = open_loop(n);
    frame_nolabel(n->line);
    gen(n->kid(0));
    ins("discard");
    do_part(n->kid(1));
    ins("fail_now");
    close_loop(lp);
  }

  // The innermost loop, or null after reporting why there is none.
  const Loop* enclosing_loop(const Node* n, const char* what) {
    if (loops_.empty()) {
      error(n->line, std::string("'") + what + "' outside a loop");
      return nullptr;
    }
    if (loops_.back().kind == NodeKind::Create) {
      error(n->line, std::string("'") + what + "' cannot leave a create expression");
      return nullptr;
    }
    return &loops_.back();
  }

  void close_frames(int n) {
    for (int i = 0; i < n; ++i) ins("frame_close");
  }

  void gen_break(const Node* n) {
    const Loop* found = enclosing_loop(n, "break");
    if (!found) return ins(n->line, "fail_now");
    Loop lp = *found;
    int d = depth_;
    mark(n->line);
    close_frames(depth_ - lp.depth);
    // The value is computed outside the loop: `break break` leaves two.
    loops_.pop_back();
    depth_ = lp.depth;
    value_or_null(n);
    ins("jump_ref " + lab(lp.brk));
    loops_.push_back(lp);
    depth_ = d;
  }

  void gen_next(const Node* n) {
    const Loop* found = enclosing_loop(n, "next");
    if (!found) return ins(n->line, "fail_now");
    mark(n->line);
    if (found->kind == NodeKind::Every) {
      // Resume the generator of the every.
      close_frames(depth_ - (found->depth + 1));
      ins("fail_now");
    } else {
      close_frames(depth_ - found->depth);
      ins("jump_ref " + lab(found->top));
    }
  }

  // ---- procedures and co-expressions

  void gen_create(const Node* n) { create(n->kid(0), n->line); }

  void create(const Node* e, int line) {
    int skip = label(), body = label(), fail = label();
    int d = depth_;
    ins(line, "jump_ref " + lab(skip));
    place(body);
    loops_.push_back({NodeKind::Create, 0, 0, 0});
    depth_ = 0;
    frame_ref(e->line, fail);
    gen(e);
    ins("coexpr_result");
    ins("fail_now");
    place(fail);
    ins("coexpr_fail");
    ins("jump_ref " + lab(fail));
    loops_.pop_back();
    depth_ = d;
    place(skip);
    ins(line, "make_coexpr " + lab(body));
  }

  void gen_return(const Node* n) {
    if (!n->kid(0)) {
      ins(n->line, "null_const");
      return ins(n->line, "proc_return");
    }
    int l = label();
    int d = depth_;
    frame_ref(n->line, l);
    gen(n->kid(0));
    ins(n->line, "proc_return");
    depth_ = d;
    place(l);
    ins("proc_fail");
  }

  void gen_suspend(const Node* n) {
    int d = depth_;
    frame_nolabel(n->line);
    value_or_null(n);
    ins(n->line, "proc_suspend");
    do_part(n->kid(1));
    ins("fail_now");
    depth_ = d;
  }

  void gen_fail(const Node* n) { ins(n->line, "proc_fail"); }
};

// The generator of each node kind, in the order of NodeKind.
constexpr ProcedureGen::Construct ProcedureGen::CONSTRUCTS[] = {
    {NodeKind::Null, &ProcedureGen::gen_null},
    {NodeKind::Ident, &ProcedureGen::gen_ident},
    {NodeKind::Keyword, &ProcedureGen::gen_keyword},
    {NodeKind::Int, &ProcedureGen::gen_int},
    {NodeKind::Real, &ProcedureGen::gen_real},
    {NodeKind::String, &ProcedureGen::gen_string},
    {NodeKind::Cset, &ProcedureGen::gen_cset},
    {NodeKind::Unary, &ProcedureGen::gen_unary},
    {NodeKind::Binary, &ProcedureGen::gen_binary},
    {NodeKind::Augmented, &ProcedureGen::gen_augmented},
    {NodeKind::Conj, &ProcedureGen::gen_conj},
    {NodeKind::Scan, &ProcedureGen::gen_scan},
    {NodeKind::ToBy, &ProcedureGen::gen_to_by},
    {NodeKind::Alt, &ProcedureGen::gen_alt},
    {NodeKind::RepAlt, &ProcedureGen::gen_rep_alt},
    {NodeKind::Limit, &ProcedureGen::gen_limit},
    {NodeKind::Not, &ProcedureGen::gen_not},
    {NodeKind::Activate, &ProcedureGen::gen_activate},
    {NodeKind::Subscript, &ProcedureGen::gen_subscript},
    {NodeKind::Section, &ProcedureGen::gen_section},
    {NodeKind::Field, &ProcedureGen::gen_field},
    {NodeKind::Call, &ProcedureGen::gen_call},
    {NodeKind::CallList, &ProcedureGen::gen_call_list},
    {NodeKind::CallCoexp, &ProcedureGen::gen_call_coexp},
    {NodeKind::Mutual, &ProcedureGen::gen_mutual},
    {NodeKind::List, &ProcedureGen::gen_list},
    {NodeKind::Compound, &ProcedureGen::gen_compound},
    {NodeKind::If, &ProcedureGen::gen_if},
    {NodeKind::Case, &ProcedureGen::gen_case},
    {NodeKind::While, &ProcedureGen::gen_while},
    {NodeKind::Until, &ProcedureGen::gen_until},
    {NodeKind::Every, &ProcedureGen::gen_every},
    {NodeKind::Repeat, &ProcedureGen::gen_repeat},
    {NodeKind::Create, &ProcedureGen::gen_create},
    {NodeKind::Return, &ProcedureGen::gen_return},
    {NodeKind::Suspend, &ProcedureGen::gen_suspend},
    {NodeKind::Fail, &ProcedureGen::gen_fail},
    {NodeKind::Break, &ProcedureGen::gen_break},
    {NodeKind::Next, &ProcedureGen::gen_next},
};

// Next is the last node kind.
constexpr bool ProcedureGen::constructs_in_kind_order() {
  for (size_t i = 0; i < std::size(CONSTRUCTS); ++i)
    if (CONSTRUCTS[i].kind != NodeKind(i)) return false;
  return std::size(CONSTRUCTS) == size_t(NodeKind::Next) + 1;
}

void ProcedureGen::gen(const Node* n) {
  static_assert(constructs_in_kind_order(), "CONSTRUCTS lists every node kind in order");
  (this->*CONSTRUCTS[size_t(n->kind)].gen)(n);
}

}  // namespace

Text generate_file(Context& cx, const SourceFile& f) {
  Text out;
  bool marked = false;
  for (auto [kind, index] : f.order) {
    if (kind == 'g') {
      out.put(".global " + tas::name_text(f.globals[index].name), f.globals[index].line);
    } else if (kind == 'r') {
      const Record& r = f.records[index];
      std::string line = ".record " + tas::name_text(r.name);
      for (const std::string& field : r.fields) line += " " + tas::name_text(field);
      out.put(line, r.line);
    } else {
      const Procedure& p = f.procedures[index];
      if (!marked) out.put(".file " + tas::quoted(f.name, '"'), p.line);
      marked = true;
      out.append(ProcedureGen(cx, f.name, p).run());
    }
  }
  return out;
}

}  // namespace tarn::source
