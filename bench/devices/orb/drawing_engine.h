// The 2D drawing engine of an ORB chip. Register writes pass through the
// engine's FIFO; a start write (register index + 0x40) begins an operation
// with the registers as they stand: lines and autolines (open or closed),
// trapezoids and rectangles, screen-to-screen blits, image load (data words
// through the DMA window) and image dump (words read back through it). It
// applies the raster operations, the plane write mask, transparency and the
// clip rectangle, at pixel widths 8, 16, 24 (packed) and 32 bits. It runs on
// the graphics clock: an operation stays busy for a time that grows with the
// pixels it touches and shrinks as the clock rises, and its pixels land in
// the frame buffer while it is busy (events on the virtual clock), not at the
// start write; without a clock it stays busy and draws nothing. While nothing
// looks, an operation's writes stay in the memory as it worked them out and
// only its landing front moves; the first look makes the memory what has
// landed by then, and the rest lands as the time comes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/core/clock.h"
#include "bench/devices/orb/drawing_engine_faults.h"
#include "bench/devices/orb/frame_buffer.h"

namespace bench {

class DrawingEngine final : private FrameBuffer::Holder {
 public:
  struct Wiring {
    Clock* clock = nullptr;
    FrameBuffer* memory = nullptr;
    // The chip has the byte origins DSTORG and SRCORG (registers 0xAE, 0xAD).
    bool byteOrigins = false;
    // Bits of PITCH that hold the pitch (13 or 12).
    uint32_t pitchMask = 0x1FFF;
    // Fault: closed lines and autolines lose their end point.
    bool dropsLastPixel = false;
    // Faults of single units, each from its board time on.
    std::vector<EngineFault> faults;
    // The graphics clock in kHz now (0: stopped); unset: always the
    // reference clock.
    std::function<uint32_t()> graphicsKHz;
    // Behaviours of some chips that programs work around.
    struct Quirks {
      bool maccessCommit = false;      // MACCESS takes effect when register 0x93 is written with 1
      bool autolineLatch = false;      // an autoline goes on from the previous one until LEN = 0xCAFE
      bool rplBlitFills = false;       // a blit with access type RPL fills with FGCOLOR
      bool dumpLosesFirstWord = false; // the engine's image dump loses the first word of each line
      bool dwgctlStarts = false;       // a DWGCTL write at its plain index starts the engine
    } quirks;
    // An operation changed the picture; `what` names it ("line-closed",
    // "rect", "blit-rstr", ...).
    std::function<void(const std::string& what)> drew;
    // More of the operation's pixels landed (optional).
    std::function<void()> landed;
    // The memory holds writes ahead of their landing, or no longer: the bus
    // cannot, or can again, reach it in place (optional).
    std::function<void()> heldChanged;
  };

  static constexpr size_t kFifoEntries = 64;
  // Busy time at the reference graphics clock: a fixed start-up, per pixel
  // written, per pixel read, per data word. At another clock it scales by
  // kReferenceKHz / clock.
  static constexpr uint64_t kSetupNs = 120, kPixelNs = 8, kReadNs = 8, kWordNs = 30;
  static constexpr uint32_t kReferenceKHz = 90000;
  // The least engine work between two landings of an operation's pixels.
  static constexpr uint64_t kLandingStepNs = 2000;

  // Every link of `wiring` must be made (std::invalid_argument otherwise);
  // the memory outlives the engine.
  explicit DrawingEngine(Wiring wiring);
  ~DrawingEngine();
  DrawingEngine(const DrawingEngine&) = delete;
  DrawingEngine& operator=(const DrawingEngine&) = delete;

  // A drawing register as the engine holds it (after the FIFO).
  uint32_t reg(uint32_t index) const { return regs_[index & 0xFF]; }
  // Register index 0x00..0xFF; 0x40..0x7F write index - 0x40 and start.
  void writeRegister(uint32_t index, uint32_t value);
  // One data word of an image load (DMA window in blit-write mode).
  void writeData(uint32_t word);
  // The next word of an image dump (DMA window); 0 when none is ready.
  uint32_t readData();
  // FIFO status: bits 0-6 free entries, bit 9 a dump word is ready. The host
  // polls it before every word of a dump: in line, an empty FIFO not counted.
  uint32_t fifoStatus() const {
    const auto free = static_cast<uint32_t>(fifo_.empty() ? kFifoEntries : kFifoEntries - fifo_.size());
    return dumpWordReady() ? free | 1u << 9 : free;
  }
  // From a start write until the operation is done and the FIFO is empty.
  bool busy() const { return state_ != kIdle || !fifo_.empty(); }
  // The graphics clock changed (or stopped, or started again).
  void clockChanged();

