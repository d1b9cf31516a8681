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

constexpr int KEYWORD_FAIL = 22;

class ProcedureGen {
 public:
  ProcedureGen(Context& cx, const std::string& file, const Procedure& proc)
      : cx_(cx), file_(file), proc_(proc), scope_(proc, cx.names) {}

  Text run() {
    check_names();
    if (proc_.initial) {
      int skip = label();
      ins(proc_.initial->line, "first_time " + lab(skip));
      bounded(proc_.initial.get(), skip);
    }
    for (const NodeP& e : proc_.body) bounded(e.get());
    ins(proc_.end_line > 0 ? proc_.end_line : proc_.line, "proc_fail");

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
    out.append(body_);
    out.put(".end", proc_.end_line > 0 ? proc_.end_line : proc_.line);
    return out;
  }

 private:
  struct Loop {
    NodeKind kind;  // While, Until, Repeat, Every; Create is a barrier
    int depth;      // frames open where the loop begins
    int top, brk;
  };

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
        if (!once.insert(p).second) error(proc_.line, "duplicate parameter '" + p + "' in procedure '" + proc_.name + "'");
    }
    for (const auto* list : {&proc_.locals, &proc_.statics})
      for (const auto& [n, line] : *list)
        if (!seen.insert(n).second) error(line, "duplicate name '" + n + "' in procedure '" + proc_.name + "'");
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

  // e for at most one result; its failure goes on after it.
  void bounded(const Node* e, int after = 0) {
    int l = after ? after : label();
    frame_ref(e->line, l);
    gen(e);
    frame_close();
    place(l);
  }

  // ---- expressions

  void gen(const Node* n) {
    const int line = n->line;
    switch (n->kind) {
      case NodeKind::Null:
        return ins(line, "null_const");
      case NodeKind::Ident:
        return ident(n);
      case NodeKind::Keyword:
        if (n->number == KEYWORD_FAIL) return ins(line, "fail_now");
        return ins(line, "keyword_value " + std::to_string(n->number));
      case NodeKind::Int:
        if (n->large) {
          // The text is converted when the program runs.
          ins(line, "null_const");
          ins(line, "string_ref " + tas::quoted(n->text, '"'));
          return op(line, OP_NUMBER);
        }
        return ins(line, "int_const " + std::to_string(n->value));
      case NodeKind::Real:
        return real(n);
      case NodeKind::String:
        return ins(line, "string_ref " + tas::quoted(n->text, '"'));
      case NodeKind::Cset:
        return ins(line, "cset_ref " + tas::quoted(n->text, '\''));
      case NodeKind::Unary:
        ins(line, "null_const");
        gen(n->kid(0));
        return op(line, unary_opcode(n->text));
      case NodeKind::Binary:
        ins(line, "null_const");
        gen(n->kid(0));
        gen(n->kid(1));
        return op(line, binary_opcode(n->text));
      case NodeKind::Augmented:
        return augmented(n);
      case NodeKind::Conj:
        gen(n->kid(0));
        ins("discard");
        return gen(n->kid(1));
      case NodeKind::Scan:
        gen(n->kid(0));
        op(line, OP_SCAN);
        gen(n->kid(1));
        return ins(line, "scan_end");
      case NodeKind::ToBy:
        ins(line, "null_const");
        gen(n->kid(0));
        gen(n->kid(1));
        if (n->kid(2))
          gen(n->kid(2));
        else
          ins(line, "one_const");
        return op(line, OP_TOBY);
      case NodeKind::Alt: {
        int l1 = label(), l2 = label();
        frame_ref(line, l1);
        gen(n->kid(0));
        ins("suspend_from_frame");
        --depth_;
        ins("jump_ref " + lab(l2));
        place(l1);
        gen(n->kid(1));
        return place(l2);
      }
      case NodeKind::RepAlt: {
        int l = label();
        place(l);
        frame_nolabel(line);
        gen(n->kid(0));
        ins("reset_fail_target " + lab(l));
        ins("suspend_from_frame");
        --depth_;
        return;
      }
      case NodeKind::Limit:
        gen(n->kid(1));
        ins(line, "limit_start");
        ++depth_;
        gen(n->kid(0));
        ins(line, "limit_suspend");
        --depth_;
        return;
      case NodeKind::Not: {
        int l = label();
        frame_ref(line, l);
        gen(n->kid(0));
        frame_close();
        ins("fail_now");
        place(l);
        return ins(line, "null_const");
      }
      case NodeKind::Activate:
        if (n->kids.size() == 1) {
          ins(line, "null_const");
          gen(n->kid(0));
        } else {
          gen(n->kid(0));
          gen(n->kid(1));
        }
        return ins(line, "activate");
      case NodeKind::Subscript:
        ins(line, "null_const");
        gen(n->kid(0));
        gen(n->kid(1));
        return op(line, OP_SUBSC);
      case NodeKind::Section:
        ins(line, "null_const");
        gen(n->kid(0));
        gen(n->kid(1));
        if (n->text == ":") {
          gen(n->kid(2));
        } else {
          ins(line, "dup_with_slot");
          gen(n->kid(2));
          op(line, n->text == "+:" ? OP_PLUS : OP_MINUS);
        }
        return op(line, OP_SECT);
      case NodeKind::Field:
        if (!cx_.names.fields.count(n->text)) error(line, "no record has a field named '" + n->text + "'");
        ins(line, "null_const");
        gen(n->kid(0));
        return ins(line, "field_ref " + tas::name_text(n->text));
      case NodeKind::Call:
        for (const NodeP& k : n->kids) gen(k.get());
        return ins(line, "call " + std::to_string(n->kids.size() - 1));
      case NodeKind::CallList:
        gen(n->kid(0));
        gen(n->kid(1));
        return ins(line, "call_with_list");
      case NodeKind::CallCoexp:
        gen(n->kid(0));
        ins(line, "null_const");
        for (size_t i = 1; i < n->kids.size(); ++i) create(n->kid(i), n->kid(i)->line);
        ins(line, "list_build " + std::to_string(n->kids.size() - 1));
        return ins(line, "call 1");
      case NodeKind::Mutual:
        ins(line, "minus_one_const");
        for (const NodeP& k : n->kids) gen(k.get());
        return ins(line, "call " + std::to_string(n->kids.size()));
      case NodeKind::List:
        ins(line, "null_const");
        for (const NodeP& k : n->kids) gen(k.get());
        return ins(line, "list_build " + std::to_string(n->kids.size()));
      case NodeKind::Compound:
        for (size_t i = 0; i + 1 < n->kids.size(); ++i) bounded(n->kid(i));
        if (n->kids.empty()) return ins(line, "null_const");
        return gen(n->kids.back().get());
      case NodeKind::If: {
        int l1 = label(), l2 = label();
        frame_ref(line, l1);
        gen(n->kid(0));
        frame_close();
        gen(n->kid(1));
        ins("jump_ref " + lab(l2));
        place(l1);
        if (n->kid(2))
          gen(n->kid(2));
        else
          ins("fail_now");
        return place(l2);
      }
      case NodeKind::Case:
        return case_(n);
      case NodeKind::While:
      case NodeKind::Until:
      case NodeKind::Repeat:
      case NodeKind::Every:
        return loop(n);
      case NodeKind::Create:
        return create(n->kid(0), line);
      case NodeKind::Return:
        if (!n->kid(0)) {
          ins(line, "null_const");
          return ins(line, "proc_return");
        } else {
          int l = label();
          int d = depth_;
          frame_ref(line, l);
          gen(n->kid(0));
          ins(line, "proc_return");
          depth_ = d;
          place(l);
          return ins("proc_fail");
        }
      case NodeKind::Suspend: {
        int d = depth_;
        frame_nolabel(line);
        if (n->kid(0))
          gen(n->kid(0));
        else
          ins(line, "null_const");
        ins(line, "proc_suspend");
        if (n->kid(1)) {
          frame_nolabel(n->kid(1)->line);
          gen(n->kid(1));
          frame_close();
        }
        ins("fail_now");
        depth_ = d;
        return;
      }
      case NodeKind::Fail:
        return ins(line, "proc_fail");
      case NodeKind::Break:
        return break_(n);
      case NodeKind::Next:
        return next_(n);
    }
  }

  void ident(const Node* n) {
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
        if (first && cx_.warn_undeclared)
          cx_.warnings.push_back({file_, n->line, "undeclared identifier '" + n->text + "' (a local of '" +
                                                      proc_.name + "')"});
        return ins(n->line, "local_var " + name);
    }
  }

  void real(const Node* n) {
    if (auto text = tas::real_text(n->real_bits)) return ins(n->line, "real_ref " + *text);
    // Values without a decimal text (an overflowing literal is infinite)
    // get a constant of their own bits.
    size_t i = 0;
    while (i < bit_reals_.size() && bit_reals_[i].first != n->real_bits) ++i;
    if (i == bit_reals_.size()) bit_reals_.push_back({n->real_bits, n->line});
    ins(n->line, "real_ref R" + std::to_string(i + 1));
  }

  void augmented(const Node* n) {
    const int line = n->line;
    ins(line, "null_const");
    gen(n->kid(0));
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

  void case_(const Node* n) {
    const int line = n->line;
    frame_nolabel(line);
    ins(line, "null_const");
    gen(n->kid(0));
    op(line, OP_VALUE);
    ins("leave_frame_with_value");
    --depth_;
    int end = label();
    const CaseClause* fallback = nullptr;
    for (const CaseClause& c : n->clauses) {
      if (!c.selector) {
        fallback = &c;
        continue;
      }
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
    ins("discard");
    if (fallback)
      gen(fallback->body.get());
    else
      ins("fail_now");
    place(end);
  }

  void loop(const Node* n) {
    const int line = n->line;
    Loop lp{n->kind, depth_, label(), label()};
    const Node* body = n->kind == NodeKind::Repeat ? n->kid(0) : n->kid(1);
    loops_.push_back(lp);
    switch (n->kind) {
      case NodeKind::While: {
        int end = label();
        place(lp.top);
        frame_ref(line, end);
        gen(n->kid(0));
        frame_close();
        if (body) {
          frame_ref(body->line, lp.top);
          gen(body);
          frame_close();
        }
        ins("jump_ref " + lab(lp.top));
        place(end);
        ins("fail_now");
        break;
      }
      case NodeKind::Until: {
        int go = label();
        place(lp.top);
        frame_ref(line, go);
        gen(n->kid(0));
        frame_close();
        ins("fail_now");
        place(go);
        if (body) {
          frame_ref(body->line, lp.top);
          gen(body);
          frame_close();
        }
        ins("jump_ref " + lab(lp.top));
        break;
      }
      case NodeKind::Repeat:
        place(lp.top);
        frame_ref(line, lp.top);
        gen(body);
        frame_close();
        ins("jump_ref " + lab(lp.top));
        break;
      default:  // Every
        frame_nolabel(line);
        gen(n->kid(0));
        ins("discard");
        if (body) {
          frame_nolabel(body->line);
          gen(body);
          frame_close();
        }
        ins("fail_now");
        break;
    }
    loops_.pop_back();
    depth_ = lp.depth;
    place(lp.brk);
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

  void break_(const Node* n) {
    const Loop* found = enclosing_loop(n, "break");
    if (!found) return ins(n->line, "fail_now");
    Loop lp = *found;
    int d = depth_;
    mark(n->line);
    close_frames(depth_ - lp.depth);
    // The value is computed outside the loop: `break break` leaves two.
    loops_.pop_back();
    depth_ = lp.depth;
    if (n->kid(0))
      gen(n->kid(0));
    else
      ins(n->line, "null_const");
    ins("jump_ref " + lab(lp.brk));
    loops_.push_back(lp);
    depth_ = d;
  }

  void next_(const Node* n) {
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
};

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
