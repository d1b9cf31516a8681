// A fresh run-time for tests of internals: storage of 100 KiB regions, the
// keywords' static data, collections allowed but not forced.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../../storage/storage_internal.h"
#include "descriptor.h"
#include "keywords.h"
#include "storage.h"

namespace tarn {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_storage_for_tests();
    init_storage(100);
    collection_allowed = true;
    gc_stress = false;
    init_keywords();
  }
  void TearDown() override { reset_storage_for_tests(); }
};

// A string in the string region.
inline Descriptor str(const std::string& s) {
  addr_t a = alloc_string_from(s.data(), uint32_t(s.size()));
  return make_string(uint32_t(s.size()), a);
}

}  // namespace tarn
