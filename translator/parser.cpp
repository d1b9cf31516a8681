// The parser of Tarn source, by recursive descent over the precedence
// levels, lowest first: & ? assignments to | comparisons || +- */ ^ \@!
// prefix postfix.
#include "parser.h"

#include <cstdint>
#include <cstring>

namespace tarn::source {

namespace {

// Thrown to abandon the construct in which a syntax error was found; the
// error has already been reported. The innermost open bracket may go on
// after its closer (see Parser::bracketed); an error that it could not
// recover, or one where the parser cannot tell what was meant (a token the
// lexer refused), abandons the procedure or declaration.
struct SyntaxError {
  bool within_bracket = true;
};

constexpr const char* COMPARISONS[] = {"<", "<=", "=", ">=", ">", "~=", "<<", "<<=", "==", ">>=", ">>", "~==", "===",
                                       "~==="};
constexpr const char* AUGMENTED_OPS[] = {"+",  "-",  "*",   "/",  "%",   "^",   "**",  "++", "--", "||",
                                         "|||", "=", "==",  "===", "~=", "~==", "~===", "<", "<=", "<<",
                                         "<<=", ">", ">=",  ">>", ">>=", "&",   "?",   "@"};

bool one_of(const Token& t, const char* const* list, size_t n) {
  if (t.kind != Tok::Op) return false;
  for (size_t i = 0; i < n; ++i)
    if (t.text == list[i]) return true;
  return false;
}

bool is_declaration_word(const Token& t) {
  return t.kind == Tok::Reserved && (t.text == "procedure" || t.text == "global" || t.text == "record" ||
                                     t.text == "link" || t.text == "invocable");
}

// Where a procedure's text surely ends: no expression holds these.
bool ends_procedure(const Token& t) { return t.kind == Tok::End || t.is_word("end") || is_declaration_word(t); }

constexpr const char* BRACKETS[][2] = {{"(", ")"}, {"[", "]"}, {"{", "}"}};

// The closer of an opening bracket, or null when the token opens none.
const char* closer_of(const Token& t) {
  for (const auto& b : BRACKETS)
    if (t.is_op(b[0])) return b[1];
  return nullptr;
}
// The opener of a closing bracket, or null when the token closes none.
const char* opener_of(const Token& t) {
  for (const auto& b : BRACKETS)
    if (t.is_op(b[1])) return b[0];
  return nullptr;
}

NodeP node(NodeKind k, int line) { return std::make_unique<Node>(k, line); }

// How deeply expressions may nest, counting every level of the syntax tree:
// the parser, the code generator and the tree's destruction all recurse
// through it, and the translator's stack is made large enough for this.
constexpr int MAX_NESTING = 10000;

class Parser {
 public:
  Parser(const std::string& file, const std::vector<Token>& tokens, SourceFile& out, std::vector<Diagnostic>& errors)
      : file_(file), ts_(tokens), out_(out), errors_(errors) {
    match_brackets();
  }

  void program() {
    for (;;) {
      while (peek().is_op(";")) ++p_;
      const Token& t = peek();
      if (t.kind == Tok::End) break;
      try {
        if (t.is_word("procedure"))
          procedure();
        else if (t.is_word("global"))
          global();
        else if (t.is_word("record"))
          record();
        else if (t.is_word("link"))
          link();
        else if (t.is_word("invocable"))
          invocable();
        else
          expected("a declaration");
      } catch (SyntaxError&) {
        ++p_;
        skip_to_declaration();
      }
    }
  }

 private:
  // The condition of if or case (word_follows) or of a loop being parsed:
  // a '{' met at its own bracket depth may open a block whose 'then',
  // 'of' or 'do' is missing.
  struct Condition {
    size_t depth = SIZE_MAX;
    bool word_follows = false;
  };

