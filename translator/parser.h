// The parser of Tarn source: tokens to a syntax tree. A syntax error is
// reported at the first token that cannot go on with what came before; the
// parse goes on only where what follows is sure to mean what it says:
// after the closer of the innermost bracket around the error, when the
// brackets between balance, or else at the next declaration.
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
