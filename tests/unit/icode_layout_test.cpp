// The icode layout rules as both readers apply them: a header the loader
// refuses with "bad icode file" is one the disassembler refuses, with the
// rule that failed as its reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"
#include "icode.h"
#include "process.h"

using namespace tarn_test;
using namespace tarn::header_field;

namespace {

// Offsets of the "shapes" image: records 100, field table 104, field names
// 108, globals 124, global names 148, statics 172, file table 180, line
// table 188 (one 6-byte entry), identifiers 194, code size 226.
struct Row {
  const char* label;
  std::vector<int> shifted;  // header words moved 2 bytes on
  std::string reason;        // "": the loader runs it and the disassembler lists it
};

TEST(IcodeLayout, TablesReadInPlaceStartOnAWordBoundary) {
  const Row rows[] = {
      {"identifiers off a word boundary, as written", {}, ""},
      {"record count", {RECORDS, FIELD_TABLE}, "records_offset (102) is not on a 4-byte boundary"},
      {"field table", {FIELD_TABLE}, "field_table_offset (106) is not on a 4-byte boundary"},
      {"descriptor tables, each still of whole entries",
       {FIELD_NAMES, GLOBALS, GLOBAL_NAMES, STATICS, FILE_TABLE, LINE_TABLE, IDENTIFIERS},
       "field_names_offset (110) is not on a 4-byte boundary"},
      {"line table, before the file table's part of an entry", {LINE_TABLE},
       "line_table_offset (190) is not on a 4-byte boundary"},
  };
  tarn::AssembleResult shapes = tarn::assemble_sources(
      {{"shapes.tas", read_file(std::string(TARN_TEST_DIR) + "/startup/shapes.tas")}}, {});
  ASSERT_TRUE(shapes.errors.empty());
  ASSERT_EQ(shapes.image.size(), 108u + 226);
  ProcessOptions in_dir;
  in_dir.cwd = make_temp_dir("tarn-icode-layout");
  for (const Row& row : rows) {
    std::vector<uint8_t> image = shapes.image;
    for (int f : row.shifted) {
      uint32_t w;
      std::memcpy(&w, &image[4 * f], 4);
      w += 2;
      std::memcpy(&image[4 * f], &w, 4);
    }
    write_file(in_dir.cwd + "/bad.tnx", std::string(image.begin(), image.end()));
    ProcessResult run = run_process({TARN_BINARY, "bad.tnx"}, in_dir);
    tarn::DisassembleResult listing = tarn::disassemble_image(image, "bad.tnx");
    if (row.reason.empty()) {
      EXPECT_EQ(run.status, 0) << row.label << ": " << run.err;
      EXPECT_TRUE(listing.ok && listing.exact) << row.label << ": " << listing.error;
    } else {
      EXPECT_EQ(run.err, "error in startup code\nbad.tnx: bad icode file\n") << row.label;
      EXPECT_EQ(run.status, 1) << row.label;
      EXPECT_FALSE(listing.ok) << row.label;
      EXPECT_EQ(listing.error, row.reason) << row.label;
    }
  }
}

}  // namespace