  const std::string& file_;
  const std::vector<Token>& ts_;
  SourceFile& out_;
  std::vector<Diagnostic>& errors_;
  size_t p_ = 0;
  int nesting_ = 0;
  std::vector<size_t> open_;  // the brackets open where the parser is, as token indices
  Condition condition_;
  // For each opening bracket, by token index: the index of its closer, or
  // NO_CLOSER when the procedure ends first; and whether a ';' or ':'
  // stands directly inside it.
  static constexpr uint32_t NO_CLOSER = UINT32_MAX;
  std::vector<uint32_t> closer_at_;
  std::vector<bool> separated_;

  // Counts levels of the tree being built for as long as it lives: one for
  // a recursive step, one for each operator a loop chains onto a left
  // operand. Beyond MAX_NESTING the statement is abandoned.
  class Nested {
   public:
    explicit Nested(Parser& p, int levels = 1) : p_(p) { add(levels); }
    ~Nested() { p_.nesting_ -= levels_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    void add(int levels) {
      if (p_.nesting_ + levels > MAX_NESTING) {
        p_.error(p_.peek().line, "expression nested too deeply");
        throw SyntaxError{};
      }
      p_.nesting_ += levels;
      levels_ += levels;
    }

   private:
    Parser& p_;
    int levels_ = 0;
  };

  // Keeps an opening bracket, just taken, on open_ for as long as it lives.
  class Open {
   public:
    explicit Open(Parser& p) : p_(p) { p_.open_.push_back(p_.p_ - 1); }
    ~Open() { p_.open_.pop_back(); }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

   private:
    Parser& p_;
  };

  // Sets the condition being parsed for as long as it lives.
  class Within {
   public:
    Within(Parser& p, Condition c) : p_(p), saved_(p.condition_) { p_.condition_ = c; }
    ~Within() { p_.condition_ = saved_; }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

   private:
    Parser& p_;
    Condition saved_;
  };

  const Token& peek(size_t ahead = 0) const {
    size_t i = p_ + ahead;
    return i < ts_.size() ? ts_[i] : ts_.back();
  }
  const Token& take() {
    const Token& t = peek();
    if (p_ < ts_.size() - 1) ++p_;
    return t;
  }
  bool accept_op(const char* s) {
    if (peek().is_op(s)) {
      ++p_;
      return true;
    }
    return false;
  }
  bool accept_word(const char* s) {
    if (peek().is_word(s)) {
      ++p_;
      return true;
    }
    return false;
  }

  void error(int line, const std::string& message) { errors_.push_back({file_, line, message}); }

  static std::string shown(const Token& t) {
    switch (t.kind) {
      case Tok::End:
        return "end of file";
      case Tok::String:
        return "string literal";
      case Tok::Cset:
        return "cset literal";
      case Tok::Keyword:
        return "'&" + t.text + "'";
      case Tok::Op:
        if (t.inserted) return "end of line";
        return "'" + t.text + "'";
      default:
        return "'" + t.text + "'";
    }
  }

  // Reports what the parser expected at the current token and abandons
  // the construct. A token the lexer refused has been reported by it;
  // where a procedure ends inside brackets, what is missing is the closer.
  [[noreturn]] void expected(const std::string& what, const char* note = "") {
    const Token& t = peek();
    if (t.kind == Tok::Bad) throw SyntaxError{false};
    if (!open_.empty() && ends_procedure(t)) syntax_error("expected " + closing(nullptr) + ", found " + shown(t));
    if (open_.empty() && opener_of(t))
      syntax_error("found " + shown(t) + " without a matching '" + opener_of(t) + "'");
    syntax_error("expected " + what + ", found " + shown(t) + note);
  }
  // What may follow an element inside the innermost open bracket: its
  // closer, or `separator` and another element when the token found could
  // begin one.
  [[noreturn]] void expected_close(const char* separator) {
    expected(closing(can_begin(peek()) ? separator : nullptr));
  }
  // The closer of the innermost open bracket, after `separator` if any; a
  // closer wanted on a later line than its opener names the opener's line.
  std::string closing(const char* separator) const {
    const Token& open = ts_[open_.back()];
    std::string what = std::string("'") + closer_of(open) + "'";
    if (separator) what = std::string("'") + separator + "' or " + what;
    if (open.line != peek().line) what += " to close the '" + open.text + "' on line " + std::to_string(open.line);
    return what;
  }
  [[noreturn]] void syntax_error(const std::string& message) {
    error(peek().line, "syntax error: " + message);
    throw SyntaxError{};
  }
  void expect_op(const char* s) {
    if (!accept_op(s)) expected(std::string("'") + s + "'");
  }
  void expect_word(const char* s) {
    if (!accept_word(s)) expected(std::string("'") + s + "'");
  }
  std::string identifier(const char* what) {
    if (peek().kind != Tok::Ident) expected(what, peek().kind == Tok::Reserved ? " (a reserved word)" : "");
    return take().text;
  }
  void skip_semicolons() {
    while (peek().is_op(";")) ++p_;
  }

