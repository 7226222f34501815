// The instruction set of the accelerator's signal processor, as its programs
// see it: registers, memories, I/O ports and the 32-bit instruction words.
//
// The processor is frame-driven. At every AC-link frame (48000 a second)
// it starts its program at instruction 0 and runs it until WAIT, one
// instruction per cycle, for at most (frame timer + 1) cycles; a program that
// has not reached WAIT by then is cut off and starts again at the next frame.
// Registers and memories keep their contents from frame to frame. An
// instruction word of 0, or any opcode not listed below, stops the processor
// until it is reset: it plays silence from then on.
#pragma once

#include <cstdint>

namespace bench::sp {

// Sixteen 32-bit registers; r0 always reads 0 and ignores writes.
constexpr int kRegisters = 16;

// Data memories as the processor addresses them, in 32-bit words: a data
// word's processor address is its byte offset in the BA1 window divided by 4.
constexpr uint32_t kData0Base = 0x0000, kData0Words = 0x3000 / 4;  // data memory 0
constexpr uint32_t kData1Base = 0x4000, kData1Words = 0x3800 / 4;  // data memory 1 (the sample RAM)
// Program memory: instruction i is the word at BA1 0x20000 + 4i.
constexpr uint32_t kProgramWords = 0x7000 / 4;

// I/O ports (IN and OUT).
enum Port : uint32_t {
  kPortSlot3Out = 0,  // PCM for AC-link output slot 3 (left), low 16 bits, sent at the end of the frame
  kPortSlot4Out = 1,  // output slot 4 (right)
  kPortSlot3In = 2,   // this frame's sample of input slot 3 (left), sign-extended
  kPortSlot4In = 3,   // input slot 4 (right)
  kPortDmaSource = 4, // data-memory word address the next host transfer reads from
  kPortDmaHost = 5,   // host physical byte address it writes to
  kPortDmaCount = 6,  // writing n queues a transfer of n words; reads 1 while transfers are pending
};

// Instruction word: opcode in bits 31..26, rd in 25..22, ra in 21..18, then
// rb in 17..14 (register forms) or an 18-bit immediate in 17..0.
enum Op : uint8_t {
  kIllegal = 0x00,
  kNop = 0x01,
  kWait = 0x02,  // end of this frame's work
  // rd = ra op rb. MULQ is the fractional product (ra * rb + 0x4000) >> 15 of
  // two Q15 values, saturated to 16 bits.
  kAdd = 0x08, kSub = 0x09, kAnd = 0x0A, kOr = 0x0B, kXor = 0x0C, kShl = 0x0D, kShr = 0x0E, kSar = 0x0F,
  kMulq = 0x10,
  // rd = ra op imm: ADDI sign-extends its immediate, the logical ones
  // zero-extend it, shifts use its low 5 bits.
  kAddi = 0x18, kAndi = 0x19, kOri = 0x1A, kXori = 0x1B, kShli = 0x1C, kShri = 0x1D, kSari = 0x1E,
  // rd = data[ra + imm] / data[ra + imm] = rd (signed immediate). Addresses
  // outside both data memories read 0 and ignore writes.
  kLd = 0x20, kSt = 0x21,
  // if (rd op ra) continue at instruction imm: equal, not equal, signed less, signed greater or equal.
  kBeq = 0x28, kBne = 0x29, kBlt = 0x2A, kBge = 0x2B,
  kJmp = 0x2C,  // continue at instruction imm
  // rd = port imm / port imm = rd.
  kIn = 0x30, kOut = 0x31,
};

// How an instruction's operands are written and encoded.
enum class Form : uint8_t {
  kNone,    // nop
  kRegs,    // add rd, ra, rb
  kImm,     // addi rd, ra, imm
  kMemory,  // ld rd, [ra + imm]
  kBranch,  // beq rd, ra, target
  kJump,    // jmp target
  kIn,      // in rd, port
  kOut,     // out port, rd
};

struct OpInfo {
  const char* mnemonic;
  Op op;
  Form form;
  bool signedImmediate;
};

constexpr OpInfo kOps[] = {
    {"nop", kNop, Form::kNone, false},      {"wait", kWait, Form::kNone, false},
    {"add", kAdd, Form::kRegs, false},      {"sub", kSub, Form::kRegs, false},
    {"and", kAnd, Form::kRegs, false},      {"or", kOr, Form::kRegs, false},
    {"xor", kXor, Form::kRegs, false},      {"shl", kShl, Form::kRegs, false},
    {"shr", kShr, Form::kRegs, false},      {"sar", kSar, Form::kRegs, false},
    {"mulq", kMulq, Form::kRegs, false},    {"addi", kAddi, Form::kImm, true},
    {"andi", kAndi, Form::kImm, false},     {"ori", kOri, Form::kImm, false},
    {"xori", kXori, Form::kImm, false},     {"shli", kShli, Form::kImm, false},
    {"shri", kShri, Form::kImm, false},     {"sari", kSari, Form::kImm, false},
    {"ld", kLd, Form::kMemory, true},       {"st", kSt, Form::kMemory, true},
    {"beq", kBeq, Form::kBranch, false},    {"bne", kBne, Form::kBranch, false},
    {"blt", kBlt, Form::kBranch, false},    {"bge", kBge, Form::kBranch, false},
    {"jmp", kJmp, Form::kJump, false},      {"in", kIn, Form::kIn, false},
    {"out", kOut, Form::kOut, false},
};

constexpr int kImmBits = 18;
constexpr uint32_t kImmMask = (1u << kImmBits) - 1;
constexpr int32_t kImmMin = -(1 << (kImmBits - 1)), kImmMax = (1 << (kImmBits - 1)) - 1;

constexpr const OpInfo* opInfo(uint8_t op) {
  for (const OpInfo& o : kOps)
    if (o.op == op) return &o;
  return nullptr;
}

struct Instruction {
  uint8_t op = kIllegal;
  uint8_t rd = 0, ra = 0, rb = 0;
  uint32_t imm = 0;  // the raw 18 bits
  // The immediate as the instruction uses it.
  int32_t signedImm() const { return static_cast<int32_t>(imm << (32 - kImmBits)) >> (32 - kImmBits); }
};

constexpr uint32_t encode(uint8_t op, int rd, int ra, int rb) {
  return static_cast<uint32_t>(op) << 26 | static_cast<uint32_t>(rd & 15) << 22 |
         static_cast<uint32_t>(ra & 15) << 18 | static_cast<uint32_t>(rb & 15) << 14;
}
constexpr uint32_t encodeImm(uint8_t op, int rd, int ra, uint32_t imm) {
  return static_cast<uint32_t>(op) << 26 | static_cast<uint32_t>(rd & 15) << 22 |
         static_cast<uint32_t>(ra & 15) << 18 | (imm & kImmMask);
}
constexpr Instruction decode(uint32_t word) {
  Instruction i;
  i.op = static_cast<uint8_t>(word >> 26);
  i.rd = static_cast<uint8_t>((word >> 22) & 15);
  i.ra = static_cast<uint8_t>((word >> 18) & 15);
  i.rb = static_cast<uint8_t>((word >> 14) & 15);
  i.imm = word & kImmMask;
  return i;
}

}  // namespace bench::sp
