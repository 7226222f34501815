/*
 * Turns the TOML text of a bench file into a BenchConfig, refusing unknown keys, wrong types and
 * values out of range. The text is first scanned for excessive key nesting, then parsed, then
 * walked from the root table down through Reader objects, which note the keys asked for so that
 * finish() can refuse the leftovers. Values start from the defaults of the config structs and are
 * replaced by what the file gives. Checks that weigh several values against each other run once
 * the tables holding them have been read. A refused key travels as a FileError up to
 * parseBenchText, which makes one line of it.
 */
#include "bench/config/bench_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <toml++/toml.h>

#include "bench/devices/audio/audio_jacks.h"
#include "bench/devices/orb/orb_chip.h"

namespace bench {

namespace {

// Thrown from any depth of the reading code and caught in parseBenchText; `key` is the full path,
// such as "board[0].faults", so no caller has to add context on the way up.
struct FileError {
  std::string key, reason;
};

// One TOML table being read: every key must be consumed, or it is unknown.
class Reader final : public FaultSource {
 public:
  // The table is held by reference, so the parsed root must outlive every Reader made from it. An
  // empty path stands for the root.
  Reader(const toml::table& table, std::string path) : table_(table), path_(std::move(path)) {}

  // At the root "name" stays "name"; in the table "audio" the key "irq" becomes "audio.irq".
  std::string keyPath(const std::string& key) const override { return path_.empty() ? key : path_ + "." + key; }
  // Does not count as taking the key: one that is only tested here is still refused by finish().
  bool has(const std::string& key) const override { return table_.contains(key); }

  // Marks the key as used even when it is absent, which does no harm because finish() walks the
  // keys the table really holds. Returns null for an absent key, and the typed readers below turn
  // that into their fallback.
  const toml::node* take(const std::string& key) {
    used_.insert(key);
    return table_.get(key);
  }

  // Both bounds are inclusive and apply to values from the file; the fallback is returned
  // unchecked. value_exact converts nothing, so 3.0 or "3" is refused where an integer is
  // expected.
  int64_t integer(const std::string& key, int64_t fallback, int64_t lo, int64_t hi) override {
    const toml::node* n = take(key);
    if (!n) return fallback;
    auto v = n->value_exact<int64_t>();
    if (!v) throw FileError{keyPath(key), "expected an integer"};
    if (*v < lo || *v > hi) throw FileError{keyPath(key), "value " + std::to_string(*v) + " out of range " +
                                                              std::to_string(lo) + ".." + std::to_string(hi)};
    return *v;
  }

  double number(const std::string& key, double fallback) {
    const toml::node* n = take(key);
    if (!n) return fallback;
    // An integer is a fine number: -3 is read as -3.0, so a file need not write the decimal point.
    if (auto i = n->value_exact<int64_t>()) return static_cast<double>(*i);
    auto v = n->value_exact<double>();
    if (!v) throw FileError{keyPath(key), "expected a number"};
    // TOML can spell inf and nan. A NaN has to stop here, because every range comparison made by
    // the callers would be false for it and let it through.
    if (!std::isfinite(*v)) throw FileError{keyPath(key), "value " + std::to_string(*v) + " is not a finite number"};
    return *v;
  }

  bool boolean(const std::string& key, bool fallback) override {
    const toml::node* n = take(key);
    if (!n) return fallback;
    auto v = n->value_exact<bool>();
    if (!v) throw FileError{keyPath(key), "expected true or false"};
    return *v;
  }

  // An empty `allowed` list accepts any string. The fallback is not compared with the list, so
  // callers must pass one that fits.
  std::string text(const std::string& key, const std::string& fallback,
                   const std::vector<std::string>& allowed = {}) override {
    const toml::node* n = take(key);
    if (!n) return fallback;
    auto v = n->value_exact<std::string>();
    if (!v) throw FileError{keyPath(key), "expected a string"};
    checkOneOf(keyPath(key), *v, allowed);
    return *v;
  }

  // Null means the table is absent, which callers use to tell "not described" from "described but
  // empty".
  const toml::table* subtable(const std::string& key) {
    const toml::node* n = take(key);
    if (!n) return nullptr;
    if (!n->is_table()) throw FileError{keyPath(key), "expected a table"};
    return n->as_table();
  }