  // Parses with `inside` what follows the opening bracket just taken, up to
  // and including its closer. A syntax error inside is recovered after the
  // closer when the brackets between balance, as then the construct around
  // the brackets is known to go on there: true then, and what the brackets
  // held is to be dropped.
  template <typename Inside>
  bool bracketed(Inside inside) {
    Open bracket(*this);
    try {
      inside();
      return false;
    } catch (SyntaxError& e) {
      if (e.within_bracket && skip_past_closer()) return true;
      throw SyntaxError{false};
    }
  }

  // Moves past the closer of the innermost open bracket; false when the
  // procedure ends first, a closer does not match its opener, or a token
  // the lexer refused leaves the text in doubt.
  bool skip_past_closer() {
    std::vector<const char*> closers = {closer_of(ts_[open_.back()])};
    for (;;) {
      const Token& t = peek();
      if (ends_procedure(t) || t.kind == Tok::Bad) return false;
      if (const char* c = closer_of(t)) {
        closers.push_back(c);
      } else if (opener_of(t)) {
        if (!t.is_op(closers.back())) return false;
        closers.pop_back();
        if (closers.empty()) {
          take();
          return true;
        }
      }
      take();
    }
  }

  // Skips the rest of a procedure or declaration in which a syntax error
  // was found: only a declaration word is sure to start something anew.
  void skip_to_declaration() {
    while (peek().kind != Tok::End && !is_declaration_word(peek())) ++p_;
  }

  // ---- declarations

  void procedure() {
    take();
    Procedure proc;
    proc.line = peek().line;
    proc.name = identifier("a procedure name");
    expect_op("(");
    if (!peek().is_op(")")) {
      for (;;) {
        proc.params.push_back(identifier("a parameter name"));
        if (accept_op("[")) {
          expect_op("]");
          proc.rest = true;
          if (!peek().is_op(")")) expected("')' after the list parameter");
        }
        if (!accept_op(",")) break;
      }
    }
    expect_list_end(")");
    skip_semicolons();
    size_t index = out_.procedures.size();
    out_.procedures.push_back(std::move(proc));
    out_.order.push_back({'p', int(index)});
    body(index);
  }

