// spasm: the assembler for the audio accelerator's signal processor.
//
// Source: one statement a line, ';' starts a comment, "name:" labels a
// place. Mnemonics and registers (r0..r15) in any case, symbols as written.
//
//   .data0 / .data1 / .program   choose the segment the next words go to
//   .org offset                  byte offset within the segment (a multiple of 4)
//   .word v, v, ...              words
//   .space n                     n words of 0
//   .sine n, amplitude           one period of a sine in n words, rounded
//   .equ name, value             a constant
//
// Operands are numbers (decimal or 0x hex), symbols, and sums or
// differences of them. A label in a data segment stands for the processor's
// address of the word (its BA1 byte offset / 4), one in the program segment
// for the instruction's number. Memory operands are written [ra + offset],
// [ra], or [offset] (r0-based).
//
// The image is the three segments in order, each filled up with zeros:
// data memory 0 (0x3000 bytes), data memory 1 (0x3800), program (0x7000).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spasm {

constexpr uint32_t kImageWords = (0x3000 + 0x3800 + 0x7000) / 4;

// The image, or nothing with `error` set to "line N: reason".
std::optional<std::vector<uint32_t>> assemble(const std::string& source, std::string& error);

// C++ source that defines `const uint32_t <symbol>[kImageWords]` with the image.
std::string imageSource(const std::vector<uint32_t>& image, const std::string& symbol, const std::string& from);

}  // namespace spasm
