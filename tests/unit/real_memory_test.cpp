// The simulated real-mode machine: bounds of the memory, the paragraph pool
// (first fit, release by any name of a block's first byte, zero fill on
// reuse) and the emulated interrupts' effect on registers.
#include <gtest/gtest.h>

#include <cstring>

#include "arena.h"
#include "real_memory.h"

namespace tarn {
namespace {

class RealMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_arena();
    real_machine_reset();
  }
  uint8_t* at(uint16_t segment, uint16_t offset) {
    return host_ptr(real_address(segment, offset, 1));
  }
};

TEST_F(RealMemoryTest, AddressesStayInsideTheMemory) {
  struct Case {
    uint16_t segment, offset;
    uint32_t n;
    bool fits;
  } cases[] = {
      {0, 0, 0, true},
      {0, 0, REAL_MEMORY_SIZE, true},
      {0, 0, REAL_MEMORY_SIZE + 1, false},
      {0xFFFF, 0xFFFF, 1, true},
      {0xFFFF, 0xFFFF, 2, false},
      {0xFFFF, 0xFFFF, 0xFFFFFFFF, false},
      {0x1000, 0x0010, 16, true},
  };
  for (const auto& c : cases) {
    addr_t a = real_address(c.segment, c.offset, c.n);
    EXPECT_EQ(a != 0, c.fits) << std::hex << c.segment << ":" << c.offset << " + " << c.n;
    if (a) {
      EXPECT_EQ(a, real_memory() + real_linear(c.segment, c.offset));
    }
  }
  // Two names of one linear address reach the same byte.
  EXPECT_EQ(real_address(0x1234, 0x0005, 1), real_address(0x1000, 0x2345, 1));
}

TEST_F(RealMemoryTest, PoolIsFirstFitAndReusesFreedRuns) {
  uint16_t a = real_alloc_bytes(1);
  uint16_t b = real_alloc_bytes(33);  // three paragraphs
  uint16_t c = real_alloc_paragraphs(0);  // still one paragraph
  EXPECT_EQ(a, REAL_POOL_FIRST);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 3);
  ASSERT_TRUE(real_free(b, 0));
  // A two-paragraph request fits the freed run; a four-paragraph one does not.
  EXPECT_EQ(real_alloc_paragraphs(4), c + 1);
  EXPECT_EQ(real_alloc_paragraphs(2), b);
}

TEST_F(RealMemoryTest, FreeTakesAnyNameOfTheFirstByteOnly) {
  uint16_t a = real_alloc_paragraphs(2);
  EXPECT_FALSE(real_free(a, 1));              // inside the block
  EXPECT_FALSE(real_free(a + 1, 0));          // second paragraph
  EXPECT_FALSE(real_free(0x2000, 0));         // no block there
  EXPECT_TRUE(real_free(a - 1, 16));          // the first byte, named otherwise
  EXPECT_FALSE(real_free(a, 0));              // already given back
}

TEST_F(RealMemoryTest, ReusedBlocksAreZeroFilled) {
  uint16_t a = real_alloc_bytes(64);
  std::memset(at(a, 0), 0xAB, 64);
  ASSERT_TRUE(real_free(a, 0));
  ASSERT_EQ(real_alloc_bytes(64), a);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(at(a, 0)[i], 0) << i;
}

TEST_F(RealMemoryTest, ExhaustionReportsTheLongestRun) {
  const uint32_t pool = REAL_POOL_END - REAL_POOL_FIRST;
  uint16_t a = real_alloc_paragraphs(pool - 10);
  ASSERT_EQ(a, REAL_POOL_FIRST);
  uint32_t largest = 0;
  EXPECT_EQ(real_alloc_paragraphs(11, &largest), 0);
  EXPECT_EQ(largest, 10u);
  EXPECT_EQ(real_alloc_paragraphs(10), REAL_POOL_FIRST + pool - 10);
  EXPECT_EQ(real_alloc_paragraphs(1, &largest), 0);
  EXPECT_EQ(largest, 0u);
}

TEST_F(RealMemoryTest, PortsLatchTheirLastValue) {
  EXPECT_EQ(port_read(0x60), REAL_IDLE_PORT);
  port_write(0x60, 7);
  port_write(0x61, 9);
  EXPECT_EQ(port_read(0x60), 7);
  EXPECT_EQ(port_read(0x61), 9);
  real_machine_reset();
  EXPECT_EQ(port_read(0x60), REAL_IDLE_PORT);
}

RealRegisters registers(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0, uint16_t es = 0,
                        uint16_t ds = 0) {
  RealRegisters r = current_registers();
  r.ax = ax;
  r.bx = bx;
  r.cx = 0x1111;
  r.dx = dx;
  r.si = 0x2222;
  r.di = 0x3333;
  r.es = es;
  r.ds = ds;
  return r;
}

bool same_registers(const RealRegisters& a, const RealRegisters& b) {
  return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si &&
         a.di == b.di && a.es == b.es && a.ds == b.ds && a.cs == b.cs && a.ss == b.ss;
}

TEST_F(RealMemoryTest, InterruptsWithoutHandlerSetCarryOnly) {
  for (uint32_t n : {0u, 0x10u, 0x80u, 0xFFu, 0x121u, 0xFFFFFFFFu}) {
    RealRegisters before = registers(0x3000, 1, 2, 3, 4);
    RealRegisters r = before;
    real_interrupt(n, r);
    EXPECT_TRUE(r.carry) << n;
    EXPECT_TRUE(same_registers(r, before)) << n;
  }
}

TEST_F(RealMemoryTest, VectorServicesReadAndWriteTheTable) {
  RealRegisters set = registers(0x2533, 0, 0xBEEF, 0, 0xCAFE);
  real_interrupt(0x21, set);
  EXPECT_FALSE(set.carry);
  EXPECT_EQ(load_half(real_memory() + 4 * 0x33), 0xBEEF);
  EXPECT_EQ(load_half(real_memory() + 4 * 0x33 + 2), 0xCAFE);
  RealRegisters get = registers(0x3533);
  real_interrupt(0x21, get);
  EXPECT_EQ(get.es, 0xCAFE);
  EXPECT_EQ(get.bx, 0xBEEF);
  EXPECT_EQ(get.ax, 0x3533);
  // What the program writes into the table is what the service reads.
  store_half(real_memory() + 4 * 0x34, 0x0102);
  store_half(real_memory() + 4 * 0x34 + 2, 0x0304);
  get = registers(0x3534);
  real_interrupt(0x21, get);
  EXPECT_EQ(get.es, 0x0304);
  EXPECT_EQ(get.bx, 0x0102);
}

TEST_F(RealMemoryTest, AllocationServiceFailsWithCodes) {
  RealRegisters r = registers(0x4800, 0xFFFF);
  real_interrupt(0x21, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 8);
  EXPECT_EQ(r.bx, REAL_POOL_END - REAL_POOL_FIRST);
  r = registers(0x4900, 0, 0, 0x1234);
  real_interrupt(0x21, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 9);
  // A handled interrupt clears a carry left from before.
  r = registers(0x3000);
  r.carry = true;
  real_interrupt(0x21, r);
  EXPECT_FALSE(r.carry);
}

}  // namespace
}  // namespace tarn
