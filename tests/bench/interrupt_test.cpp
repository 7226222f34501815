// A device's interrupt reaches the program's handler at the virtual time the
// device raises it, also while the program only waits; disabled interrupts,
// masks and a running handler hold it back.
#include <gtest/gtest.h>

#include <vector>

#include "bench/config/bench_config.h"
#include "platform/bench/bench_provider.h"
#include "tests/bench/install.h"

namespace {

constexpr uint32_t kBa0 = 0xFE040000;
constexpr uint64_t kByteNs = 320'000;  // one MIDI character
constexpr int kLine = 11, kVector = 0x73;

plat::Handle ba0 = 0;
std::vector<uint64_t> calls;  // the virtual time each handler call began
bool inside = false;
int nested = 0;
uint64_t waitInHandlerUs = 0;

uint64_t now() { return plat::benchMachine().clock.ns(); }

// Takes the byte (the card's line drops), acknowledges card and
// controllers, then waits if asked.
void handler() {
  nested += inside;
  inside = true;
  calls.push_back(now());
  plat::peekDword(ba0, 0x49C);
  plat::pokeDword(ba0, 0x008, 3);
  plat::outByte(0xA0, 0x20);
  plat::outByte(0x20, 0x20);
  if (waitInHandlerUs) {
    const uint64_t us = waitInHandlerUs;
    waitInHandlerUs = 0;
    plat::delayMicroseconds(us);
  }
  inside = false;
}

class Interrupts : public testing::Test {
 protected:
  void SetUp() override {
    installBench("[audio]\nirq = 11\n");
    ba0 = plat::allocHandle();
    plat::mapPhysical(ba0, kBa0, 0x1000);
    plat::pokeDword(ba0, 0x008, 1);     // the card's interrupt enabled
    plat::pokeDword(ba0, 0x490, 0x17);  // internal loopback with receive interrupt
    plat::installIrqHandler(handler, kVector);
    plat::setIrqEnabled(kLine, 1);
    calls.clear();
    nested = 0;
    inside = false;
  }
  // Sends one byte; returns the time it started.
  uint64_t send(uint8_t byte) {
    const uint64_t at = now();
    plat::pokeDword(ba0, 0x498, byte);
    return at;
  }
};

TEST_F(Interrupts, ServedAtTheirTimeDuringAPureDelay) {
  const uint64_t sent = send(0x5A);
  plat::delayMicroseconds(1000);
  EXPECT_EQ(calls, std::vector<uint64_t>{sent + kByteNs});
}

TEST_F(Interrupts, HeldWhileDisabledAndServedWhenEnabledAgain) {
  plat::disableInterrupts();
  send(0x5A);
  plat::delayMicroseconds(1000);
  EXPECT_TRUE(calls.empty());
  const uint64_t enabled = now();
  plat::enableInterrupts();
  EXPECT_EQ(calls, std::vector<uint64_t>{enabled});
}

TEST_F(Interrupts, HeldWhileMaskedAndServedWhenUnmasked) {
  plat::setIrqEnabled(kLine, 0);
  send(0x5A);
  plat::delayMicroseconds(1000);
  EXPECT_TRUE(calls.empty());
  plat::setIrqEnabled(kLine, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GT(calls[0], now() - 10'000);  // within the few port cycles of the unmasking
}

TEST_F(Interrupts, ARunningHandlerIsNotEnteredAgain) {
  // The second byte arrives while the first one's handler still waits.
  waitInHandlerUs = 500;
  const uint64_t sent = send(0x01);
  send(0x02);
  plat::delayMicroseconds(2000);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], sent + kByteNs);
  EXPECT_GE(calls[1], calls[0] + 500'000);  // after the first call returned
  EXPECT_EQ(nested, 0);
}

}  // namespace
