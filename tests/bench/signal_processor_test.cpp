// The audio card's signal processor on the machine's buses: what its
// instructions compute, the frame sequencer behind SPCR, the cycle budget,
// the stop on an illegal instruction, the DMA engine and the faults.
#include <gtest/gtest.h>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/audio/ac_link.h"
#include "bench/devices/audio/sp_isa.h"
#include "tools/spasm/assembler.h"

namespace {

constexpr uint32_t kBa0 = 0xFE040000, kBa1 = 0xFE000000;
constexpr uint32_t kSpcr = kBa1 + 0x30000, kDmaStatus = kBa1 + 0x3002C, kFrameTimer = kBa1 + 0x30030;
constexpr uint64_t kFrameNs = bench::AcLink::kFrameNs;
constexpr uint32_t kHost = 0x30000;  // conventional memory the tests let the processor write

class Processor : public testing::Test {
 protected:
  void build(const std::string& faults = "") {
    std::string error;
    auto c = bench::parseBenchText("[audio]\nirq = 11\n[audio.faults]\n" + faults, "test", error);
    ASSERT_TRUE(c) << error;
    m_ = bench::buildMachine(*c);
    m_->configWrite(0, 9, 0, 0x04, 1, 0x06);  // memory decoding and bus mastering
  }
  void SetUp() override { build(); }

  // Assembles `source` and loads the three segments as the program does.
  void load(const std::string& source) {
    std::string error;
    auto image = spasm::assemble(source, error);
    ASSERT_TRUE(image) << error;
    const uint32_t bases[3] = {0x00000, 0x10000, 0x20000}, words[3] = {0x3000 / 4, 0x3800 / 4, 0x7000 / 4};
    size_t next = 0;
    for (int s = 0; s < 3; ++s)
      for (uint32_t i = 0; i < words[s]; ++i) m_->memWrite(kBa1 + bases[s] + 4 * i, 4, (*image)[next++]);
  }
  // Clocks, serial port and AC-link frames running, as the bring-up leaves them.
  void runLink() {
    m_->memWrite(kBa0 + 0x400, 4, 0x30);
    m_->memWrite(kBa0 + 0x420, 4, 0x03);
    m_->memWrite(kBa0 + 0x460, 4, 0x07);
    m_->memWrite(kBa0 + 0x468, 4, 0x03);
    m_->delay(6'000'000);  // codec ready
    m_->memWrite(kFrameTimer, 4, 0xADF);
  }
  void start() { m_->memWrite(kSpcr, 4, 0x25); }
  void frames(uint64_t n) { m_->delay(n * kFrameNs); }
  // To `ns` after the next frame boundary.
  void pastNextFrame(uint64_t ns) { m_->delay(kFrameNs - m_->clock.ns() % kFrameNs + ns); }
  uint32_t data(uint32_t address) { return m_->memRead(kBa1 + 4 * address, 4); }
  // Frame boundaries from now on until `ns` after now.
  uint64_t boundariesWithin(uint64_t ns) const {
    return (m_->clock.ns() + ns) / kFrameNs - m_->clock.ns() / kFrameNs;
  }