  // The declarations and statements of a procedure, through its `end`.
  void body(size_t index) {
    bool seen_initial = false, seen_body = false;
    for (;;) {
      skip_semicolons();
      const Token& t = peek();
      Procedure& proc = out_.procedures[index];
      if (t.kind == Tok::End) {
        error(t.line, "missing 'end' of procedure '" + proc.name + "'");
        return;
      }
      if (t.is_word("end")) {
        proc.end_line = t.line;
        take();
        return;
      }
      if (is_declaration_word(t)) {
        error(t.line, "missing 'end' of procedure '" + proc.name + "'");
        return;
      }
      try {
        if (t.is_word("local") || t.is_word("static")) {
          bool local = t.text == "local";
          if (seen_initial || seen_body)
            error(t.line, std::string("'") + t.text + "' declaration after the procedure's " +
                              (seen_body ? "body" : "initial clause"));
          take();
          for (;;) {
            int line = peek().line;
            std::string n = identifier("a variable name");
            (local ? proc.locals : proc.statics).push_back({n, line});
            if (!accept_op(",")) break;
          }
          end_of_statement("','");
        } else if (t.is_word("initial")) {
          if (seen_initial || seen_body)
            error(t.line, seen_initial ? "second 'initial' clause" : "'initial' clause after the procedure's body");
          take();
          seen_initial = true;
          NodeP e = expr();
          if (!proc.initial) proc.initial = std::move(e);
          end_of_statement();
        } else {
          seen_body = true;
          NodeP e = expr();
          out_.procedures[index].body.push_back(std::move(e));
          end_of_statement();
        }
      } catch (SyntaxError&) {
        // What the rest of the procedure means is in doubt.
        skip_to_declaration();
        return;
      }
    }
  }

  // A statement or declaration ends at ';', at the end of the file, or
  // where a line begins with a word that starts the next part of the
  // program (no semicolon is inserted before such words). What else was
  // expected is `separator` in a list of names, else ';'.
  void end_of_statement(const char* separator = "';'") {
    const Token& t = peek();
    if (t.is_op(";") || t.is_word("end") || t.kind == Tok::End) return;
    bool new_line = p_ > 0 && ts_[p_ - 1].line < t.line;
    if (new_line && (is_declaration_word(t) || t.is_word("local") || t.is_word("static") || t.is_word("initial")))
      return;
    expected(std::string(separator) + " or end of line");
  }

  // The ')' that ends a list of names, or what was expected instead.
  void expect_list_end(const char* close) {
    if (accept_op(close)) return;
    expected(std::string(peek().kind == Tok::Ident ? "',' or '" : "'") + close + "'");
  }

  void global() {
    take();
    for (;;) {
      int line = peek().line;
      out_.globals.push_back({identifier("a global name"), line});
      out_.order.push_back({'g', int(out_.globals.size() - 1)});
      if (!accept_op(",")) break;
    }
    end_of_statement("','");
  }

  void record() {
    take();
    Record r;
    r.line = peek().line;
    r.name = identifier("a record name");
    // A malformed field list still declares the record with the fields
    // read so far, so that their uses are not reported as well.
    try {
      expect_op("(");
      if (!peek().is_op(")")) {
        for (;;) {
          r.fields.push_back(identifier("a field name"));
          if (!accept_op(",")) break;
        }
      }
      expect_list_end(")");
    } catch (SyntaxError&) {
      out_.records.push_back(std::move(r));
      out_.order.push_back({'r', int(out_.records.size() - 1)});
      throw;
    }
    out_.records.push_back(std::move(r));
    out_.order.push_back({'r', int(out_.records.size() - 1)});
    end_of_statement();
  }

  void link() {
    take();
    for (;;) {
      const Token& t = peek();
      if (t.kind != Tok::Ident && t.kind != Tok::String) expected("a file name");
      out_.links.push_back({t.text, t.line});
      take();
      if (!accept_op(",")) break;
    }
    end_of_statement("','");
  }

  void invocable() {
    take();
    if (peek().kind == Tok::Ident && peek().text == "all") {
      take();
    } else {
      for (;;) {
        const Token& t = peek();
        if (t.kind != Tok::Ident && t.kind != Tok::String) expected("a name or 'all'");
        take();
        if (!accept_op(",")) break;
      }
    }
    end_of_statement();
  }

  // ---- expressions

  NodeP expr() {
    Nested level(*this);
    return conjunction();
  }

  NodeP conjunction() {
    NodeP left = scanning();
    Nested chain(*this, 0);
    while (peek().is_op("&")) {
      chain.add(1);
      int line = take().line;
      NodeP n = node(NodeKind::Conj, line);
      n->kids.push_back(std::move(left));
      n->kids.push_back(scanning());
      left = std::move(n);
    }
    return left;
  }

