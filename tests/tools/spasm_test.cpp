// The signal processor's assembler: operand forms and their encodings, the
// segments and directives, and the errors it reports.
#include <gtest/gtest.h>

#include <cstdio>

#include "bench/devices/audio/sp_isa.h"
#include "tools/spasm/assembler.h"

namespace {

namespace isa = bench::sp;
// Word indices into the assembled image, derived from byte offsets: data memory 1 starts at 0x3000
// / 4 = 3072 and the program at 0x6800 / 4 = 6656. Data memory 0 starts at index 0.
constexpr uint32_t kData1Start = 0x3000 / 4, kProgramStart = (0x3000 + 0x3800) / 4;

// On a refused source this records the failure but still returns an all-zero image of full size,
// so the callers can go on indexing it without leaving the vector.
std::vector<uint32_t> assembled(const std::string& source) {
  std::string error;
  auto image = spasm::assemble(source, error);
  EXPECT_TRUE(image) << error;
  return image ? *image : std::vector<uint32_t>(spasm::kImageWords);
}

// Each table row is assembled as one line of a single program, so row i must land at program word
// i. Adding or removing a row moves the label `end`, and kEnd has to follow: 17 rows fill words 0
// to 16.
TEST(Spasm, EveryOperandForm) {
  constexpr uint32_t kEnd = 17;  // the instruction after the table's
  const std::vector<std::pair<std::string, uint32_t>> lines = {
      {"add r1, r2, r3", isa::encode(isa::kAdd, 1, 2, 3)},
      {"MULQ R15, r14, r13", isa::encode(isa::kMulq, 15, 14, 13)},
      {"addi r1, r0, -5", isa::encodeImm(isa::kAddi, 1, 0, static_cast<uint32_t>(-5))},
      {"addi r1, r0, 131071", isa::encodeImm(isa::kAddi, 1, 0, 131071)},
      {"andi r2, r2, 0x3FFFF", isa::encodeImm(isa::kAndi, 2, 2, 0x3FFFF)},
      {"sari r3, r4, 31", isa::encodeImm(isa::kSari, 3, 4, 31)},
      {"ld r5, [r6 + 4]", isa::encodeImm(isa::kLd, 5, 6, 4)},
      {"ld r5, [r6 - 4]", isa::encodeImm(isa::kLd, 5, 6, static_cast<uint32_t>(-4))},
      {"st r5, [r6]", isa::encodeImm(isa::kSt, 5, 6, 0)},
      {"ld r7, [word + 1]", isa::encodeImm(isa::kLd, 7, 0, 0x4000 + 2 + 1)},
      {"st r7, [r2 + word]", isa::encodeImm(isa::kSt, 7, 2, 0x4002)},
      {"beq r1, r2, end", isa::encodeImm(isa::kBeq, 1, 2, kEnd)},
      {"bge r1, r2, start", isa::encodeImm(isa::kBge, 1, 2, 0)},
      {"jmp end - 1", isa::encodeImm(isa::kJmp, 0, 0, kEnd - 1)},
      {"in r4, PORT", isa::encodeImm(isa::kIn, 4, 0, 3)},
      {"out 1, r5", isa::encodeImm(isa::kOut, 5, 0, 1)},
      {"nop", isa::encode(isa::kNop, 0, 0, 0)},
  };
  // Two words of space put `word` at processor address 0x4000 + 2 = 0x4002, the value the ld and
  // st rows expect. `start` is program word 0, while `end` is defined only after its uses and so
  // checks forward references.
  std::string source = ".equ PORT, 3\n.data1\n.space 2\nword: .word 0\n.program\nstart:\n";
  for (const auto& l : lines) source += "  " + l.first + "   ; comment\n";
  source += "end: wait\n";
  auto image = assembled(source);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(image[kProgramStart + i], lines[i].second) << lines[i].first;
  EXPECT_EQ(image[kProgramStart + lines.size()], isa::encode(isa::kWait, 0, 0, 0));
}

// .org counts bytes and .space counts words. `address` therefore sits at word 0x10C / 4 = 0x43,
// and `table` three words into data memory 1, at 0x4003. The .word list also refers to its own
// label and to one in a later segment.
TEST(Spasm, SegmentsAndDirectives) {
  auto image = assembled(R"(
        .data0
        .org 0x10C
address: .word 0x12345678, -1, address, table
        .data1
        .space 3
table:  .sine 4, 1000
        .word table + 2
        .program
        .org 8
        ld r1, [address]
)");
  EXPECT_EQ(image[0x10C / 4], 0x12345678u);
  EXPECT_EQ(image[0x10C / 4 + 1], 0xFFFFFFFFu);
  EXPECT_EQ(image[0x10C / 4 + 2], 0x43u);          // a data label: its BA1 offset / 4
  EXPECT_EQ(image[0x10C / 4 + 3], 0x4003u);        // data memory 1 starts at processor word 0x4000
  const int32_t sine[4] = {0, 1000, 0, -1000};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int32_t>(image[kData1Start + 3 + i]), sine[i]) << i;
  // The four sine samples take words 3 to 6, so the .word behind them is word 7; it holds table +
  // 2 = 0x4003 + 2.
  EXPECT_EQ(image[kData1Start + 7], 0x4005u);
  // .org 8 skips two program words, which puts the load at word 2.
  EXPECT_EQ(image[kProgramStart + 2], isa::encodeImm(isa::kLd, 1, 0, 0x43));
  EXPECT_EQ(image[kProgramStart], 0u);  // .org left the first words empty
  EXPECT_EQ(image.size(), spasm::kImageWords);
}