  std::unique_ptr<bench::Machine> m_;
};

// A program that counts its frames in data word 0x100.
const char* kCounter = "ld r1, [0x100]\naddi r1, r1, 1\nst r1, [0x100]\nwait\n";

struct InstructionCase {
  const char* name;
  const char* body;  // leaves its result in r3
  uint32_t result;
};

class Instructions : public Processor, public testing::WithParamInterface<InstructionCase> {};

TEST_P(Instructions, Result) {
  const InstructionCase& c = GetParam();
  load(std::string(".program\n") + c.body + "\nst r3, [0x100]\nwait\n");
  runLink();
  start();
  frames(2);
  EXPECT_EQ(data(0x100), c.result) << c.body;
}

const InstructionCase kInstructionCases[] = {
    {"Add", "addi r1, r0, 7\naddi r2, r0, -3\nadd r3, r1, r2", 4},
    {"Sub", "addi r1, r0, 7\naddi r2, r0, -3\nsub r3, r2, r1", 0xFFFFFFF6},
    {"AndOrXor", "addi r1, r0, 0xC\naddi r2, r0, 0xA\nand r4, r1, r2\nor r5, r1, r2\nxor r6, r1, r2\nshli r4, r4, 8\n"
                 "shli r5, r5, 4\nor r3, r4, r5\nor r3, r3, r6",
     0x8E6},
    {"ShlTakesFiveBits", "addi r1, r0, 1\naddi r2, r0, 33\nshl r3, r1, r2", 2},
    {"ShrIsLogical", "addi r1, r0, -16\naddi r2, r0, 4\nshr r3, r1, r2", 0x0FFFFFFF},
    {"SarKeepsTheSign", "addi r1, r0, -16\naddi r2, r0, 4\nsar r3, r1, r2", 0xFFFFFFFF},
    {"MulqHalfOfHalf", "addi r1, r0, 0x4000\nmulq r3, r1, r1", 0x2000},
    {"MulqRounds", "addi r1, r0, 3\naddi r2, r0, 0x4000\nmulq r3, r1, r2", 2},
    {"MulqSaturates", "addi r1, r0, -32768\nmulq r3, r1, r1", 32767},
    {"MulqSaturatesNegative", "addi r1, r0, -32768\naddi r2, r0, 32767\nshli r2, r2, 2\nmulq r3, r1, r2", 0xFFFF8000},
    {"AddiSignExtends", "addi r3, r0, -1", 0xFFFFFFFF},
    {"AndiZeroExtends", "addi r1, r0, -1\nandi r3, r1, 0x3FFFF", 0x3FFFF},
    {"OriXori", "ori r1, r0, 0x30000\nxori r3, r1, 0x10001", 0x20001},
    {"ShiftImmediates", "addi r1, r0, -256\nshri r2, r1, 28\nsari r3, r1, 4\nshli r2, r2, 8\nandi r3, r3, 0xFF\n"
                        "or r3, r3, r2",
     0xFF0},
    {"LoadStoreWithBase", "addi r1, r0, 0x55\naddi r2, r0, 0x10\nst r1, [r2 + 5]\nld r3, [0x15]", 0x55},
    {"DataMemoryOne", "addi r1, r0, 77\nst r1, [0x4000 + 9]\naddi r2, r0, 0x4000\nld r3, [r2 + 9]", 77},
    {"NoMemoryBetweenTheMemories", "addi r1, r0, 5\nst r1, [0x3000]\nld r3, [0x3000]", 0},
    {"R0StaysZero", "addi r0, r0, 5\nadd r3, r0, r0", 0},
    {"BranchesTakenAndNot",
     "addi r1, r0, -1\naddi r2, r0, 1\naddi r3, r0, 0\n"
     "beq r1, r2, a\nori r3, r3, 1\na: bne r1, r1, b\nori r3, r3, 2\nb: blt r1, r2, c\nori r3, r3, 4\n"
     "c: bge r1, r2, d\nori r3, r3, 8\nd: jmp e\nori r3, r3, 16\ne: nop",
     0xB},
    {"UnknownPortAndIdleDma", "in r1, 9\nin r2, 6\nshli r2, r2, 1\nor r3, r1, r2\nori r3, r3, 0x100", 0x100},
};

INSTANTIATE_TEST_SUITE_P(Cases, Instructions, testing::ValuesIn(kInstructionCases),
                         [](const testing::TestParamInfo<InstructionCase>& i) { return std::string(i.param.name); });

TEST_F(Processor, StartsAtTheNextFrameAndRunsOneFrameEach) {
  load(std::string(".program\n") + kCounter);
  runLink();
  pastNextFrame(100);
  start();
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x25u);  // waits for the next frame
  EXPECT_EQ(data(0x100), 0u);
  const uint64_t within = boundariesWithin(480 * kFrameNs);
  m_->delay(480 * kFrameNs);
  EXPECT_EQ(data(0x100), within);  // 48000 frames a second
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x21u);
}

TEST_F(Processor, StopsAtTheNextFrame) {
  load(std::string(".program\n") + kCounter);
  runLink();
  start();
  frames(10);
  m_->memWrite(kSpcr, 4, 0x23);
  EXPECT_EQ(m_->memRead(kSpcr, 4) & 0x02, 0x02u);
  frames(1);
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x20u);  // stopped: run cleared too
  const uint32_t count = data(0x100);
  frames(100);
  EXPECT_EQ(data(0x100), count);
}

TEST_F(Processor, ResetClearsRegistersAndStops) {
  load(".program\naddi r1, r1, 1\nst r1, [0x100]\nwait\n");
  runLink();
  start();
  frames(20);
  m_->memWrite(kSpcr, 4, 0x40);
  m_->memWrite(kSpcr, 4, 0x20);
  const uint32_t count = data(0x100);
  EXPECT_GE(count, 19u);
  frames(5);
  EXPECT_EQ(data(0x100), count);
  start();
  frames(1);
  m_->delay(kFrameNs);
  EXPECT_LE(data(0x100), 2u);  // counting from a cleared register again
}