  const toml::array* array(const std::string& key) {
    const toml::node* n = take(key);
    if (!n) return nullptr;
    if (!n->is_array()) throw FileError{keyPath(key), "expected an array"};
    return n->as_array();
  }

  // Calls `read` once per element, in file order, with a Reader whose path carries the index, such
  // as "board[0].faults.fb_stuck[2]". That Reader lives only for the call, so the callback must
  // not keep it, and finish() is left to the callback. An absent key means no calls.
  void eachTable(const std::string& key, const std::string& shape,
                 const std::function<void(FaultSource&, size_t)>& read) override {
    const toml::array* a = array(key);
    // The test of `a` covers the absent key: the loop then ends before a->size() is evaluated.
    for (size_t i = 0; a && i < a->size(); ++i) {
      std::string p = keyPath(key) + "[" + std::to_string(i) + "]";
      const toml::table* e = a->get(i)->as_table();
      if (!e) throw FileError{p, "expected a table " + shape};
      Reader er(*e, p);
      read(er, i);
    }
  }

  void eachText(const std::string& key, const std::vector<std::string>& allowed,
                const std::function<void(const std::string&)>& read) override {
    const toml::array* a = array(key);
    for (size_t i = 0; a && i < a->size(); ++i) {
      auto v = a->get(i)->value_exact<std::string>();
      std::string p = keyPath(key) + "[" + std::to_string(i) + "]";
      if (!v) throw FileError{p, "expected a string"};
      checkOneOf(p, *v, allowed);
      read(*v);
    }
  }

  // An absent table means `read` is not called at all. As with eachTable, finish() is up to the
  // callback.
  void table(const std::string& key, const std::function<void(FaultSource&)>& read) override {
    if (const toml::table* t = subtable(key)) {
      Reader tr(*t, keyPath(key));
      read(tr);
    }
  }

  // Lets code that knows only the FaultSource interface raise the same error as this file. The
  // path is reported as given, so the caller builds it with keyPath().
  [[noreturn]] void refuse(const std::string& path, const std::string& reason) override {
    throw FileError{path, reason};
  }

  // Every key of the table must have been taken.
  void finish() override {
    // Must come after the last take of this table, or a key that is valid but not yet read would
    // be reported as unknown. The first leftover ends the reading.
    for (const auto& [k, v] : table_) {
      std::string key(k.str());
      if (!used_.count(key)) throw FileError{keyPath(key), "unknown key"};
    }
  }

 private:
  // The loop does not stop at a match, since it also builds the list for the message, as in: "x"
  // is not one of "valid", "none".
  static void checkOneOf(const std::string& path, const std::string& v, const std::vector<std::string>& allowed) {
    if (allowed.empty()) return;
    bool ok = false;
    std::string list;
    for (const auto& a : allowed) {
      ok = ok || a == v;
      list += (list.empty() ? "\"" : ", \"") + a + "\"";
    }
    if (!ok) throw FileError{path, "\"" + v + "\" is not one of " + list};
  }

