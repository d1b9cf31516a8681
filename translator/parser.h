// The parser of Tarn source: tokens to a syntax tree, with every syntax
// error of the file reported (it recovers at the next statement or
// declaration).
#pragma once
#include <string>
#include <vector>

#include "assembler.h"
#include "ast.h"
#include "lexer.h"

namespace tarn::source {

// Parses the tokens of one file (from lex()) into `out`.
void parse(const std::string& file, const std::vector<Token>& tokens, SourceFile& out,
           std::vector<Diagnostic>& errors);

}  // namespace tarn::source