TEST_F(Processor, NeedsTheLinkFrames) {
  load(std::string(".program\n") + kCounter);
  m_->memWrite(kFrameTimer, 4, 0xADF);
  start();
  frames(100);
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x25u);
  EXPECT_EQ(data(0x100), 0u);
  runLink();  // frames begin: the start happens
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x21u);
  EXPECT_GT(data(0x100), 0u);
}

TEST_F(Processor, FrameTimerSetsTheCycleBudget) {
  load(".program\nloop: addi r1, r1, 1\nst r1, [0x100]\njmp loop\n");
  runLink();
  m_->memWrite(kFrameTimer, 4, 29);  // 30 cycles: ten turns of the loop
  start();
  frames(1);
  const uint32_t first = data(0x100);
  frames(7);
  EXPECT_EQ(data(0x100) - first, 70u);  // cut at the budget, the register kept
}

TEST_F(Processor, IllegalInstructionStopsIt) {
  load(std::string(".program\nld r1, [0x100]\naddi r1, r1, 1\nst r1, [0x100]\n.word 0xFC000000\nwait\n"));
  runLink();
  start();
  frames(50);
  EXPECT_EQ(data(0x100), 1u);
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x21u);  // still "running", doing nothing
}

// Fetches beyond program memory stop the processor as an illegal word does:
// a jump or branch to a target past its end, or running off its last word.
TEST_F(Processor, AFetchBeyondProgramMemoryStopsIt) {
  namespace sp = bench::sp;
  const uint32_t jumps[] = {sp::encodeImm(sp::kJmp, 0, 0, 0x3FFFF), sp::encodeImm(sp::kBeq, 0, 0, 0x1C00),
                            sp::encodeImm(sp::kJmp, 0, 0, 0x1BFF)};
  for (uint32_t jump : jumps) {
    SCOPED_TRACE(jump);
    build();
    load(".program\nld r1, [0x100]\naddi r1, r1, 1\nst r1, [0x100]\n.word " + std::to_string(jump) + "\nwait\n");
    m_->memWrite(kBa1 + 0x20000 + 4 * 0x1BFF, 4, bench::sp::encode(bench::sp::kNop, 0, 0, 0));  // the last word
    runLink();
    start();
    frames(20);
    EXPECT_EQ(data(0x100), 1u);
    EXPECT_EQ(m_->memRead(kSpcr, 4), 0x21u);
  }
}

// r0 reads 0 whatever is written to it.
TEST_F(Processor, R0IgnoresWrites) {
  load(".program\naddi r0, r0, 5\nld r0, [0x102]\nin r0, 2\nadd r1, r0, r0\naddi r1, r1, 1\nst r1, [0x100]\n"
       "st r0, [0x101]\nwait\n");
  m_->memWrite(kBa1 + 4 * 0x102, 4, 9);
  m_->memWrite(kBa1 + 4 * 0x101, 4, 3);
  runLink();
  start();
  frames(3);
  EXPECT_EQ(data(0x100), 1u);
  EXPECT_EQ(data(0x101), 0u);
}

TEST_F(Processor, NeverStartsFault) {
  build("sp_never_starts = true");
  load(std::string(".program\n") + kCounter);
  runLink();
  start();
  frames(100);
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x25u);
  EXPECT_EQ(data(0x100), 0u);
  m_->memWrite(kSpcr, 4, 0x27);  // a stop still completes
  frames(1);
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x24u);
}

TEST_F(Processor, NeverStopsFault) {
  build("sp_never_stops = true");
  load(std::string(".program\n") + kCounter);
  runLink();
  start();
  frames(10);
  m_->memWrite(kSpcr, 4, 0x23);
  frames(10);
  EXPECT_EQ(m_->memRead(kSpcr, 4), 0x23u);  // the stop never happens
  const uint32_t count = data(0x100);
  frames(10);
  EXPECT_GT(data(0x100), count);
  m_->memWrite(kSpcr, 4, 0x40);  // a reset still stops it
  m_->memWrite(kSpcr, 4, 0x20);
  const uint32_t stopped = data(0x100);
  frames(10);
  EXPECT_EQ(data(0x100), stopped);
}

TEST_F(Processor, ProgramRamBitFault) {
  build("program_ram_bit = 5");
  m_->memWrite(kBa1 + 0x20010, 4, 0xFFFFFFFF);
  EXPECT_EQ(m_->memRead(kBa1 + 0x20010, 4), 0xFFFFFFDFu);
  // addi r1, r0, 0x25 loses bit 5 of its immediate on the way to the processor.
  load(".program\naddi r1, r0, 0x25\nst r1, [0x100]\nwait\n");
  runLink();
  start();
  frames(2);
  EXPECT_EQ(data(0x100), 0x05u);
}