  const toml::table& table_;
  std::string path_;
  std::set<std::string> used_;
};

// A jack name of the codec, or "" for none.
template <size_t N>
std::vector<std::string> jackOrNone(const char* const (&names)[N]) {
  std::vector<std::string> allowed(std::begin(names), std::end(names));
  allowed.push_back("");
  return allowed;
}

// Reads one element of pci.bridge; `path` carries its index for the messages.
BridgeConfig readBridge(const toml::table& t, const std::string& path) {
  Reader r(t, path);
  BridgeConfig b;
  b.bus = static_cast<int>(r.integer("bus", b.bus, 0, 255));
  b.device = static_cast<int>(r.integer("device", b.device, 0, 31));
  // 0xFFFF is excluded because a PCI configuration read returns it as the vendor ID where no
  // function answers, so such a bridge would look absent.
  b.vendor = static_cast<uint16_t>(r.integer("vendor", b.vendor, 0, 0xFFFE));
  b.deviceId = static_cast<uint16_t>(r.integer("device_id", b.deviceId, 0, 0xFFFF));
  b.secondary = static_cast<int>(r.integer("secondary", b.secondary, 0, 255));
  // The has() test keeps two cases apart: an absent key leaves the optional empty and the bridge
  // without a function 1, while an explicit 0 gives it a function 1 that occupies its address but
  // leads to no bus.
  if (r.has("function1_secondary")) b.function1Secondary = static_cast<int>(r.integer("function1_secondary", 0, 0, 255));
  r.finish();
  return b;
}

// Bytes of the board data block in the chip's video BIOS: 64 up to version 3,
// 128 from version 4 on.
int pinsBlockLength(const BoardConfig& b) {
  // Depends on deviceId and revision, so readBoard sets both before asking. An unknown chip counts
  // as 64 bytes.
  const OrbChip* chip = findOrbChip(b.deviceId);
  return chip && orbLayout(*chip, b.revision).pinsVersion >= 4 ? 128 : 64;
}

// Values that only make sense together with the board's memory.
void checkMemoryFigures(const BoardConfig& b, const std::string& path) {
  // Equal sizes pass; only an alias larger than the memory is refused.
  if (b.aliasMb > b.memoryMb)
    throw FileError{path + ".alias_mb", "alias_mb " + std::to_string(b.aliasMb) + " above memory_mb " +
                                            std::to_string(b.memoryMb)};
  const uint64_t bytes = static_cast<uint64_t>(b.memoryMb) << 20;
  // A stuck cell covers four bytes that must all lie in memory. With 1 MB (1048576 bytes) the last
  // accepted offset is 1048572, since 1048572 + 4 equals the size. The 64-bit sum cannot wrap for
  // a 32-bit offset near the top.
  for (size_t i = 0; i < b.faults.fbStuck.size(); ++i)
    if (b.faults.fbStuck[i].offset + 4ull > bytes)
      throw FileError{path + ".faults.fb_stuck[" + std::to_string(i) + "].offset",
                      "beyond the board's " + std::to_string(b.memoryMb) + " MB of memory"};
}

// The PLLs a board has: the chip's own, or those of its external DAC (none
// when the DAC has no clock synthesiser).
std::vector<std::string> boardPlls(const BoardConfig& b) {
  // The lookup is dereferenced unchecked: readBoard has already refused IDs that findOrbChip does
  // not know.
  const OrbLayout l = orbLayout(*findOrbChip(b.deviceId), b.revision);
  if (!l.externalDac) {
    if (l.pllNew) return {"pixel", "system", "video"};
    return {"pixel", "system"};
  }
  if (dacSynthesisesClocks(boardDacId(b.ramdacId))) return {"pixel", "memory", "loop"};
  return {};
}

// The mask keeps the text to six characters and its terminator, which fits the buffer.
std::string hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v & 0xFFFF);
  return text;
}

// A fault on a PLL the board does not have would silently do nothing.
void checkPllNames(const BoardConfig& b, const std::string& path) {
  // Needs the final device ID, revision and DAC settings, hence the call at the end of readBoard.
  // On a chip with its own PLLs but without pllNew, for example, "video" is refused and the
  // message lists "pixel" and "system".
  const std::vector<std::string> has = boardPlls(b);
  std::string list;
  for (const std::string& p : has) list += (list.empty() ? "\"" : ", \"") + p + "\"";
  const OrbChip& chip = *findOrbChip(b.deviceId);
  const std::string board = "board " + hex4(b.deviceId) + " (" + chip.familyName + ")";
  // The key is passed along with the name because the two fault lists have different shapes: one
  // holds plain names, the other tables with a `pll` key.
  auto check = [&](const std::string& name, const std::string& key) {
    if (std::find(has.begin(), has.end(), name) != has.end()) return;
    throw FileError{key, "\"" + name + "\" is not a PLL of " + board +
                             (has.empty() ? ", which has none (its external DAC has no clock synthesiser)"
                                          : ", which has " + list)};
  };
  const BoardFaults& f = b.faults;
  for (size_t i = 0; i < f.pllNeverLocks.size(); ++i)
    check(f.pllNeverLocks[i], path + ".faults.pll_never_locks[" + std::to_string(i) + "]");
  for (size_t i = 0; i < f.pllLosesLock.size(); ++i)
    check(f.pllLosesLock[i].pll, path + ".faults.pll_loses_lock[" + std::to_string(i) + "].pll");
}

