// What an ORB board shows: the frame derived from the programmed registers
// (CRTC totals, display ends and sync, the extension bits, the interleave and
// the pixel clock the DAC or its PLLs actually produce), vertical retrace
// whose edges are events on the virtual clock, the scan-out of the frame
// buffer through the palette, and the display CRC. Every change of what the
// screen shows becomes a `# display` note in the trace.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/core/machine.h"
#include "bench/devices/orb/frame_buffer.h"
#include "bench/devices/orb/signature.h"
#include "bench/devices/orb/vga_core.h"
#include "bench/devices/ramdac.h"

namespace bench {

// Faults of the display: the retrace status never changes, or once set never
// clears; the DAC latches its CRC only every Nth frame.
struct DisplayFaults {
  bool noVsync = false;
  bool vsyncNeverEnds = false;
  uint32_t crcLatchEvery = 1;
  static std::span<const FaultKey<DisplayFaults>> faultKeys();
};

struct DisplayMode {
  enum Kind { kOff, kText, kGraphics };
  Kind kind = kOff;
  uint32_t width = 0, height = 0;     // pixels (graphics) or characters (text)
  uint32_t bits = 0;                  // bits per pixel
  uint32_t clockKHz = 0;              // pixel clock; 0 when stopped
  uint32_t hTotal = 0, vTotal = 0;    // pixels per line, lines per frame
  uint32_t vsyncStart = 0, vsyncLines = 0;
  uint32_t startByte = 0, pitchBytes = 0, bytesPerPixel = 0;
  bool operator==(const DisplayMode&) const = default;
  // Sync runs (and with it the retrace status) while the clock runs, even
  // with the screen blanked.
  bool timingRuns() const { return clockKHz && hTotal && vTotal; }
  double refreshHz() const { return timingRuns() ? clockKHz * 1000.0 / (double(hTotal) * vTotal) : 0; }
};

class Display {
 public:
  // What the display reads of the board besides its VGA registers and memory.
  class Board {
   public:
    virtual ~Board() = default;
    virtual Ramdac& dac() = 0;
    // 0 single, 1 interleaved, 2 dual-interleaved memory, as the board runs it.
    virtual int interleave() const = 0;
    virtual bool drivesVga() const = 0;
  };
  struct Wiring {
    Machine& machine;
    Board& board;
    VgaCore& vga;
    FrameBuffer& frameBuffer;
    bool wideCharacters;  // 16-pixel characters when dual-interleaved at 8 or 24 bits
    std::string address;  // bb:dd.f
    DisplayFaults faults;
  };

  explicit Display(Wiring wiring);
  // Power-on: nothing shown yet, no retrace edge pending (the clock back at
  // 0), no signature latched and no picture written; the board's own
  // power-on derives the mode again.
  void powerOn();
  // Re-derives the mode from the registers; writes a note when it changed.
  void update();
  const DisplayMode& mode() const { return mode_; }
  DisplayMode derive() const;
  std::string describe(const DisplayMode& m) const;
  // Vertical retrace now.
  bool inRetrace() const { return retrace_; }
  // What the DAC's CRC registers hold now: the signature of the last frame.
  uint16_t frameCrc();
  // The picture changed (a host write, the palette, or a drawing operation
  // named `what`).
  void pictureChanged(const std::string& what = {});

 private:
  // Writes the picture now shown to the snapshot folder, if there is one and
  // that picture was not written yet; `captured`: its signature was taken.
  void snapshot(bool captured = false);
  DisplayMode deriveText() const;
  DisplayMode deriveGraphics() const;
  uint32_t vgaClockKHz() const;
  // Retrace at time `ns` as the current mode runs.
  bool retraceAt(uint64_t ns) const;
  // Takes the retrace state of the current mode now and schedules its next edge.
  void followRetrace();
  Wiring w_;
  bool retrace_ = false;
  EventId retraceEdge_ = 0;
  DisplayMode mode_;
  std::string shown_;
  Signature signature_;
  // The drawing operations since the last snapshot, and the last picture
  // written (memory and palette versions, its mode and a hash of its colours).
  std::vector<std::string> drawn_;
  uint64_t writtenMemory_ = ~0ull, writtenPalette_ = ~0ull, writtenHash_ = 0;
  DisplayMode writtenMode_;
};

}  // namespace bench