 private:
  enum State { kIdle, kRunning, kLoading, kDumping };
  struct Entry {
    bool data;
    uint8_t index;
    uint32_t value;
  };
  // The drawing surface and the pixel pipeline of one operation.
  struct Surface {
    uint32_t bytes = 1;  // per pixel
    uint32_t pitch = 0;
    int64_t origin = 0;  // YDSTORG, pixels
    uint32_t dstBase = 0, srcBase = 0;
    uint32_t planeMask = ~0u;
    bool rstr = false;
    uint32_t bop = 0xC;
    bool transparent = false;
    uint32_t transparentColour = 0;
    int64_t clipLeft = 0, clipRight = 0, clipTop = 0, clipBottom = 0;
    uint32_t pixelMask = 0xFF;
  };

  // Out of line: the words of a load pass by it without saving registers.
  [[gnu::noinline]] void enqueue(Entry e);
  bool accepts(const Entry& e) const;
  void take(const Entry& e);
  void drain();
  void applyRegister(uint32_t index, uint32_t value);
  void start();
  void finishAfter(uint64_t busyNs);
  void done();
  // Engine work so far in this operation (ns at the reference clock).
  uint64_t workSoFar() const;
  // Has the operation's work so far gone past the clock's horizon? Its
  // later rows would land after it, so they need not be worked out.
  bool pastHorizon() const;
  uint64_t workDoneAt(uint64_t ns) const;
  uint32_t clockKHz() const;
  // Lands the writes whose work is done, finishes the operation when all
  // is, and schedules the next step.
  void progress();
  void schedule();
  // Journal of the operation's writes: applied at once so that the
  // operation reads what it wrote, then taken back and landed over time.
  void journal(uint32_t address, const uint8_t* bytes, uint32_t n, uint32_t patternBytes, bool apply);
  void journalAt(uint32_t address, const uint8_t* bytes, uint32_t n, uint64_t work, uint32_t patternBytes = 0,
                 bool apply = true);
  void journalBackwards(uint32_t left, uint32_t n, uint32_t bytes, uint64_t firstWork, uint64_t step);
  struct Pending;
  bool extendsLast(uint32_t address) const;
  size_t logBytes(const uint8_t* bytes, size_t n);
  // logBytes() for a long write or a journal that grows.
  [[gnu::noinline]] size_t logRun(const uint8_t* bytes, size_t n);
  static bool follows(const Pending& a, const Pending& b, uint32_t sofar);
  // The most bytes of neighbouring entries written back in one piece.
  static constexpr uint32_t kPieceBytes = 65536;
  void takeBack(size_t from);
  // After an operation worked out its writes from entry `from` on: they stay
  // in the memory ahead of their landing when the memory lets them and the
  // operation reads nothing of it later, else they are taken back.
  void holdOrTakeBack(size_t from);
  // The memory is looked at: it holds the writes landed so far, no more.
  void release() override;
  // Every write has landed: the fills go in too, the memory is exact again.
  void finishHold();
  // Writes entries [from, to) into the memory, in order.
  void writeEntries(size_t from, size_t to);
  void land(size_t upTo);
  // The faults of the unit that runs `opcode`, as they stand at its start.
  void opFaults(uint32_t opcode);
  Surface surface() const;
  int64_t firstLine() const;
  uint32_t loadPixel(uint32_t byteAddress) const;
  void plot(int64_t x, int64_t line, uint32_t value);
  // `n` pixels from (x0, line) on, as plot() of each in turn would draw them.
  void plotRow(int64_t x0, int64_t line, const uint32_t* values, uint32_t n);
  // Whether a row of `n` pixels from (x0, line) can be written whole: the
  // clip takes all of it, its bytes are one run of addresses, and what it
  // holds is one run of memory when a raster operation or a plane mask needs
  // it.
  bool wholeRow(int64_t x0, int64_t line, uint32_t n) const;
  void fillSpan(int64_t x0, int64_t x1, int64_t line, uint32_t value);
  std::pair<int64_t, int64_t> clipSpan(int64_t x0, int64_t x1, int64_t line);
  void writePixelBytes(uint32_t byteAddress, uint32_t value);
  uint32_t colourToPixel(uint32_t rgb) const;

