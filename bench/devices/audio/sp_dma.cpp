#include "bench/devices/audio/sp_dma.h"

namespace bench {

namespace {
constexpr FaultKey<SpDmaFaults> kFaultKeys[] = {
    flagKey<&SpDmaFaults::dmaNeverCompletes>("dma_never_completes", "no DMA transfer of the card completes"),
    integerKey<&SpDmaFaults::dmaFailsAtMs>("dma_fails_at_ms", -1, kLatestFaultMs,
                                           "from this board time on (ms since power-on) no new DMA transfer of the "
                                           "card completes: captures after that time never reach memory; -1: never"),
    integerKey<&SpDmaFaults::dmaAddressBit>(
        "dma_address_bit", -1, 31,
        "that bit (0 to 31) of every bus address the card's DMA writes reads 1: captures land elsewhere (on the bench "
        "nowhere; on a PC with an IOMMU nowhere either, as the IOMMU refuses them); -1: none"),
};
}  // namespace

std::span<const FaultKey<SpDmaFaults>> SpDmaFaults::faultKeys() { return kFaultKeys; }

SpDma::SpDma(Clock& clock, MemBus& bus, const SpMemory& memory, const SpDmaFaults& faults,
             std::function<bool()> busMaster)
    : clock_(clock), bus_(bus), memory_(memory), faults_(faults), busMaster_(std::move(busMaster)) {}

void SpDma::start(uint32_t words) {
  if (words == 0 || queue_.size() >= kQueueDepth) return;
  queue_.push_back({source_, host_, words});
  if (queue_.size() == 1) scheduleFront();
}

void SpDma::reset() {
  clock_.cancel(event_);
  event_ = 0;
  queue_.clear();
}

// A transfer that never completes keeps its engine busy and its data never
// reaches the host: always, or from the board time the engine fails at.
void SpDma::scheduleFront() {
  const bool failed =
      faults_.dmaFailsAtMs >= 0 && clock_.ns() >= static_cast<uint64_t>(faults_.dmaFailsAtMs) * 1'000'000;
  if (faults_.dmaNeverCompletes || failed) return;
  event_ = clock_.scheduleIn(kLatencyNs + kWordNs * queue_.front().words, [this] { finishFront(); });
}

// The words land in host memory when the burst ends. Without bus-master
// rights the card never gets the bus: the data is lost. A stuck address
// bit sends every word elsewhere.
void SpDma::finishFront() {
  event_ = 0;
  const Transfer t = queue_.front();
  queue_.pop_front();
  const uint32_t stuck = faults_.dmaAddressBit >= 0 ? 1u << faults_.dmaAddressBit : 0;
  for (uint32_t i = 0; busMaster_() && i < t.words; ++i)
    bus_.masterWrite((t.host + 4 * i) | stuck, 4, memory_.dataWord(t.source + i), clock_.ns());
  if (!queue_.empty()) scheduleFront();
}

}  // namespace bench