// The order of reading matters: device_id and revision come first because the length of the PINS
// block is derived from them. Checks across several keys wait until finish() has passed.
BoardConfig readBoard(const toml::table& t, const std::string& path) {
  Reader r(t, path);
  BoardConfig b;
  // Read into a wide local and looked up before it is stored, so that b.deviceId is known to
  // findOrbChip from here on. The default takes the same route.
  int64_t id = r.integer("device_id", b.deviceId, 0, 0xFFFF);
  if (!findOrbChip(static_cast<uint16_t>(id))) throw FileError{path + ".device_id", "not a device ID of the ORB family"};
  b.deviceId = static_cast<uint16_t>(id);
  b.revision = static_cast<uint8_t>(r.integer("revision", b.revision, 0, 255));
  b.bus = static_cast<int>(r.integer("bus", b.bus, 0, 255));
  b.device = static_cast<int>(r.integer("device", b.device, 0, 31));
  b.memoryMb = static_cast<int>(r.integer("memory_mb", b.memoryMb, 1, 64));
  b.aliasMb = static_cast<int>(r.integer("alias_mb", b.aliasMb, 0, 64));
  b.vga = r.boolean("vga", b.vga);
  b.memoryDecode = r.boolean("memory_decode", b.memoryDecode);
  b.barsZero = r.text("bars", "auto", {"auto", "zero"}) == "zero";
  b.ramdacId = static_cast<int>(r.integer("ramdac_id", b.ramdacId, -1, 255));
  b.ramdacRevision = static_cast<int>(r.integer("ramdac_revision", b.ramdacRevision, 0, 255));
  b.pins = r.text("pins", b.pins, {"valid", "none", "bad-checksum", "pointer-wrong"});
  b.shadowBios = r.text("shadow_bios", b.shadowBios, {"valid", "bad-checksum", "none"});
  // The keys here are byte offsets rather than names, so the table is walked directly instead of
  // through a Reader; each key must parse as an offset or the file is refused.
  if (const toml::table* pb = r.subtable("pins_bytes")) {
    for (const auto& [k, v] : *pb) {
      std::string key(k.str());
      std::string p = path + ".pins_bytes." + key;
      size_t used = 0;
      long offset = -1;
      try {
        // Base 0 takes decimal, 0x hexadecimal and, with a leading 0, octal: "26" and "0x1A" name
        // the same byte. When stol throws, offset stays -1 and the next check reports the key.
        offset = std::stol(key, &used, 0);
      } catch (...) {
      }
      // `used` is the number of characters stol consumed; comparing it with the length catches
      // trailing text such as "12x", which stol alone would read as 12.
      if (offset < 0 || used != key.size()) throw FileError{p, "key must be a byte offset into the PINS block"};
      // The last valid offset is 63 or 127, depending on the chip.
      if (offset >= pinsBlockLength(b)) throw FileError{p, "offset " + std::to_string(offset) + " beyond the " +
                                                              std::to_string(pinsBlockLength(b)) +
                                                              "-byte PINS block of this chip"};
      auto byte = v.value_exact<int64_t>();
      if (!byte || *byte < 0 || *byte > 255) throw FileError{p, "expected a byte value 0..255"};
      b.pinsBytes[static_cast<int>(offset)] = static_cast<int>(*byte);
    }
  }
  // BoardFaults reads its own keys through the interface, so this file does not know them;
  // finish() then refuses those it did not ask for.
  r.table("faults", [&](FaultSource& f) {
    b.faults.read(f);
    f.finish();
  });
  r.finish();
  checkMemoryFigures(b, path);
  checkPllNames(b, path);
  return b;
}

// A cable joins two jacks: the record selector's two mixes are inside the
// codec, and the CD input is taken when a drive plays into it.
void checkCableEnds(const AudioConfig& a) {
  // Runs after the whole audio table is read, because it combines the loopback and cd tables.
  if (a.loopbackTo == "STEREO_MIX" || a.loopbackTo == "MONO_MIX")
    throw FileError{"audio.loopback.to", "\"" + a.loopbackTo + "\" is the codec's internal mix, not a connector"};
  // Without a source jack there is no cable, so "CD" as its other end collides with nothing.
  if (a.loopbackTo == "CD" && a.cdDrive && !a.loopbackFrom.empty())
    throw FileError{"audio.loopback.to", "\"CD\" is taken by the drive of [audio.cd]; no cable can plug in there"};
}

