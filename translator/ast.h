// The syntax tree of Tarn source, as the parser builds it and the code
// generator walks it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::source {

enum class NodeKind : uint8_t {
  Null,       // an omitted expression, {} or ()
  Ident,      // text
  Keyword,    // number
  Int,        // value, or text when large
  Real,       // real_bits
  String,     // text
  Cset,       // text
  Unary,      // text: the operator; kids: operand
  Binary,     // text: the operator; kids: left, right (operators with an opcode)
  Augmented,  // text: the operator without ":="; kids: variable, value
  Conj,       // e1 & e2
  Scan,       // e1 ? e2
  ToBy,       // kids: from, to, by (by may be null pointer)
  Alt,        // e1 | e2
  RepAlt,     // |e
  Limit,      // e1 \ e2
  Not,        // not e
  Activate,   // @e (one kid) or e1 @ e2 (two kids)
  Subscript,  // kids: e, i
  Section,    // text: ":", "+:" or "-:"; kids: e, i, j
  Field,      // text: field name; kids: e
  Call,       // kids: callee, arguments (Null for an omitted argument)
  CallList,   // e0 ! e1
  CallCoexp,  // e0{e1, ..., en}: kids callee, expressions
  Mutual,     // (e1, ..., en)
  List,       // [e1, ..., en]
  Compound,   // {e1; ...; en}
  If,         // kids: cond, then, else (else may be null pointer)
  Case,       // kids: selector; clauses in `clauses`
  While,      // kids: cond, body (may be null pointer)
  Until,
  Every,
  Repeat,     // kids: body
  Create,     // kids: e
  Return,     // kids: e (may be null pointer)
  Suspend,    // kids: e, do-part (either may be null pointer)
  Fail,
  Break,      // kids: e (may be null pointer)
  Next,
};

struct Node;
using NodeP = std::unique_ptr<Node>;

struct CaseClause {
  NodeP selector;  // null pointer for default
  NodeP body;
  int line = 0;
};

struct Node {
  NodeKind kind = NodeKind::Null;
  int line = 0;
  std::string text;
  int number = 0;
  int64_t value = 0;
  bool large = false;
  uint64_t real_bits = 0;
  std::vector<NodeP> kids;
  std::vector<CaseClause> clauses;

  Node(NodeKind k, int l) : kind(k), line(l) {}
  Node* kid(size_t i) const { return i < kids.size() ? kids[i].get() : nullptr; }
};

struct Procedure {
  std::string name;
  int line = 0;
  int end_line = 0;
  std::vector<std::string> params;
  bool rest = false;
  std::vector<std::pair<std::string, int>> locals, statics;  // name, line
  NodeP initial;
  std::vector<NodeP> body;
};

struct Record {
  std::string name;
  int line = 0;
  std::vector<std::string> fields;
};

struct GlobalVar {
  std::string name;
  int line = 0;
};

struct LinkRef {
  std::string name;
  int line = 0;
};

// One parsed source file.
struct SourceFile {
  std::string name;  // as given, or as found by link
  std::vector<Procedure> procedures;
  std::vector<Record> records;
  std::vector<GlobalVar> globals;
  std::vector<LinkRef> links;
  // The top-level declarations in order: kind ('p', 'r', 'g') and index.
  std::vector<std::pair<char, int>> order;
};

}  // namespace tarn::source
