/*
 * Keeps the VGA registers as plain byte arrays behind an index/data port decoder and calls the
 * board for palette access and retrace state. An access goes to the register its index port last
 * chose, masked to the array's size, and a handled write ends in vgaChanged(). Bit 0 of misc_
 * decides whether the CRTC and status ports answer at 0x3Dx or 0x3Bx, so writing 0x3C2 moves them
 * from the next access on.
 */
#include "bench/devices/orb/vga_core.h"

namespace bench {

// Loads the registers without vgaChanged(), since the board behind the reference may still be
// under construction.
VgaCore::VgaCore(Board& board) : board_(board) { loadTextMode(); }

void VgaCore::setTextMode() {
  loadTextMode();
  board_.vgaChanged();
}

void VgaCore::powerOn() {
  loadTextMode();
  feature_ = 0;
  seqIndex_ = crtcIndex_ = extIndex_ = gdcIndex_ = atcIndex_ = 0;
  atcData_ = false;
}

void VgaCore::loadTextMode() {
  static const uint8_t kSeq[] = {0x03, 0x00, 0x03, 0x00, 0x02};
  static const uint8_t kCrtc[] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                                  0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
  static const uint8_t kGdc[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
  static const uint8_t kAtc[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
  misc_ = 0x67;
  // The tables are shorter than most arrays; clearing first leaves the registers past their ends,
  // such as CRTC 0x19 to 0x3F, at 0 rather than at old values.
  seq_.fill(0);
  crtc_.fill(0);
  gdc_.fill(0);
  atc_.fill(0);
  for (size_t i = 0; i < sizeof kSeq; ++i) seq_[i] = kSeq[i];
  for (size_t i = 0; i < sizeof kCrtc; ++i) crtc_[i] = kCrtc[i];
  for (size_t i = 0; i < sizeof kGdc; ++i) gdc_[i] = kGdc[i];
  for (size_t i = 0; i < sizeof kAtc; ++i) atc_[i] = kAtc[i];
  ext_.fill(0);
}

// Bit 0 (display disabled) is not modelled and reads 0.
uint8_t VgaCore::status1() {
  atcData_ = false;  // reading input status 1 resets the attribute flip-flop
  return board_.inRetrace() ? 0x08 : 0x00;
}

uint8_t VgaCore::read(uint16_t port) {
  const bool col = colour();
  switch (port) {
    case 0x3C0: return atcIndex_;
    case 0x3C1: return atc_[atcIndex_ & 0x1F];
    case 0x3C2: return 0x10;  // input status 0: switch sense
    case 0x3C4: return seqIndex_;
    case 0x3C5: return seq_[seqIndex_ & 7];
    case 0x3C6: return board_.dacRead(2);
    case 0x3C7: return board_.dacRead(3);
    case 0x3C8: return board_.dacRead(0);
    case 0x3C9: return board_.dacRead(1);
    case 0x3CA: return feature_;
    case 0x3CC: return misc_;
    case 0x3CE: return gdcIndex_;
    case 0x3CF: return gdc_[gdcIndex_ & 0xF];
    case 0x3DE: return extIndex_;
    case 0x3DF: return ext_[extIndex_ & 0xF];
    default: break;
  }
  if (port == (col ? 0x3D4 : 0x3B4)) return crtcIndex_;
  if (port == (col ? 0x3D5 : 0x3B5)) return crtc_[crtcIndex_ & 0x3F];
  if (port == (col ? 0x3DA : 0x3BA)) return status1();
  return 0xFF;
}

void VgaCore::write(uint16_t port, uint8_t v) {
  const bool col = colour();
  switch (port) {
    case 0x3C0:
      // One port takes index and data in turn: from a clear flip-flop, 0x30 then 0x0C stores 0x0C
      // in register 0x10. Bit 5 stays in the index read back but selects nothing.
      if (!atcData_) atcIndex_ = v & 0x3F;
      else atc_[atcIndex_ & 0x1F] = v;
      atcData_ = !atcData_;
      break;
    case 0x3C2: misc_ = v; break;
    case 0x3C4: seqIndex_ = v; break;
    case 0x3C5: seq_[seqIndex_ & 7] = v; break;
    case 0x3C6: board_.dacWrite(2, v); break;
    case 0x3C7: board_.dacWrite(3, v); break;
    case 0x3C8: board_.dacWrite(0, v); break;
    case 0x3C9: board_.dacWrite(1, v); break;
    case 0x3CE: gdcIndex_ = v; break;
    case 0x3CF: gdc_[gdcIndex_ & 0xF] = v; break;
    case 0x3DE: extIndex_ = v; break;
    case 0x3DF: ext_[extIndex_ & 0xF] = v; break;
    default:
      if (port == (col ? 0x3D4 : 0x3B4)) {
        crtcIndex_ = v;
      } else if (port == (col ? 0x3D5 : 0x3B5)) {
        int i = crtcIndex_ & 0x3F;
        // Registers 0..7 are write-protected while bit 7 of register 0x11 is
        // set, except the line-compare bit 4 of register 7.
        if (i <= 7 && (crtc_[0x11] & 0x80)) {
          if (i == 7) crtc_[7] = static_cast<uint8_t>((crtc_[7] & ~0x10) | (v & 0x10));
        } else {
          crtc_[i] = v;
        }
      } else if (port == (col ? 0x3DA : 0x3BA)) {
        feature_ = v;
      } else {
        // Ports not decoded here, including the CRTC pair of the other colour setting, change
        // nothing, so the board is not notified.
        return;
      }
  }
  board_.vgaChanged();
}

}  // namespace bench