  void drawLine(int64_t x, int64_t line, bool xMajor, int xStep, int yStep, int64_t err, int64_t ar0, int64_t ar2,
                uint32_t pixels);
  uint32_t pixelsOf(uint32_t len, bool closed) const;
  void line();
  void autoline();
  void trapezoid();
  void blit();
  bool blitRow(int64_t src, int64_t left, int64_t line, uint32_t n);
  bool blitRowBackwards(int64_t src, int64_t right, int64_t line, uint32_t n);
  void beginLoad();
  void loadWord(uint32_t word);
  // The rest of a word that completes a line or the load.
  [[gnu::noinline]] void loadWordTaken();
  [[gnu::noinline]] void growWords(uint32_t word);
  bool loadLines();
  void beginDump();
  bool nextDumpLine();
  // The host took the last word of the dump's line: the next line, or the end.
  [[gnu::noinline]] void dumpLineTaken();
  // A word of the dump is ready once the engine has had the time to read it.
  // The clock as the engine last heard of it: every change reaches it
  // (clockChanged), and working the clock out afresh for every poll of the
  // FIFO status costs more than the rest of the poll.
  bool dumpWordReady() const {
    return state_ == kDumping && dump_.next < dump_.words.size() && clockKHz_ &&
           w_.clock->ns() >= dump_.readyAt + dump_.taken * kWordNs;
  }
  uint32_t formatBits(uint32_t format, bool load) const;
  uint32_t loadedPixel(uint32_t raw, bool& skip);
  // A whole row of a load, nothing transparent: `n` pixels from raw(i), as
  // loadedPixel() gives them, the format looked at once.
  template <typename Raw>
  void loadedRow(Raw raw, uint32_t* out, uint32_t n) const;

  Wiring w_;
  std::array<uint32_t, 256> regs_{};
  std::deque<Entry> fifo_;
  State state_ = kIdle;
  EventId event_ = 0;
  uint64_t eventAt_ = 0;
  uint64_t opStart_ = 0;
  // MACCESS as the engine uses it (committed).
  uint32_t maccess_ = 0;
  // Autoline continuation: set by an autoline, with its end point.
  bool autolineLatched_ = false;
  uint32_t autolineEnd_ = 0;
  // The operation in progress.
  Surface s_;
  std::string name_;
  uint64_t touched_ = 0, read_ = 0, written_ = 0, words_ = 0;
  // Work done is anchorWork_ + (ns - anchorNs_) x clock / reference.
  uint64_t anchorNs_ = 0, anchorWork_ = 0;
  uint32_t clockKHz_ = 0;
  uint64_t totalWork_ = 0;
  bool workKnown_ = false;
  struct Pending {
    uint32_t address, bytes;
    uint64_t work;
    size_t data;           // in newBytes_ (and oldBytes_ when applied)
    uint32_t patternBytes; // 0: `bytes` literal bytes; else a pattern of that many bytes repeated
    bool applied;
  };
  std::vector<Pending> pending_;
  // The journal's bytes: what each write puts in and, for applied writes,
  // what the cells held before, side by side; logged_ of them in use.
  std::vector<uint8_t> newBytes_, oldBytes_;
  size_t logged_ = 0;
  // A row being put together for plotRow.
  std::vector<uint32_t> rowValues_;
  std::vector<uint8_t> rowBytes_;
  size_t landed_ = 0;
  bool named_ = false, loading_ = false;
  // The memory holds all the applied writes of the operation, landed or
  // not (the fills only once all have landed); the operation has fills.
  bool held_ = false, fills_ = false;
  // The unit faults of the operation: pixel bits forced (and, or), raster output bits forced,
  // end points.
  uint32_t stuckAnd_ = ~0u, stuckOr_ = 0, ropAnd_ = ~0u, ropOr_ = 0;
  int endPoint_ = 0;  // -1 dropped, +1 drawn
  // Image load: destination, format, the words received from the line being
  // put together on, and the bit of them where that line starts.
  struct Load {
    int64_t left = 0, right = 0, line = 0;
    uint32_t lines = 0, doneLines = 0, format = 0, bits = 0;
    uint64_t wordsLeft = 0, at = 0;
    uint64_t needWords = 0;  // words the next line needs whole (~0: no line is left)
    bool linear = false;
    std::vector<uint32_t> words;
  } load_;
  // Image dump: the words of the line the host is reading, where the next
  // line comes from, and when the first word was ready.
  struct Dump {
    std::vector<uint32_t> words;
    std::vector<uint8_t> bytes;  // the line being read, before it is cut into words
    size_t next = 0;             // the next word of `words`
    uint64_t taken = 0;          // words read so far (each takes kWordNs)
    uint64_t readyAt = 0;
    uint32_t linesLeft = 0, bits = 0;
    int64_t width = 0, src = 0, step = 0;
  } dump_;
};

}  // namespace bench
