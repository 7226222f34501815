/*
 * Chooses the table of functions that platform calls go through, and ends the run when none can
 * serve. start() finds the provider by name, looks for gaps in its table, lets it set itself up,
 * and only then publishes it in `ops` and registers its finish for exit. The wrappers in
 * platform.h use `ops` without a null check, so start() or useOps() must come before them.
 */
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/output_files.h"
#include "platform/providers.h"

namespace plat {

const Ops* ops = nullptr;

namespace {
// Goes by `ops` at exit time, so a provider installed later through useOps is the one finished.
void finishAtExit() {
  if (ops && ops->finish) ops->finish();
}
}  // namespace

// Only the pointer is kept, so the table must outlive its use; neither its start nor missingEntry
// is run.
void useOps(const Ops* provider) { ops = provider; }

void pokeDwordsEach(Handle h, uint32_t offset, const uint32_t* values, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ops->pokeDword(h, offset + 4 * i, values[i]);
}

void peekDwordsEach(Handle h, uint32_t offset, uint32_t* values, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) values[i] = ops->peekDword(h, offset + 4 * i);
}

uint32_t compareDwordsEach(Handle h, uint32_t offset, const uint32_t* expected, uint32_t n, uint32_t mask,
                           uint32_t* found) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = ops->peekDword(h, offset + 4 * i);
    // XOR leaves the bits that differ and the mask picks those that count: 0x12FF against 0x1200
    // under 0xFF00 matches.
    if ((v ^ expected[i]) & mask) {
      *found = v;
      return i;
    }
  }
  // `found` stays unwritten when all match.
  return n;
}

const Ops* findProvider(const char* name) {
  for (const Ops* p : {&benchOps, &linuxOps})
    if (p->name && std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

// A new required service needs a line here too, or start() accepts a table without it.
const char* missingEntry(const Ops& p) {
  // Every service the programs may call; the snapshot pair is optional.
  const std::pair<const char*, bool> entries[] = {
      {"start", p.start},
      {"finish", p.finish},
      {"inByte", p.inByte},
      {"inWord", p.inWord},
      {"inDword", p.inDword},
      {"outByte", p.outByte},
      {"outWord", p.outWord},
      {"outDword", p.outDword},
      {"allocHandle", p.allocHandle},
      {"mapPhysical", p.mapPhysical},
      {"physicalBase", p.physicalBase},
      {"freeHandle", p.freeHandle},
      {"peekByte", p.peekByte},
      {"peekWord", p.peekWord},
      {"peekDword", p.peekDword},
      {"pokeByte", p.pokeByte},
      {"pokeWord", p.pokeWord},
      {"pokeDword", p.pokeDword},
      {"allocDosBuffer", p.allocDosBuffer},
      {"freeDosBuffer", p.freeDosBuffer},
      {"resizeDosBuffer", p.resizeDosBuffer},
      {"segmentBase", p.segmentBase},
      {"callBiosInterrupt", p.callBiosInterrupt},
      {"farCall32", p.farCall32},
      {"disableInterrupts", p.disableInterrupts},
      {"enableInterrupts", p.enableInterrupts},
      {"setIrqEnabled", p.setIrqEnabled},
      {"installIrqHandler", p.installIrqHandler},
      {"readKeyEcho", p.readKeyEcho},
      {"now", p.now},
      {"microseconds", p.microseconds},
      {"delayMicroseconds", p.delayMicroseconds},
  };
  for (const auto& [name, present] : entries)
    if (!present) return name;
  return nullptr;
}

namespace {
std::string refusedWith;
}  // namespace

void refuse(const char* program, const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program, line.c_str());
  // Kept before the exit, so that exit handlers can read it through refusal().
  refusedWith = line;
  std::exit(kSetupFailed);
}

const std::string& refusal() { return refusedWith; }

void start(const char* program) {
  const char* chosen = std::getenv("DIAG_PLATFORM");
  if (!chosen || !*chosen) chosen = "bench";
  const Ops* provider = findProvider(chosen);
  if (!provider) refuse(program, "unknown DIAG_PLATFORM '" + printable(chosen) + "' (use 'bench' or 'linux')");
  if (const char* missing = missingEntry(*provider))
    refuse(program, std::string("the ") + chosen + " platform lacks the service '" + missing + "'");
  std::string error;
  // Comes after the search for gaps, since it calls through the table. `ops` is not set yet, so a
  // provider's start cannot count on the wrappers, and a refusal here leaves finishAtExit
  // unregistered.
  if (!provider->start(program, error)) refuse(program, printable(error));
  ops = provider;
  std::atexit(finishAtExit);
}

}  // namespace plat