// The codec carries 48000 samples a second: no tone above half of that.
constexpr double kHighestToneHz = 24000.0;

// %g drops trailing zeros: the limit shows as 24000, where std::to_string would give 24000.000000.
std::string figure(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A tone a CD drive can play into the codec.
double toneHz(Reader& r, const std::string& key, double fallback) {
  // number() has already refused NaN and infinity, so these two comparisons cover every case left.
  // Both 0 and 24000 are accepted.
  const double hz = r.number(key, fallback);
  if (hz < 0 || hz > kHighestToneHz)
    throw FileError{r.keyPath(key), "value " + figure(hz) + " Hz out of range 0.." + figure(kHighestToneHz) +
                                        " (half the sample rate)"};
  return hz;
}

// A level in dB relative to the converters' full scale, which nothing exceeds.
double levelDb(Reader& r, const std::string& key, double fallback) {
  // 0 dB is allowed and there is no lower limit.
  const double db = r.number(key, fallback);
  if (db > 0) throw FileError{r.keyPath(key), "value " + figure(db) + " dB is above full scale (0 dB)"};
  return db;
}

// Absent and "auto" both give an empty optional. A number may be any 32-bit value, 0 included, and
// counts as an address set by hand.
std::optional<uint32_t> readBar(Reader& r, const std::string& key) {
  const toml::node* n = r.take(key);
  if (!n) return std::nullopt;
  if (auto s = n->value_exact<std::string>()) {
    if (*s == "auto") return std::nullopt;
    throw FileError{r.keyPath(key), "expected \"auto\" or an address"};
  }
  auto v = n->value_exact<int64_t>();
  if (!v || *v < 0 || *v > 0xFFFFFFFFLL) throw FileError{r.keyPath(key), "expected \"auto\" or an address"};
  return static_cast<uint32_t>(*v);
}

AudioConfig readAudio(const toml::table& t) {
  Reader r(t, "audio");
  AudioConfig a;
  a.bus = static_cast<int>(r.integer("bus", a.bus, 0, 255));
  a.device = static_cast<int>(r.integer("device", a.device, 0, 31));
  a.irq = static_cast<int>(r.integer("irq", a.irq, 0, 15));
  a.bar0 = readBar(r, "bar0");
  a.bar1 = readBar(r, "bar1");
  // Two BARs both set to 0 are let through; any other shared address is refused.
  if (a.bar0 && a.bar1 && *a.bar0 != 0 && *a.bar0 == *a.bar1)
    throw FileError{"audio.bar1", "the same address as audio.bar0"};
  // Without its table there is no cable, and no CD drive.
  if (const toml::table* l = r.subtable("loopback")) {
    Reader lr(*l, "audio.loopback");
    // These fallbacks apply when the table exists but omits a key, so an empty [audio.loopback]
    // plugs a cable from LINE_OUT to LINE_IN. Writing "" for a jack asks for none.
    a.loopbackFrom = lr.text("from", "LINE_OUT", jackOrNone(kOutputNames));
    a.loopbackTo = lr.text("to", "LINE_IN", jackOrNone(kInputNames));
    a.noiseDbfs = levelDb(lr, "noise_dbfs", a.noiseDbfs);
    a.thdDb = levelDb(lr, "thd_db", a.thdDb);
    lr.finish();
  }
  if (const toml::table* c = r.subtable("cd")) {
    Reader cr(*c, "audio.cd");
    // The mere presence of the table installs the drive, even when it sets no key.
    a.cdDrive = true;
    a.cdLeftHz = toneHz(cr, "left_hz", a.cdLeftHz);
    a.cdRightHz = toneHz(cr, "right_hz", a.cdRightHz);
    a.cdLevelDb = levelDb(cr, "level_db", a.cdLevelDb);
    cr.finish();
  }
  if (const toml::table* j = r.subtable("joystick")) {
    Reader jr(*j, "audio.joystick");
    a.joystickAdapter = jr.text("adapter", a.joystickAdapter, {"loopback", "none", "buttons-pressed"});
    a.axisPercent = static_cast<int>(jr.integer("axis_percent", a.axisPercent, 1, 1000));
    jr.finish();
  }
  if (const toml::table* m = r.subtable("midi")) {
    Reader mr(*m, "audio.midi");
    a.midiExternalLoopback = mr.boolean("external_loopback", a.midiExternalLoopback);
    mr.finish();
  }
  r.table("faults", [&](FaultSource& f) {
    a.faults.read(f);
    f.finish();
  });
  r.finish();
  checkCableEnds(a);
  return a;
}

// Bus 1, device 31, function 0 gives "01:1f.0". The text serves both as the map key in
// checkAddresses and in its message.
std::string pciAddress(int bus, int device, int function) {
  char s[16];
  std::snprintf(s, sizeof s, "%02x:%02x.%x", bus, device, function);
  return s;
}

// Two devices may not share one configuration address.
void checkAddresses(const BenchConfig& c) {
  std::map<std::string, std::string> taken;
  auto claim = [&](int bus, int device, int function, const std::string& key) {
    std::string at = pciAddress(bus, device, function);
    // emplace leaves an existing entry alone, so on a clash it->second still names the first
    // claimant and the message can name both.
    auto [it, fresh] = taken.emplace(at, key);
    if (!fresh) throw FileError{key, "two devices at PCI address " + at + " (also " + it->second + ")"};
  };
  for (size_t i = 0; i < c.bridges.size(); ++i) {
    const auto& b = c.bridges[i];
    std::string key = "pci.bridge[" + std::to_string(i) + "]";
    claim(b.bus, b.device, 0, key);
    // Tests that the optional is set, not its value: function 1 takes up an address even when its
    // secondary bus is 0.
    if (b.function1Secondary) claim(b.bus, b.device, 1, key);
  }
  for (size_t i = 0; i < c.boards.size(); ++i)
    claim(c.boards[i].bus, c.boards[i].device, 0, "board[" + std::to_string(i) + "]");
  if (c.audio) claim(c.audio->bus, c.audio->device, 0, "audio");
}

// One board owns the legacy VGA ranges (ports 0x3B0..0x3DF, memory 0xA0000).
void checkVgaOwner(const BenchConfig& c) {
  // -1 means no owner so far. A bench in which no board has vga set is accepted.
  int owner = -1;
  for (size_t i = 0; i < c.boards.size(); ++i) {
    if (!c.boards[i].vga) continue;
    if (owner >= 0)
      throw FileError{"board[" + std::to_string(i) + "].vga",
                      "board[" + std::to_string(owner) + "] has vga = true already; only one board can drive VGA"};
    owner = static_cast<int>(i);
  }
}

// Each bus sits behind one bridge at most, never behind a bridge on itself,
// and no chain of bridges leads back to where it starts: otherwise a scan of
// the buses would reach one bus twice.
void checkBridgeTopology(const BenchConfig& c) {
  // One bridge function seen from the bus it leads to: `from` is the bus it sits on, `key` the
  // place in the file to blame.
  struct Link {
    int from, to;
    std::string key;
  };
  std::map<int, Link> reachedBy;  // bus -> the bridge leading to it
  auto link = [&](int from, int to, const std::string& key) {
    if (to == from) throw FileError{key, "leads back to its own bus " + std::to_string(to)};
    // Refusing a second bridge to the same bus leaves each bus with at most one way up, so the
    // loop search below can follow a single path.
    auto [it, fresh] = reachedBy.emplace(to, Link{from, to, key});
    if (!fresh) throw FileError{key, "leads to bus " + std::to_string(to) + ", as " + it->second.key + " does"};
  };
  for (size_t i = 0; i < c.bridges.size(); ++i) {
    const BridgeConfig& b = c.bridges[i];
    std::string key = "pci.bridge[" + std::to_string(i) + "]";
    // A secondary of 0 means nothing lies behind the bridge, so bus 0 never becomes the far end of
    // a link.
    if (b.secondary) link(b.bus, b.secondary, key + ".secondary");
    if (b.function1Secondary && *b.function1Secondary) link(b.bus, *b.function1Secondary, key + ".function1_secondary");
  }
  for (const auto& [bus, first] : reachedBy) {
    // Climbs from each reached bus towards the root, putting each step in front of the text. With
    // bridges 1 to 2 and 2 to 1, the climb from bus 1 visits 2 and then 1 again, and the message
    // shows "1 -> 2 -> 1".
    std::string chain = first.key, route = std::to_string(bus);
    // The step limit matters when the climb enters a loop that does not contain its own start. If
    // bus 1 hangs off a loop of buses 2 and 3, the climb from 1 would circle for good; it gives up
    // instead, and the climb from bus 2 reports the loop.
    for (int at = first.from, steps = 0; steps <= static_cast<int>(reachedBy.size()); ++steps) {
      route = std::to_string(at) + " -> " + route;
      if (at == bus) throw FileError{first.key, "bridges " + chain + " form a loop (bus " + route + ")"};
      // A bus that no bridge leads to is the top of the chain, so there is no loop on this path.
      auto up = reachedBy.find(at);
      if (up == reachedBy.end()) break;
      chain = up->second.key + ", " + chain;
      at = up->second.from;
    }
  }
}

// Descends into each table in turn and calls finish() on the root last, so an unknown key is
// reported before any clash between devices.
BenchConfig readBench(const toml::table& root) {
  Reader r(root, "");
  BenchConfig c;
  c.name = r.text("name", c.name);
  if (const toml::table* pci = r.subtable("pci")) {
    Reader pr(*pci, "pci");
    if (const toml::array* m = pr.array("mechanisms")) {
      // A given list replaces the default of both mechanisms rather than adding to it, and an
      // empty array leaves none.
      c.mechanisms.clear();
      for (size_t i = 0; i < m->size(); ++i) {
        auto v = m->get(i)->value_exact<int64_t>();
        if (!v || (*v != 1 && *v != 2))
          throw FileError{"pci.mechanisms[" + std::to_string(i) + "]", "expected 1 or 2"};
        c.mechanisms.push_back(static_cast<int>(*v));
      }
    }
    if (const toml::array* bridges = pr.array("bridge")) {
      for (size_t i = 0; i < bridges->size(); ++i) {
        std::string p = "pci.bridge[" + std::to_string(i) + "]";
        const toml::table* bt = bridges->get(i)->as_table();
        if (!bt) throw FileError{p, "expected a table"};
        c.bridges.push_back(readBridge(*bt, p));
      }
    }
    pr.finish();
  }
  if (const toml::array* boards = r.array("board")) {
    for (size_t i = 0; i < boards->size(); ++i) {
      std::string p = "board[" + std::to_string(i) + "]";
      const toml::table* bt = boards->get(i)->as_table();
      if (!bt) throw FileError{p, "expected a table"};
      c.boards.push_back(readBoard(*bt, p));
    }
  }
  // c.audio stays empty without the table, and the address check then skips the audio device.
  if (const toml::table* a = r.subtable("audio")) c.audio = readAudio(*a);
  if (const toml::table* f = r.subtable("firmware")) {
    Reader fr(*f, "firmware");
    c.firmware.bios32 = fr.text("bios32", c.firmware.bios32, {"valid", "none", "bad-checksum", "twice-same", "twice-different"});
    c.firmware.pciBios = fr.boolean("pci_bios", c.firmware.pciBios);
    fr.finish();
  }
  if (const toml::table* k = r.subtable("console")) {
    Reader kr(*k, "console");
    c.consoleKeys = kr.text("keys", c.consoleKeys);
    kr.finish();
  }
  r.finish();
  checkAddresses(c);
  checkBridgeTopology(c);
  checkVgaOwner(c);
  return c;
}

// The whole file; only a readable regular file counts (a directory or a pipe
// is refused without blocking).
bool readWholeFile(const std::string& path, std::string& text, std::string& reason) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before fstat could refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot read the bench file";
    return false;
  }
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the file examined is the one that gets
  // read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) reason = "not a regular file";
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is repeated; this test has to precede the general error case.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::string("cannot read the bench file: ") + std::strerror(errno);
      ok = false;
    }
    // Zero bytes is the end of the file and leaves `ok` true, so an empty file is read
    // successfully as empty text.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// The deepest key path a bench file may hold: a dotted key or table header