// The host may rewrite the program while the processor runs: the next
// frame runs the new words, and a word cleared to 0 stops it.
TEST_F(Processor, RunsTheProgramAsLastWritten) {
  load(".program\naddi r1, r0, 1\nst r1, [0x100]\nwait\n");
  runLink();
  start();
  frames(2);
  EXPECT_EQ(data(0x100), 1u);
  m_->memWrite(kBa1 + 0x20000, 4, bench::sp::encodeImm(bench::sp::kAddi, 1, 0, 7));
  frames(2);
  EXPECT_EQ(data(0x100), 7u);
  m_->memWrite(kBa1 + 0x20004, 4, 0);  // the store becomes an illegal instruction
  m_->memWrite(kBa1 + 4 * 0x100, 4, 0);
  frames(2);
  EXPECT_EQ(data(0x100), 0u);
  m_->memWrite(kBa1 + 0x20004, 4, bench::sp::encodeImm(bench::sp::kSt, 1, 0, 0x100));
  frames(2);
  EXPECT_EQ(data(0x100), 0u);  // stopped until it is reset
}

// Sends `words` words of data memory 0 from 0x200 to host address kHost,
// once, and notes in 0x101 whether the engine was busy right after.
std::string dmaProgram(uint32_t words) {
  return ".data0\n.org 0x800\n.sine " + std::to_string(words) +
         ", 30000\n.program\nld r1, [0x100]\nbne r1, r0, idle\naddi r2, r0, 0x200\nout 4, r2\n"
         "ld r2, [host]\nout 5, r2\naddi r2, r0, " +
         std::to_string(words) +
         "\nout 6, r2\nin r3, 6\nst r3, [0x101]\naddi r1, r0, 1\nst r1, [0x100]\nidle: wait\n"
         ".data0\n.org 0x1000\nhost: .word " + std::to_string(kHost) + "\n";
}

TEST_F(Processor, DmaWritesHostMemoryWhenTheBurstEnds) {
  load(dmaProgram(256));
  runLink();
  start();
  pastNextFrame(100);  // the first frame has queued the transfer
  EXPECT_EQ(data(0x101), 1u);
  EXPECT_EQ(m_->memRead(kDmaStatus, 4) & 0xFF, 0x06u);  // capture engine busy
  EXPECT_EQ(m_->memRead(kHost + 4, 4), 0u);
  m_->delay(10'000);  // 1 µs to the grant, 30 ns a word
  EXPECT_EQ(m_->memRead(kDmaStatus, 4) & 0xFF, 0x07u);
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(m_->memRead(kHost + 4 * i, 4), data(0x200 + i)) << i;
  EXPECT_NE(m_->memRead(kHost + 4, 4), 0u);
}

TEST_F(Processor, DmaFaults) {
  // Without bus-master rights the transfer ends but nothing arrives.
  load(dmaProgram(4));
  m_->configWrite(0, 9, 0, 0x04, 1, 0x02);
  runLink();
  start();
  frames(10);
  EXPECT_EQ(m_->memRead(kDmaStatus, 4) & 0xFF, 0x07u);
  EXPECT_EQ(m_->memRead(kHost + 4, 4), 0u);

  build("dma_never_completes = true");
  load(dmaProgram(4));
  runLink();
  start();
  frames(1000);
  EXPECT_EQ(m_->memRead(kDmaStatus, 4) & 0xFF, 0x06u);
  EXPECT_EQ(m_->memRead(kHost + 4, 4), 0u);

  // A transfer before the failure time lands; one after it never completes.
  build("dma_fails_at_ms = 50");
  load(dmaProgram(4));
  runLink();
  start();
  frames(10);
  EXPECT_EQ(m_->memRead(kDmaStatus, 4) & 0xFF, 0x07u);
  EXPECT_NE(m_->memRead(kHost + 4, 4), 0u);
  m_->memWrite(kSpcr, 4, 0x40);
  m_->memWrite(kSpcr, 4, 0x20);
  m_->delay(50'000'000);
  m_->memWrite(kBa1 + 4 * 0x100, 4, 0);             // send once more
  m_->memWrite(kBa1 + 4 * 0x1000, 4, kHost + 0x100);  // elsewhere
  start();
  frames(1000);
  EXPECT_EQ(m_->memRead(kDmaStatus, 4) & 0xFF, 0x06u);
  EXPECT_EQ(m_->memRead(kHost + 0x104, 4), 0u);
}

}  // namespace