  NodeP scanning() {
    NodeP left = assignment();
    Nested chain(*this, 0);
    while (peek().is_op("?")) {
      chain.add(1);
      int line = take().line;
      NodeP n = node(NodeKind::Scan, line);
      n->kids.push_back(std::move(left));
      n->kids.push_back(assignment());
      left = std::move(n);
    }
    return left;
  }

  NodeP assignment() {
    NodeP left = to_by();
    const Token& t = peek();
    if (t.kind != Tok::Op) return left;
    NodeP n;
    if (t.text == ":=" || t.text == ":=:" || t.text == "<-" || t.text == "<->") {
      n = node(NodeKind::Binary, t.line);
      n->text = t.text;
    } else if (t.text.size() > 2 && t.text.ends_with(":=")) {
      std::string op = t.text.substr(0, t.text.size() - 2);
      if (!one_of(Token{Tok::Op, op}, AUGMENTED_OPS, std::size(AUGMENTED_OPS))) return left;
      n = node(NodeKind::Augmented, t.line);
      n->text = op;
    } else {
      return left;
    }
    take();
    Nested level(*this);
    n->kids.push_back(std::move(left));
    n->kids.push_back(assignment());
    return n;
  }

  NodeP to_by() {
    NodeP left = alternation();
    Nested chain(*this, 0);
    while (peek().is_word("to")) {
      chain.add(1);
      int line = take().line;
      NodeP n = node(NodeKind::ToBy, line);
      n->kids.push_back(std::move(left));
      n->kids.push_back(alternation());
      if (accept_word("by"))
        n->kids.push_back(alternation());
      else
        n->kids.push_back(nullptr);
      left = std::move(n);
    }
    return left;
  }

  NodeP alternation() {
    NodeP left = comparison();
    if (peek().is_op("|")) {
      int line = take().line;
      Nested level(*this);
      NodeP n = node(NodeKind::Alt, line);
      n->kids.push_back(std::move(left));
      n->kids.push_back(alternation());
      return n;
    }
    return left;
  }

  template <typename Next>
  NodeP left_binary(const char* const* ops, size_t n_ops, Next next) {
    NodeP left = (this->*next)();
    Nested chain(*this, 0);
    while (one_of(peek(), ops, n_ops)) {
      chain.add(1);
      const Token& t = take();
      NodeP n = node(NodeKind::Binary, t.line);
      n->text = t.text;
      n->kids.push_back(std::move(left));
      n->kids.push_back((this->*next)());
      left = std::move(n);
    }
    return left;
  }

  NodeP comparison() { return left_binary(COMPARISONS, std::size(COMPARISONS), &Parser::concatenation); }
  NodeP concatenation() {
    static const char* const ops[] = {"||", "|||"};
    return left_binary(ops, 2, &Parser::additive);
  }
  NodeP additive() {
    static const char* const ops[] = {"+", "-", "++", "--"};
    return left_binary(ops, 4, &Parser::multiplicative);
  }
  NodeP multiplicative() {
    static const char* const ops[] = {"*", "/", "%", "**"};
    return left_binary(ops, 4, &Parser::power);
  }

  NodeP power() {
    NodeP left = limitation();
    if (peek().is_op("^")) {
      int line = take().line;
      Nested level(*this);
      NodeP n = node(NodeKind::Binary, line);
      n->text = "^";
      n->kids.push_back(std::move(left));
      n->kids.push_back(power());
      return n;
    }
    return left;
  }