// nests one table per part, and the TOML library builds and frees them by
// recursion, so a file nested thousands deep would overflow the stack. The
// bench's own keys go four deep; unknown keys are refused anyway.
constexpr int kDeepestKey = 32;

// The line of the first key path of `text` with more than kDeepestKey parts,
// or 0. Only what separates key parts is looked at: dots outside strings and
// comments, in a run of key characters, spaces and quoted parts (a float or
// a time holds one dot, and an array's values are cut apart by commas).
int tooDeepKeyLine(const std::string& text) {
  int line = 1, dots = 0;
  const size_t n = text.size();
  // Skips a string opened at `i` by `quote` (one or three of it); `escapes`
  // for basic strings. Returns the index of its last character.
  const auto skipString = [&](size_t i, char quote, bool escapes) {
    // Three quotes in a row open a multi-line string. An empty "" lacks the third, so it is taken
    // as a single-line string that closes at once.
    const bool multi = i + 2 < n && text[i + 1] == quote && text[i + 2] == quote;
    for (i += multi ? 3 : 1; i < n; ++i) {
      if (text[i] == '\n') {
        // Lines inside strings are counted here because the main loop resumes after the string and
        // never sees these newlines.
        ++line;
        if (!multi) return i;
      } else if (escapes && text[i] == '\\') {
        if (i + 1 < n && text[i + 1] == '\n') ++line;
        // Steps over the escaped character, so that \" does not end the string. A newline skipped
        // this way was counted just before.
        ++i;
      } else if (text[i] == quote && (!multi || (i + 2 < n && text[i + 1] == quote && text[i + 2] == quote))) {
        return multi ? i + 2 : i;
      }
    }
    // An unterminated string runs to the end of the text and thereby ends the scan; the parser is
    // left to report it.
    return n;
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '.') {
      // N dots separate N + 1 parts: 31 dots make 32 parts and pass, the 32nd dot makes 33 and is
      // refused.
      if (++dots >= kDeepestKey) return line;
    } else if (c == '"' || c == '\'') {
      // Dots inside quotes belong to the name, and the count carries on after it: a."b.c".d holds
      // two separators.
      i = skipString(i, c, c == '"');
    } else if (c == '#') {
      while (i + 1 < n && text[i + 1] != '\n') ++i;
    } else if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ' ' || c == '\t')) {
      // Any other character, such as a newline, an equals sign, a bracket or a comma, ends the
      // run, and the next key path starts from zero.
      if (c == '\n') ++line;
      dots = 0;
    }
  }
  return 0;
}

}  // namespace