// The ends of the 64-bit range are values like any other on the way to a word.
TEST(Spasm, SumsAtTheEndsOfTheRange) {
  // LOW is written as a subtraction because its magnitude, 9223372036854775808, is not accepted as
  // a number. LOW + HIGH is -1, and so is -HIGH + HIGH - 1; both are stored as 0xFFFFFFFF.
  auto image = assembled(
      ".equ LOW, -9223372036854775807 - 1\n.equ HIGH, 0x7FFFFFFFFFFFFFFF\n.data0\n"
      ".word LOW + HIGH, HIGH - HIGH + 7, -HIGH + HIGH - 1\n");
  EXPECT_EQ(image[0], 0xFFFFFFFFu);
  EXPECT_EQ(image[1], 7u);
  EXPECT_EQ(image[2], 0xFFFFFFFFu);
}

// The limits are tested one step outside: 131072 is the first value above the signed 18-bit range,
// and 7168 the first address behind the program's words. .org 0x2FFC selects word 3071, the last
// of data0, so the first .word value still fits and the second does not. Unlike a label, a name
// used in .equ must already be defined.
TEST(Spasm, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"frob r1", "line 1: unknown instruction 'frob'"},
      {"nop\njmp nowhere", "line 2: 'nowhere' is not defined"},
      {"a: nop\na: nop", "line 2: 'a' is defined twice"},
      {"addi r1, r0, 131072", "line 1: '131072' = 131072 is out of range -131072..131071"},
      {"andi r1, r1, -1", "line 1: '-1' = -1 is out of range 0..262143"},
      {"shli r1, r1, 32", "line 1: '32' = 32 is out of range 0..31"},
      {"add r1, r2, r16", "line 1: 'r16' is not a register (r0..r15)"},
      {"jmp 7168", "line 1: '7168' = 7168 is out of range 0..7167"},
      {".data0\nnop", "line 2: instructions belong in the .program segment"},
      {".data0\n.org 6", "line 2: .org needs a byte offset that is a multiple of 4"},
      {".data0\n.org 0x2FFC\n.word 1, 2", "line 3: segment data0 is full (3072 words)"},
      {"add r1, r2", "line 1: add takes 3 operand(s)"},
      {"ld r1, r2", "line 1: 'r2' is not a memory operand [ra + offset]"},
      {"ld r1, [r2 * 4]", "line 1: '[r2 * 4]' is not a memory operand [ra + offset]"},
      {".equ A, B\n.equ B, 1", "line 1: 'B' is not defined before this line"},
      {".word 1 2", "line 1: cannot read the value '1 2'"},
      {".wurd 1", "line 1: unknown directive '.wurd'"},
      {"r3: nop", "line 1: 'r3' is a register name"},
      // Sums that leave the 64 bits of a value.
      {".word 0x7FFFFFFFFFFFFFFF + 1", "line 1: the value '0x7FFFFFFFFFFFFFFF + 1' does not fit in 64 bits"},
      {".word 9223372036854775808", "line 1: '9223372036854775808' is not a number"},
      {".equ BIG, 0x7FFFFFFFFFFFFFFF\n.equ TWICE, BIG + BIG",
       "line 2: the value 'BIG + BIG' does not fit in 64 bits"},
      {".equ LOW, -9223372036854775807 - 1\n.equ BELOW, LOW - 1",
       "line 2: the value 'LOW - 1' does not fit in 64 bits"},
      {".equ LOW, -9223372036854775807 - 1\nnop\n.word -LOW", "line 3: the value '-LOW' does not fit in 64 bits"},
      {"addi r1, r0, 0x7FFFFFFFFFFFFFFF + 0x7FFFFFFFFFFFFFFF",
       "line 1: the value '0x7FFFFFFFFFFFFFFF + 0x7FFFFFFFFFFFFFFF' does not fit in 64 bits"},
  };
  for (const auto& [source, message] : cases) {
    // A fresh string for each case keeps an earlier message from satisfying the comparison.
    std::string error;
    EXPECT_FALSE(spasm::assemble(source, error)) << source;
    EXPECT_EQ(error, message) << source;
  }
}

TEST(Spasm, ImageSourceDefinesEveryWord) {
  std::vector<uint32_t> image(spasm::kImageWords);
  // Multiplying by an odd constant modulo 2^32 gives every index a different value, so a dropped,
  // repeated or swapped word shows up in the comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint32_t>(i * 0x9E3779B9u);
  const std::string text = spasm::imageSource(image, "testImage", "x.asm");
  // 13824 is the sum of the three segments: 3072 + 3584 + 7168 words.
  EXPECT_NE(text.find("extern const uint32_t testImage[13824];"), std::string::npos);
  std::vector<uint32_t> back;
  // Reads every "0x" in the text as an image word, taking the prefix and up to eight digits. This
  // works only while the generated text has no other hexadecimal literal, in a header comment for
  // instance.
  for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    back.push_back(static_cast<uint32_t>(std::stoul(text.substr(at, 10), nullptr, 16)));
  EXPECT_EQ(back, image);
}

}  // namespace