  NodeP limitation() {
    NodeP left = prefix();
    Nested chain(*this, 0);
    for (;;) {
      const Token& t = peek();
      NodeKind k;
      if (t.is_op("\\"))
        k = NodeKind::Limit;
      else if (t.is_op("@"))
        k = NodeKind::Activate;
      else if (t.is_op("!"))
        k = NodeKind::CallList;
      else
        return left;
      int line = take().line;
      chain.add(1);
      NodeP n = node(k, line);
      n->kids.push_back(std::move(left));
      n->kids.push_back(prefix());
      left = std::move(n);
    }
  }

  NodeP prefix() {
    const Token& t = peek();
    if (t.is_word("not")) {
      Nested level(*this);
      int line = take().line;
      NodeP n = node(NodeKind::Not, line);
      n->kids.push_back(prefix());
      return n;
    }
    if (t.kind == Tok::Op && is_prefix_run(t.text)) {
      std::string ops = t.text;
      Nested level(*this, int(ops.size()));
      int line = take().line;
      NodeP operand = prefix();
      // A compound token is the same prefix operators one after another.
      for (size_t i = ops.size(); i-- > 0;) {
        char c = ops[i];
        NodeP n;
        if (c == '|') {
          n = node(NodeKind::RepAlt, line);
        } else if (c == '@') {
          n = node(NodeKind::Activate, line);
        } else {
          n = node(NodeKind::Unary, line);
          n->text = std::string(1, c);
        }
        n->kids.push_back(std::move(operand));
        operand = std::move(n);
      }
      return operand;
    }
    return postfix();
  }

  NodeP postfix() {
    NodeP e = primary();
    Nested chain(*this, 0);
    for (;;) {
      const Token& t = peek();
      if (t.is_op("{") && condition_.depth == open_.size() && opens_block()) return e;
      if (t.is_op("(") || t.is_op("{") || t.is_op("[") || t.is_op(".")) chain.add(1);
      if (t.is_op("(") || t.is_op("{")) {
        bool coexp = t.is_op("{");
        int line = take().line;
        NodeP n = node(coexp ? NodeKind::CallCoexp : NodeKind::Call, line);
        n->kids.push_back(std::move(e));
        bool dropped = bracketed([&] { expression_list(coexp ? "}" : ")", n->kids); });
        e = dropped ? node(NodeKind::Null, line) : std::move(n);
      } else if (t.is_op("[")) {
        int line = take().line;
        bool dropped = bracketed([&] { subscripts(line, e, chain); });
        if (dropped) e = node(NodeKind::Null, line);
      } else if (t.is_op(".")) {
        int line = take().line;
        NodeP n = node(NodeKind::Field, line);
        n->text = identifier("a field name");
        n->kids.push_back(std::move(e));
        e = std::move(n);
      } else {
        return e;
      }
    }
  }

  // The subscripts and sections of `e` after its '[' (at `line`), up to
  // the ']'.
  void subscripts(int line, NodeP& e, Nested& chain) {
    bool first = true;
    while (first || accept_op(",")) {
      if (!first) chain.add(1);
      first = false;
      NodeP i = expr();
      const Token& s = peek();
      if (s.is_op(":") || s.is_op("+:") || s.is_op("-:")) {
        take();
        NodeP j = expr();
        NodeP n = node(NodeKind::Section, line);
        n->text = s.text;
        n->kids.push_back(std::move(e));
        n->kids.push_back(std::move(i));
        n->kids.push_back(std::move(j));
        e = std::move(n);
      } else {
        NodeP n = node(NodeKind::Subscript, line);
        n->kids.push_back(std::move(e));
        n->kids.push_back(std::move(i));
        e = std::move(n);
      }
    }
    if (!accept_op("]")) expected_close(",");
  }

  // Comma-separated expressions up to `close`; an omitted one is null.
  void expression_list(const char* close, std::vector<NodeP>& out) {
    if (accept_op(close)) return;
    for (;;) {
      const Token& t = peek();
      if (t.is_op(",") || t.is_op(close))
        out.push_back(node(NodeKind::Null, t.line));
      else
        out.push_back(expr());
      if (accept_op(",")) continue;
      if (!accept_op(close)) expected_close(",");
      return;
    }
  }