std::vector<FaultTable> faultTables() {
  // The keys come from the same fault structs whose read() consumes these tables in readBoard and
  // readAudio.
  return {{"board.faults", "[[board]]", BoardFaults::describe()}, {"audio.faults", "[audio]", AudioFaults::describe()}};
}

std::optional<BenchConfig> parseBenchText(const std::string& text, const std::string& source, std::string& error) {
  std::string shown = source.empty() ? "default bench" : source;
  // Has to run before toml::parse, whose recursion is what the depth limit protects.
  if (const int line = tooDeepKeyLine(text)) {
    error = oneLine(shown + ": line " + std::to_string(line) + ": keys nested more than " +
                    std::to_string(kDeepestKey) + " deep");
    return std::nullopt;
  }
  try {
    toml::table root = toml::parse(text, source);
    // The config is filled with copies of the values, so it remains valid after `root` is
    // destroyed on return.
    BenchConfig c = readBench(root);
    c.source = source;
    return c;
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    // Syntax errors are located by line, whereas errors in the content below are located by key
    // path.
    error = oneLine(shown + ": line " + std::to_string(where.line) + ": not TOML: " + std::string(e.description()));
  } catch (const FileError& e) {
    error = oneLine(shown + ": key '" + e.key + "': " + e.reason);
  }
  return std::nullopt;
}

std::optional<BenchConfig> loadBenchFile(const std::string& path, std::string& error) {
  std::string text, reason;
  if (!readWholeFile(path, text, reason)) {
    error = oneLine(path + ": " + reason);
    return std::nullopt;
  }
  // The path doubles as the source, so it appears in the messages and in BenchConfig::source.
  return parseBenchText(text, path, error);
}

BenchConfig defaultBench() {
  std::string error;
  auto c = parseBenchText(defaultBenchText(), "", error);
  return *c;  // the built-in text is checked by the tests
}

}  // namespace bench
