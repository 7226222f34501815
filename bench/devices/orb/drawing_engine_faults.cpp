/*
 * Describes the drawing engine's fault settings as a table of keys, each with its help text and a
 * way to store what it reads in a DrawingEngineFaults. One key is a plain flag; the other reads a
 * list of tables through readEngineFaults, which appends one EngineFault per table. Callers reach
 * the table through faultKeys().
 */
#include "bench/devices/orb/drawing_engine_faults.h"

namespace bench {

namespace {
// The help text of engine_faults spells these names out again, so a change here must be made there
// too.
const std::vector<std::string> kEngineUnits = {"lines", "autolines", "trapezoids", "raster",
                                               "blits", "image-load", "image-dump"};
const std::vector<std::string> kEngineFaultKinds = {"stuck-bit", "end-point-dropped", "end-point-drawn"};

void readEngineFaults(FaultSource& s, DrawingEngineFaults& f) {
  s.eachTable("engine_faults", "{ unit, kind, ... }", [&](FaultSource& e, size_t) {
    EngineFault fault;
    fault.unit = e.text("unit", "", kEngineUnits);
    fault.kind = e.text("kind", "", kEngineFaultKinds);
    // The empty default passed to text() stands for an absent key, so neither unit nor kind can be
    // left out.
    if (fault.unit.empty()) e.refuse(e.keyPath("unit"), "missing");
    if (fault.kind.empty()) e.refuse(e.keyPath("kind"), "missing");
    // Only a stuck bit has a position and a level; for the end-point kinds both keys stay unread
    // and the fields keep their 0.
    if (fault.kind == "stuck-bit") {
      fault.bit = static_cast<int>(e.integer("bit", fault.bit, 0, 31));
      fault.value = static_cast<int>(e.integer("value", fault.value, 0, 1));
    }
    // Without after_ms the fault holds from board time 0, as in the second entry of the example
    // below.
    fault.afterMs = static_cast<uint64_t>(e.integer("after_ms", fault.afterMs, 0, kLatestFaultMs));
    e.finish();
    f.engineFaults.push_back(fault);
  });
}

constexpr FaultKey<DrawingEngineFaults> kFaultKeys[] = {
    flagKey<&DrawingEngineFaults::engineDropsLastPixel>(
        "engine_drops_last_pixel",
        "the drawing engine's lines and autolines lose their end point (the same as \"end-point-dropped\" "
        "on \"lines\" and \"autolines\")"),
    {.name = "engine_faults",
     .help = "a fault of one engine unit from board time after_ms on. unit is \"lines\", \"autolines\", "
             "\"trapezoids\" (and rectangles), \"raster\" (the raster-operation output), \"blits\", \"image-load\" "
             "or \"image-dump\"; kind is \"stuck-bit\" (bit bit, 0 to 31, of every pixel or dump word the unit "
             "writes reads value, 0 or 1), \"end-point-dropped\" (closed lines lose their end point, trapezoid "
             "lines their last pixel) or \"end-point-drawn\" (open lines draw their end point, trapezoid lines "
             "their right edge)",
     .shape = "[{ unit, kind, bit, value, after_ms = 0 }]",
     .example = "[{ unit = \"raster\", kind = \"stuck-bit\", bit = 3, value = 1, after_ms = 10 }, "
                "{ unit = \"lines\", kind = \"end-point-drawn\" }]",
     .read = readEngineFaults},
};
}  // namespace

// The span points into a constant array of static storage, so it stays valid after the call.
std::span<const FaultKey<DrawingEngineFaults>> DrawingEngineFaults::faultKeys() { return kFaultKeys; }

}  // namespace bench
