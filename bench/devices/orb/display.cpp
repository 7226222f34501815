/*
 * Turns the programmed registers into a DisplayMode and keeps what follows from it: the retrace
 * status, the trace notes, the picture files and the CRC signature. update() is the hub: it
 * derives the mode, snapshots the outgoing picture if the mode changed, stores the new mode and
 * restarts the retrace edges from it. followRetrace() then reschedules itself on the clock from
 * edge to edge. pictureChanged() and frameCrc() feed the signature between mode changes, and
 * frameCrc() can also trigger a snapshot.
 */
#include "bench/devices/orb/display.h"

#include "bench/core/one_line.h"
#include "bench/core/snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/devices/orb/scanout.h"

namespace bench {

namespace {

constexpr uint32_t kCrystalKHz[2] = {25175, 28322};

// CRTC fields shared by the VGA and the extended modes.
struct VerticalFields {
  // Raw register values: total is two less than the lines per frame, dispEnd is the last shown
  // line, and syncEndLow holds just the low four bits of the end line.
  uint32_t total, dispEnd, syncStart, syncEndLow;
};

// The high bits are scattered over CRTC 7 and, in extended modes, ext(2). With CRTC 6 = 0x0B and
// CRTC 7 = 0x3E, bit 5 supplies 0x200, so total is 0x20B = 523.
VerticalFields vertical(const VgaCore& v, bool extended) {
  const uint8_t ovf = v.crtc(7);
  const uint8_t e2 = extended ? v.ext(2) : 0;
  VerticalFields f{};
  f.total = v.crtc(6) | (ovf & 1) << 8 | ((ovf >> 5) & 1) << 9 | (e2 & 3) << 10;
  f.dispEnd = v.crtc(0x12) | ((ovf >> 1) & 1) << 8 | ((ovf >> 6) & 1) << 9 | ((e2 >> 2) & 1) << 10;
  f.syncStart = v.crtc(0x10) | ((ovf >> 2) & 1) << 8 | ((ovf >> 7) & 1) << 9 | ((e2 >> 5) & 3) << 10;
  f.syncEndLow = v.crtc(0x11) & 0xF;
  return f;
}

void applyVertical(DisplayMode& m, const VerticalFields& f) {
  m.vTotal = f.total + 2;
  m.vsyncStart = f.syncStart;
  // The end is known modulo 16, so the unsigned difference is masked: start 490 and end nibble 12
  // give 2 lines. A difference of 0 means a full 16.
  const uint32_t lines = (f.syncEndLow - f.syncStart) & 0xF;
  m.vsyncLines = lines ? lines : 16;
}

bool sequencerRuns(const VgaCore& v) { return (v.seq(0) & 3) == 3; }
bool screenOn(const VgaCore& v) { return !(v.seq(1) & 0x20); }

constexpr FaultKey<DisplayFaults> kFaultKeys[] = {
    flagKey<&DisplayFaults::noVsync>("no_vsync", "the vertical-retrace status bit never changes"),
    flagKey<&DisplayFaults::vsyncNeverEnds>("vsync_never_ends",
                                            "once set, the vertical-retrace status bit never clears"),
    integerKey<&DisplayFaults::crcLatchEvery>(
        "dac_crc_latch_every", 1, 1000,
        "the DAC latches its signature (CRC) registers only at the end of every n-th frame"),
};

}  // namespace

std::span<const FaultKey<DisplayFaults>> DisplayFaults::faultKeys() { return kFaultKeys; }

uint32_t Display::vgaClockKHz() const {
  const uint8_t misc = w_.vga.misc();
  const int select = (misc >> 2) & 3;
  // Selects 0 and 1 are the fixed crystals; 2 and 3 take whatever the DAC produces.
  return select < 2 ? kCrystalKHz[select] : w_.board.dac().pixelClockKHz(misc);
}

DisplayMode Display::deriveText() const {
  const VgaCore& v = w_.vga;
  DisplayMode m;
  m.kind = DisplayMode::kText;
  m.clockKHz = vgaClockKHz();
  const uint32_t charWidth = (v.seq(1) & 1) ? 8 : 9;
  // The register holds five less than the character total: 95 gives 100 characters, 800 pixels at
  // 8 wide or 900 at 9.
  m.hTotal = (v.crtc(0) + 5u) * charWidth;
  const VerticalFields f = vertical(v, false);
  applyVertical(m, f);
  m.width = v.crtc(1) + 1u;
  // Scan lines become text rows: 400 lines at 16 per character give 25, and a partial last row is
  // dropped.
  m.height = (f.dispEnd + 1) / ((v.crtc(9) & 0x1F) + 1u);
  return m;
}

DisplayMode Display::deriveGraphics() const {
  const VgaCore& v = w_.vga;
  Ramdac& dac = w_.board.dac();
  DisplayMode m;
  m.kind = DisplayMode::kGraphics;
  m.clockKHz = dac.pixelClockKHz(v.misc());
  m.bits = static_cast<uint32_t>(dac.pixelBits());
  m.bytesPerPixel = m.bits == 8 ? 1 : m.bits <= 16 ? 2 : m.bits == 24 ? 3 : 4;
  const int interleave = w_.board.interleave();
  const uint32_t charPixels = w_.wideCharacters && interleave == 2 && (m.bits == 8 || m.bits == 24) ? 16 : 8;
  const uint32_t htotal = v.crtc(0) | (v.ext(1) & 1) << 8;
  m.hTotal = (htotal + 5) * charPixels;
  m.width = (v.crtc(1) + 1u) * charPixels;
  const VerticalFields f = vertical(v, true);
  applyVertical(m, f);
  m.height = f.dispEnd + 1;
  // Start address and line offset count in units that grow with the
  // interleave: 4 or 8 bytes single, twice that interleaved, four times dual.
  const uint32_t unit = interleave == 2 ? 4 : interleave == 1 ? 2 : 1;
  const uint8_t e0 = v.ext(0);
  // A 22-bit start address; bits 4 and 5 of ext(0) are left out here because they extend the line
  // offset below.
  const uint32_t start = v.crtc(0x0D) | v.crtc(0x0C) << 8 | (e0 & 0xF) << 16 | ((e0 >> 6) & 1) << 20 |
                         (v.ext(8) & 1) << 21;
  m.startByte = start * 4 * unit;
  // An offset of 80 gives 640 bytes with single memory, 1280 interleaved and 2560
  // dual-interleaved.
  m.pitchBytes = (v.crtc(0x13) | ((e0 >> 4) & 3) << 8) * 8 * unit;
  return m;
}

DisplayMode Display::derive() const {
  const VgaCore& v = w_.vga;
  const bool extended = v.ext(3) & 0x80;
  if (!extended && !w_.board.drivesVga()) return {};
  DisplayMode m = extended ? deriveGraphics() : deriveText();
  // A zero clock makes timingRuns() false, so a held sequencer takes the off branch below and
  // stops the retrace too.
  if (!sequencerRuns(v)) m.clockKHz = 0;
  if (!m.timingRuns() || !screenOn(v)) {
    // Blanked: sync keeps running with the clock, nothing is shown.
    DisplayMode off;
    // Size, start and pitch stay zero, so reprogramming them while blanked does not count as a
    // mode change in update().
    off.clockKHz = m.timingRuns() ? m.clockKHz : 0;
    off.hTotal = m.hTotal;
    off.vTotal = m.vTotal;
    off.vsyncStart = m.vsyncStart;
    off.vsyncLines = m.vsyncLines;
    return off;
  }
  return m;
}

// update() compares this text to decide on a note, so changes it leaves out, such as panning or
// the timings of a blanked screen, write none.
std::string Display::describe(const DisplayMode& m) const {
  char text[128];
  switch (m.kind) {
    case DisplayMode::kText:
      std::snprintf(text, sizeof text, "display %s text %ux%u", w_.address.c_str(), m.width, m.height);
      break;
    case DisplayMode::kGraphics:
      std::snprintf(text, sizeof text, "display %s %ux%ux%u %.2f Hz pixel clock %u kHz", w_.address.c_str(),
                    m.width, m.height, m.bits, m.refreshHz(), m.clockKHz);
      break;
    default: std::snprintf(text, sizeof text, "display %s off", w_.address.c_str());
  }
  return text;
}

Display::Display(Wiring wiring) : w_(std::move(wiring)) {
  signature_.latchEvery(w_.faults.crcLatchEvery);
  // The callback captures this, so the Display must still exist, at the same address, when the
  // exit callbacks run.
  w_.machine.atExit.push_back([this] { snapshot(); });
}

void Display::powerOn() {
  retrace_ = false;
  retraceEdge_ = 0;
  mode_ = {};
  // An empty shown_ marks the first update(): it runs in full even if the mode is off, but takes
  // no snapshot and writes no note.
  shown_.clear();
  signature_ = {};
  // Replacing signature_ also discards its latch interval, so the fault setting has to be applied
  // again.
  signature_.latchEvery(w_.faults.crcLatchEvery);
  drawn_.clear();
  writtenMemory_ = writtenPalette_ = ~0ull;
  writtenHash_ = 0;
  writtenMode_ = {};
}

void Display::snapshot(bool captured) {
  Machine& m = w_.machine;
  if (m.snapshotFolder.empty() || mode_.kind != DisplayMode::kGraphics || !mode_.width || !mode_.height) return;
  const uint64_t memory = w_.frameBuffer.version(), palette = w_.board.dac().paletteVersion();
  // Spares the scan-out when nothing can have changed; this applies to captured pictures as well.
  if (memory == writtenMemory_ && palette == writtenPalette_ && mode_ == writtenMode_) return;
  writtenMemory_ = memory;
  writtenPalette_ = palette;
  writtenMode_ = mode_;
  // The picture as the screen shows it. One leaving the screen that looks as
  // the last one written is not written again; a captured one (drawn anew)
  // always is.
  const Scanout scan(mode_, w_.frameBuffer, w_.board.dac());
  std::vector<uint32_t> picture(static_cast<size_t>(mode_.width) * mode_.height);
  // Seeding with the size keeps equal pixel sequences of different shapes apart, such as two plain
  // screens of one colour.
  uint64_t hash = 1469598103934665603ull ^ (uint64_t{mode_.width} << 32 | mode_.height);
  for (uint32_t y = 0; y < mode_.height; ++y) {
    uint32_t* line = picture.data() + static_cast<size_t>(y) * mode_.width;
    scan.line(y, line);
    for (uint32_t x = 0; x < mode_.width; ++x) hash = (hash ^ line[x]) * 1099511628211ull;
  }
  // drawn_ is kept on this return, so its operation names go into the next file written.
  if (hash == writtenHash_ && !captured) return;
  writtenHash_ = hash;
  std::string address = w_.address;
  for (char& c : address)
    if (c == ':' || c == '.') c = '_';
  // Named by its order and by the drawing operations that made it.
  std::string what;
  // Operations "rect" and "blit" give "-rect+blit"; with none, nothing is appended.
  for (const std::string& d : drawn_) what += (what.empty() ? "-" : "+") + d;
  drawn_.clear();
  char name[96];
  std::snprintf(name, sizeof name, "%03d-%s-%ux%ux%u", ++m.snapshots, address.c_str(), mode_.width, mode_.height,
                mode_.bits);
  const std::string path = m.snapshotFolder + "/" + name + what + ".png";
  const uint32_t width = mode_.width;
  std::string reason;
  std::FILE* file = m.createFile(path, reason);
  if (file && writePng(file, mode_.width, mode_.height,
                       [&](uint32_t x, uint32_t y) { return picture[static_cast<size_t>(y) * width + x]; }, reason)) {
    m.trace.note("snapshot " + w_.address + " " + path);
    m.pictures.push_back(name + what + ".png");
  } else
    std::fprintf(stderr, "bench: cannot write the snapshot '%s': %s\n", oneLine(path).c_str(), reason.c_str());
}

// The signature hears of every change, named or not; a repeated name is kept once, at its first
// place.
void Display::pictureChanged(const std::string& what) {
  signature_.changed(w_.machine.clock.ns());
  if (what.empty()) return;
  for (const std::string& d : drawn_)
    if (d == what) return;
  drawn_.push_back(what);
}

void Display::update() {
  // Done before the early return, since the CRC bit selection can change while the mode does not.
  signature_.select(w_.board.dac().crcBitSelect(), w_.machine.clock.ns());
  DisplayMode m = derive();
  if (m == mode_ && !shown_.empty()) return;
  signature_.changed(w_.machine.clock.ns());
  // The picture of a graphics mode is kept as it leaves the screen.
  if (!(m == mode_) && !shown_.empty()) snapshot();
  mode_ = m;
  followRetrace();
  std::string text = describe(m);
  if (text == shown_) return;
  if (!shown_.empty()) w_.machine.trace.note(text);
  shown_ = text;
}

bool Display::retraceAt(uint64_t ns) const {
  if (w_.faults.noVsync || !mode_.timingRuns()) return false;
  // Pixels divided by kHz give milliseconds, hence 1e6 for ns: 800 pixels at 25175 kHz take about
  // 31778 ns, and 525 such lines about 16.68 ms.
  const double lineNs = mode_.hTotal * 1e6 / mode_.clockKHz;
  const double frameNs = lineNs * mode_.vTotal;
  const double now = static_cast<double>(ns);
  // Frames are counted from clock time 0, so the phase depends on the time and the mode alone, not
  // on when the mode was set.
  const double intoFrame = now - frameNs * static_cast<double>(static_cast<uint64_t>(now / frameNs));
  const auto line = static_cast<uint32_t>(intoFrame / lineNs);
  return line >= mode_.vsyncStart && line < mode_.vsyncStart + mode_.vsyncLines;
}

// The state can only change where a line starts retrace, where the retrace
// lines end, or where a frame ends; the next of those instants after now
// (moved to the first nanosecond at which the state really changes) is the
// next edge.
void Display::followRetrace() {
  Clock& clock = w_.machine.clock;
  // Without this, a mode change would leave the old edge pending beside the new one, and both
  // would keep rescheduling.
  clock.cancel(retraceEdge_);
  retraceEdge_ = 0;
  const uint64_t now = clock.ns();
  retrace_ = (w_.faults.vsyncNeverEnds && retrace_) || retraceAt(now);
  // No edge is scheduled when the state can no longer change; update() starts the chain again once
  // the timing runs.
  if (w_.faults.noVsync || !mode_.timingRuns() || (w_.faults.vsyncNeverEnds && retrace_)) return;
  const double lineNs = mode_.hTotal * 1e6 / mode_.clockKHz;
  const double frameNs = lineNs * mode_.vTotal;
  const double frameStart = frameNs * static_cast<double>(static_cast<uint64_t>(static_cast<double>(now) / frameNs));
  const uint32_t syncEnd = std::min(mode_.vsyncStart + mode_.vsyncLines, mode_.vTotal);
  std::vector<double> instants;
  for (int frame = 0; frame < 2; ++frame)
    for (uint32_t line : {mode_.vsyncStart, syncEnd, mode_.vTotal})
      instants.push_back(frameStart + frame * frameNs + line * lineNs);
  std::sort(instants.begin(), instants.end());
  for (double at : instants) {
    if (at < static_cast<double>(now)) continue;
    // At least one nanosecond ahead, so that the event cannot fire again at the present instant.
    uint64_t t = std::max(now + 1, static_cast<uint64_t>(std::ceil(at)));
    // Rounding in the doubles can misplace the edge by a few nanoseconds; t steps back while the
    // nanosecond before has already changed, then forward until t itself has.
    for (int i = 0; i < 4 && t - 1 > now && retraceAt(t - 1) != retrace_; ++i) --t;
    for (int i = 0; i < 4 && retraceAt(t) == retrace_; ++i) ++t;
    // An instant that changes nothing is skipped, such as a frame end outside retrace.
    if (retraceAt(t) == retrace_) continue;
    retraceEdge_ = clock.schedule(t, [this] { followRetrace(); });
    return;
  }
}

// Memory writes are reported to the signature before its registers are read, so that it accounts
// for them; it sets fresh when the picture should be kept.
uint16_t Display::frameCrc() {
  // The program's frame-buffer writes reach the memory in place; the memory
  // keeps when the last one was.
  signature_.changedBy(w_.frameBuffer.writes().lastNs);
  bool fresh = false;
  const uint16_t crc = signature_.registers(mode_, w_.machine.clock.ns(), w_.frameBuffer, w_.board.dac(), fresh);
  // Each distinct picture whose signature is taken is kept once.
  if (fresh) snapshot(true);
  return crc;
}

}  // namespace bench
