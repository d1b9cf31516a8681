// The functions that look at values and variables: type names a value's
// type, variable turns a name into an assignable variable, and callout, the
// entry for external functions, of which this system links none.
#include <cstring>
#include <string_view>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "icode.h"
#include "keywords.h"
#include "routine.h"

namespace tarn {

namespace {

// The type names, in static data once made.
struct TypeName {
  // Null marks a type code for which type() has no fixed name; fn_type raises error 123 for it.
  const char* text;
  Descriptor desc;
};
// Indexed by type code, so the order of the entries must follow the codes: entries 1 and 2 both
// read "integer".
TypeName type_names[TYPE_CODE_COUNT] = {
    {"null", {}},      {"integer", {}}, {"integer", {}},       {"real", {}},
    {"cset", {}},      {"file", {}},    {"procedure", {}},     {nullptr, {}},
    {"list", {}},      {nullptr, {}},   {"set", {}},           {nullptr, {}},
    {"table", {}},     {nullptr, {}},   {nullptr, {}},         {nullptr, {}},
    {nullptr, {}},     {nullptr, {}},   {"co-expression", {}}, {"external", {}},
};
Descriptor string_type_name{};

// Builds the string descriptor on first use and keeps it in cache; a zero val means not yet made.
// Later calls return the same descriptor, so each name takes static data, which is never freed,
// only once.
Descriptor static_name(const char* text, Descriptor& cache) {
  if (cache.val == 0) {
    uint32_t n = uint32_t(std::strlen(text));
    cache = make_string(n, static_text(text, n));
  }
  return cache;
}

}  // namespace

int fn_type(int, Descriptor* args) {
  const Descriptor& x = args[1];
  // Strings are told apart by their qualifier form and not by a type code, so they must be handled
  // before the table is consulted.
  if (is_qualifier(x)) {
    args[0] = static_name("string", string_type_name);
    return STATUS_SUCCEED;
  }
  uint32_t code = type_code(x);
  if (!is_typed_value(x) || code >= TYPE_CODE_COUNT) {
    run_error(123, x);
    return STATUS_FAIL;
  }
  // A record answers with the name held in its constructor's procedure block, so a record built by
  // a constructor named point has type "point".
  if (code == TC_RECORD) {
    addr_t constructor = block<RecordBlock>(block_of(x))->constructor;
    args[0] = block<ProcBlock>(constructor)->name;
    return STATUS_SUCCEED;
  }
  TypeName& t = type_names[code];
  if (!t.text) {
    run_error(123, x);
    return STATUS_FAIL;
  }
  args[0] = static_name(t.text, t.desc);
  return STATUS_SUCCEED;
}

int fn_variable(int, Descriptor* args) {
  Descriptor s;
  if (!arg_nul_string(args, 1, &s)) return STATUS_FAIL;
  // The NUL that to_nul_string adds is not part of the name.
  std::string_view name = string_text(s);
  name.remove_suffix(1);

  // A name starting with & is looked up among these keywords alone; an unlisted one fails here and
  // never reaches the locals or globals.
  if (!name.empty() && name[0] == '&') {
    static const struct {
      const char* name;
      TypeCode code;
      addr_t* value;
    } keywords[] = {
        {"&error", TC_KEYWORD_INT, &kw_error},        {"&pos", TC_KEYWORD_POS, &kw_pos},
        {"&progname", TC_KEYWORD_STRING, &kw_progname}, {"&random", TC_KEYWORD_INT, &kw_random},
        {"&subject", TC_KEYWORD_SUBJECT, &kw_subject}, {"&trace", TC_KEYWORD_INT, &kw_trace},
    };
    for (const auto& k : keywords)
      if (name == k.name) {
        // The tag carries the keyword's code, and the value is its address, read through the
        // pointer at each call.
        args[0] = Descriptor{TAG_TRAPPED + k.code, *k.value};
        return STATUS_SUCCEED;
      }
    return STATUS_FAIL;
  }

  if (proc_frame) {
    const ProcBlock* p = block<ProcBlock>(desc_at(arg_base).val);
    // The parameter count can be negative, and its magnitude is the number of argument slots.
    uint32_t params = uint32_t(p->param_count < 0 ? -p->param_count : p->param_count);
    uint32_t locals = uint32_t(p->dynamic_count), statics = uint32_t(p->static_count);
    // Names are stored as parameters, then dynamic locals, then statics. With 2 parameters, 1
    // local and 1 static, k = 0 is the argument at arg_base + 8 (arg_base itself holds the
    // procedure), k = 2 the first local after the frame header, and k = 3 the static numbered
    // first_static.
    for (uint32_t k = 0; k < params + locals + statics; ++k) {
      if (string_text(p->local_names[k]) != name) continue;
      addr_t target;
      if (k < params)
        target = arg_base + 8 * (k + 1);
      else if (k < params + locals)
        target = proc_frame + sizeof(ProcFrame) + 8 * (k - params);
      else
        target = program.statics + 8 * (p->first_static + k - params - locals);
      args[0] = make_var(target);
      return STATUS_SUCCEED;
    }
  }

  // Globals come last, so a local of the same name hides a global.
  for (uint32_t i = 0; i < program.global_count; ++i)
    if (string_text(desc_at(program.global_names + 8 * i)) == name) {
      args[0] = make_var(program.globals + 8 * i);
      return STATUS_SUCCEED;
    }
  return STATUS_FAIL;
}

int fn_callout(int nargs, Descriptor* args) {
  if (nargs == 0) {
    run_error(103, NULL_DESC);
    return STATUS_FAIL;
  }
  // No external functions are linked into this system.
  run_error(216);
  return STATUS_FAIL;
}

}  // namespace tarn