  // Expressions separated by semicolons up to `close`.
  NodeP sequence(int line, const char* close) {
    NodeP n = node(NodeKind::Compound, line);
    for (;;) {
      skip_semicolons();
      if (accept_op(close)) break;
      n->kids.push_back(expr());
      if (!peek().is_op(";") && !peek().is_op(close)) expected_close(";");
    }
    if (n->kids.empty()) return node(NodeKind::Null, line);
    return n;
  }

  // Pairs the brackets of the file, each closer with the latest opener, as
  // opens_block() sees them.
  void match_brackets() {
    closer_at_.assign(ts_.size(), NO_CLOSER);
    separated_.assign(ts_.size(), false);
    std::vector<uint32_t> open;
    for (uint32_t i = 0; i < ts_.size(); ++i) {
      const Token& t = ts_[i];
      if (ends_procedure(t)) {
        open.clear();
      } else if (closer_of(t)) {
        open.push_back(i);
      } else if (opener_of(t) && !open.empty()) {
        closer_at_[open.back()] = i;
        open.pop_back();
      } else if ((t.is_op(";") || t.is_op(":")) && !open.empty()) {
        separated_[open.back()] = true;
      }
    }
  }

  // Whether the '{' at the parser, met in a condition at the condition's
  // own bracket depth, opens a block of the construct instead of the
  // co-expression arguments of a call. Only where the arguments could not
  // be: a ';' or ':' directly inside the braces, or, after the condition of
  // if or case, a '}' that the condition cannot go on after, or none.
  bool opens_block() const {
    if (separated_[p_]) return true;
    if (!condition_.word_follows) return false;
    if (closer_at_[p_] == NO_CLOSER) return true;
    const Token& after = peek(closer_at_[p_] + 1 - p_);
    return after.is_op(";") || ends_procedure(after) || after.is_word("else");
  }

  // The optional operand of return, suspend and break.
  NodeP optional_expr() {
    if (can_begin(peek())) return expr();
    return nullptr;
  }

  NodeP primary() {
    const Token& t = peek();
    int line = t.line;
    switch (t.kind) {
      case Tok::Ident: {
        NodeP n = node(NodeKind::Ident, line);
        n->text = take().text;
        return n;
      }
      case Tok::Keyword: {
        NodeP n = node(NodeKind::Keyword, line);
        n->text = t.text;
        n->number = take().number;
        return n;
      }
      case Tok::Int: {
        NodeP n = node(NodeKind::Int, line);
        n->text = t.text;
        n->value = t.value;
        n->large = t.large;
        take();
        return n;
      }
      case Tok::Real: {
        NodeP n = node(NodeKind::Real, line);
        n->text = t.text;
        n->real_bits = take().real_bits;
        return n;
      }
      case Tok::String:
      case Tok::Cset: {
        NodeP n = node(t.kind == Tok::String ? NodeKind::String : NodeKind::Cset, line);
        n->text = take().text;
        return n;
      }
      case Tok::Op:
        if (t.text == "&" && t.number == -1) {
          error(line, "unknown keyword &" + peek(1).text);
          throw SyntaxError{};
        }
        if (t.text == "(") {
          take();
          NodeP n = node(NodeKind::Mutual, line);
          if (bracketed([&] { expression_list(")", n->kids); })) return node(NodeKind::Null, line);
          if (n->kids.empty()) return node(NodeKind::Null, line);
          if (n->kids.size() == 1) return std::move(n->kids[0]);
          return n;
        }
        if (t.text == "{") {
          take();
          NodeP n;
          if (bracketed([&] { n = sequence(line, "}"); })) return node(NodeKind::Null, line);
          return n;
        }
        if (t.text == "[") {
          take();
          NodeP n = node(NodeKind::List, line);
          if (bracketed([&] { expression_list("]", n->kids); })) return node(NodeKind::Null, line);
          return n;
        }
        break;
      case Tok::Reserved: {
        Within not_a_condition(*this, {});
        return control(t.text, line);
      }
      default:
        break;
    }
    expected("an expression");
  }

