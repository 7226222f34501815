#include "bench/devices/audio/game_port.h"
#include "bench/devices/audio/audio_config.h"

namespace bench {

namespace {
// One-shot times of the standard loopback connector at rates 0..3, in µs.
constexpr uint64_t kStandardUs[4] = {951, 515, 297, 137};
}  // namespace

GamePort::GamePort(Clock& clock, const AudioConfig& cfg) : clock_(clock), cfg_(cfg) {}

void GamePort::powerOn() {
  clock_.cancel(ends_);
  ends_ = 0;
  control_ = 0;
  running_ = false;
}

uint64_t GamePort::oneShotNs(int rate) const {
  return kStandardUs[rate & 3] * 1000 * static_cast<uint64_t>(cfg_.axisPercent) / 100;
}

uint8_t GamePort::state() const {
  // The loopback connector ties the buttons low; without a connector, or with
  // the buttons held, they read 1.
  uint8_t buttons = cfg_.joystickAdapter == "loopback" ? 0x00 : 0xF0;
  return static_cast<uint8_t>(buttons | (running_ ? 0x0F : 0x00));
}

void GamePort::fire() {
  running_ = true;
  clock_.cancel(ends_);
  // Without a connector the one-shots never end.
  if (cfg_.joystickAdapter != "none")
    ends_ = clock_.scheduleIn(oneShotNs(control_ & 3), [this] { running_ = false; });
}

uint32_t GamePort::ioRead(uint16_t, int width) { return state() & allOnes(width); }

void GamePort::ioWrite(uint16_t, int, uint32_t) { fire(); }

}  // namespace bench