  // The condition of if, case or a loop (word_follows: 'then' or 'of'
  // must follow it).
  NodeP condition(bool word_follows) {
    Within within(*this, {open_.size(), word_follows});
    return expr();
  }

  NodeP loop(NodeKind k, int line) {
    NodeP n = node(k, line);
    n->kids.push_back(condition(false));
    if (accept_word("do"))
      n->kids.push_back(expr());
    else if (can_begin(peek()))
      expected("'do'");
    else
      n->kids.push_back(nullptr);
    return n;
  }

  NodeP control(const std::string& word, int line) {
    if (word == "if") {
      take();
      NodeP n = node(NodeKind::If, line);
      n->kids.push_back(condition(true));
      expect_word("then");
      n->kids.push_back(expr());
      if (accept_word("else"))
        n->kids.push_back(expr());
      else
        n->kids.push_back(nullptr);
      return n;
    }
    if (word == "case") {
      take();
      NodeP n = node(NodeKind::Case, line);
      n->kids.push_back(condition(true));
      expect_word("of");
      expect_op("{");
      if (bracketed([&] { case_clauses(*n); })) return node(NodeKind::Null, line);
      return n;
    }
    if (word == "while" || word == "until" || word == "every") {
      take();
      return loop(word == "while" ? NodeKind::While : word == "until" ? NodeKind::Until : NodeKind::Every, line);
    }
    if (word == "repeat") {
      take();
      NodeP n = node(NodeKind::Repeat, line);
      n->kids.push_back(expr());
      return n;
    }
    if (word == "create") {
      take();
      NodeP n = node(NodeKind::Create, line);
      n->kids.push_back(expr());
      return n;
    }
    if (word == "return" || word == "break") {
      take();
      NodeP n = node(word == "return" ? NodeKind::Return : NodeKind::Break, line);
      n->kids.push_back(optional_expr());
      return n;
    }
    if (word == "suspend") {
      take();
      NodeP n = node(NodeKind::Suspend, line);
      n->kids.push_back(optional_expr());
      if (accept_word("do"))
        n->kids.push_back(expr());
      else
        n->kids.push_back(nullptr);
      return n;
    }
    if (word == "fail") {
      take();
      return node(NodeKind::Fail, line);
    }
    if (word == "next") {
      take();
      return node(NodeKind::Next, line);
    }
    // A reserved word where a variable would stand is one used as a name.
    const Token& after = peek(1);
    bool as_name = after.kind == Tok::Op && (after.text.ends_with(":=") || after.text == "<-" ||
                                             after.text == "<->" || after.text == "(");
    expected("an expression", as_name ? " (a reserved word)" : "");
  }

  // The clauses of a case after its '{', up to the '}'.
  void case_clauses(Node& n) {
    bool has_default = false;
    for (;;) {
      skip_semicolons();
      if (accept_op("}")) return;
      CaseClause c;
      c.line = peek().line;
      if (accept_word("default")) {
        if (has_default) error(c.line, "more than one default clause in case");
        has_default = true;
      } else {
        c.selector = expr();
      }
      expect_op(":");
      c.body = expr();
      n.clauses.push_back(std::move(c));
      // `default` cannot begin an expression, so no semicolon is
      // inserted before a default clause on a line of its own.
      bool default_next = peek().is_word("default") && ts_[p_ - 1].line < peek().line;
      if (!peek().is_op(";") && !peek().is_op("}") && !default_next) expected_close(";");
    }
  }
};

}  // namespace

void parse(const std::string& file, const std::vector<Token>& tokens, SourceFile& out,
           std::vector<Diagnostic>& errors) {
  out.name = file;
  Parser(file, tokens, out, errors).program();
}

}  // namespace tarn::source
