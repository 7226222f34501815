/*
 * Builds the whole SVG picture as one growing string. spectrumSvg works out the bin width, starts
 * the document in Plot's svg member and appends the headings, target windows, analysis bands,
 * grid, trace, marker and legend; thdnPanel then adds the bar on its own scale. SVG paints in
 * document order, so the order of the calls decides what covers what: the filled bands come first,
 * and the grid and trace go over them. Positions in the main plot go through Plot's x and y, which
 * clamp to the plot area, so outlying values land on its edge.
 */
#include "sndcheck/procedures/spectrum_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Plot area in pixels and the dB range shown; the THD+N panel to its right,
// on its own scale.
constexpr double kLeft = 70, kTop = 60, kWidth = 800, kHeight = 400;
constexpr double kTopDb = 10, kBottomDb = -160;
// The panel starts at x = 70 + 800 + 70 = 940. The gap before it holds its scale labels, which end
// at 934.
constexpr double kPanelLeft = kLeft + kWidth + 70, kPanelWidth = 50;
constexpr double kPanelTopDb = 0, kPanelBottomDb = -120;
const char* const kPassColour = "#208020";
const char* const kFailColour = "#c00000";
// Bins on each side of the fundamental and of each harmonic in their bands.
constexpr int kBandHalfWidth = 6;

// The result is cut at 511 characters, which would leave a tag unclosed. Text of open length, such
// as a title or the trace's points, is therefore joined on outside this call.
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// Maps hertz and decibels to pixels and collects the markup. svg is public because spectrumSvg and
// thdnPanel append shapes of their own; it must hold the opening svg tag before anything is drawn.
// nyquist is a divisor in x, so it must not be 0.
class Plot {
 public:
  Plot(double nyquist) : nyquist_(nyquist) {}
  double x(double hz) const { return kLeft + kWidth * std::clamp(hz / nyquist_, 0.0, 1.0); }
  // Pixels grow downwards, so the highest level has the smallest y: 10 dB gives 60, -75 dB gives
  // 60 + 400 * 85 / 170 = 260, and -160 dB gives 460.
  double y(double db) const { return kTop + kHeight * (kTopDb - std::clamp(db, kBottomDb, kTopDb)) / (kTopDb - kBottomDb); }
  void band(double fromHz, double toHz, const char* colour) {
    // A narrow window stays visible through the minimum of one pixel: at a Nyquist frequency of
    // 24000 Hz, a 10 Hz window would be only 0.33 pixels wide.
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n", x(fromHz), kTop,
                  std::max(1.0, x(toHz) - x(fromHz)), kHeight, colour);
  }
  void levelBand(double fromDb, double toDb, const char* colour) {
    // The rectangle starts at toDb, the upper level, because SVG measures height downwards from
    // the top edge.
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n", kLeft, y(toDb), kWidth,
                  std::max(1.0, y(fromDb) - y(toDb)), colour);
  }
  // A horizontal line with its label at the right or the left end.
  void level(double db, const char* colour, const std::string& label, bool dashed, bool labelRight) {
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"%s/>\n", kLeft, y(db),
                  kLeft + kWidth, y(db), colour, dashed ? " stroke-dasharray=\"6,4\"" : "");
    if (labelRight) text(kLeft + kWidth - 4, y(db) - 4, label, colour, "end");
    else text(kLeft + 4, y(db) - 4, label, colour);
  }
  // Text over the trace is drawn with a white halo, so that it stays legible.
  void text(double px, double py, const std::string& t, const char* colour = "black", const char* anchor = "start",
            const char* extra = "") {
    // extra lands straight after the last attribute, so it must begin with a space. t is joined on
    // after format and is not subject to its length limit.
    svg += format("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\" text-anchor=\"%s\" stroke=\"white\" stroke-width=\"3\" "
                  "paint-order=\"stroke\"%s>",
                  px, py, colour, anchor, extra) +
           t + "</text>\n";
  }
  void axes() {
    for (double db = kTopDb - 10; db >= kBottomDb; db -= 20) {
      svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft, y(db),
                    kLeft + kWidth, y(db));
      text(kLeft - 6, y(db) + 4, format("%.0f", db), "black", "end");
    }
    for (double hz = 0; hz <= nyquist_; hz += 2000) {
      svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x(hz), kTop, x(hz),
                    kTop + kHeight);
      text(x(hz), kTop + kHeight + 16, format("%.0f", hz / 1000), "black", "middle");
    }
    text(kLeft + kWidth / 2, kTop + kHeight + 34, "frequency (kHz)", "black", "middle");
    // The label is turned about its own anchor point, (16, 260), so it stays centred on the plot's
    // height.
    svg += format("<text x=\"16\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 16 %.1f)\">"
                  "dB of full scale</text>\n",
                  kTop + kHeight / 2, kTop + kHeight / 2);
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n",
                  kLeft, kTop, kWidth, kHeight);
  }
  std::string svg;

 private:
  double nyquist_;
};

}  // namespace

namespace {

const char* verdictColour(bool passed) { return passed ? kPassColour : kFailColour; }
const char* verdictWord(bool passed) { return passed ? "PASS" : "FAIL"; }

// THD+N as the figure it is: a bar from the panel's floor up to the value
// found (taller is worse), and the target across it.
void thdnPanel(Plot& p, const ChannelBlock& c, bool passed) {
  // The same mapping as Plot::y but over 0 to -120 dB, so heights in the panel and in the plot
  // cannot be compared: -60 dB is at 260 here, while in the plot 260 means -75 dB.
  const auto y = [](double db) {
    return kTop + kHeight * (kPanelTopDb - std::clamp(db, kPanelBottomDb, kPanelTopDb)) / (kPanelTopDb - kPanelBottomDb);
  };
  p.text(kPanelLeft + kPanelWidth / 2, kTop - 8, "THD+N (dB)", "black", "middle");
  for (double db = kPanelTopDb; db >= kPanelBottomDb; db -= 20) {
    p.svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kPanelLeft, y(db),
                    kPanelLeft + kPanelWidth, y(db));
    p.text(kPanelLeft - 6, y(db) + 4, format("%.0f", db), "black", "end");
  }
  // A value that is not finite is drawn at the floor, as a bar of no height, since clamp would let
  // a NaN through into the coordinates. The figure printed below the bar is still the raw one.
  const double found = std::isfinite(c.foundThdn) ? c.foundThdn : kPanelBottomDb;
  // The bar hangs from the value down to the panel's floor at 460: -90 dB starts at 360 and is 100
  // pixels high.
  p.svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n", kPanelLeft + 10,
                  y(found), kPanelWidth - 20, kTop + kHeight - y(found), verdictColour(passed));
  // Drawn after the bar and 2 pixels wider than the panel on each side, so the target shows even
  // when the bar rises past it.
  p.svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e08000\" stroke-width=\"3\"/>\n",
                  kPanelLeft - 2, y(c.thdnTarget), kPanelLeft + kPanelWidth + 2, y(c.thdnTarget));
  p.svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n",
                  kPanelLeft, kTop, kPanelWidth, kHeight);
  p.text(kPanelLeft + kPanelWidth / 2, kTop + kHeight + 16, format("%.1f", c.foundThdn), verdictColour(passed),
         "middle", " font-weight=\"bold\"");
  p.text(kPanelLeft + kPanelWidth / 2, kTop + kHeight + 32, format("target %.1f", c.thdnTarget), "#e08000", "middle");
}

}  // namespace

std::string spectrumSvg(const std::string& title, const std::vector<float>& db, float sampleRate,
                        const ChannelBlock& c, const ChannelVerdicts& v) {
  // db holds half the transform's bins, so the bin width is the sample rate over twice its size:
  // 4096 bins at 48000 Hz give 48000 / 8192 = 5.86 Hz. db must not be empty, as half is a divisor
  // here and goes into a logarithm below.
  const double half = static_cast<double>(db.size()), binHz = sampleRate / (2 * half);
  const bool passed = v.frequency && v.level && v.thdn;
  Plot p(sampleRate / 2.0);
  p.svg = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" "
                 "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 kPanelLeft + kPanelWidth + 20, kTop + kHeight + 70);
  // The verdict, and each figure beside its target with its own verdict.
  p.text(kLeft, 18, title + ": " + verdictWord(passed), verdictColour(passed), "start",
         " font-size=\"16\" font-weight=\"bold\"");
  p.text(kLeft + 260, 18, format("THD %.2f dB, noise %.2f dB (errorCode %.8Xh)", c.foundThd, c.foundNoise, c.errorCode));
  p.text(kLeft, 38, format("frequency %.1f Hz (target %.1f +/- %.1f): %s", c.foundFreq, c.targetFreq, c.freqMargin,
                           verdictWord(v.frequency)), verdictColour(v.frequency));
  p.text(kLeft + 330, 38, format("level %.2f dB (target %.1f +/- %.1f): %s", c.foundLevel, c.levelTarget,
                                 c.levelMargin, verdictWord(v.level)), verdictColour(v.level));
  p.text(kLeft + 620, 38, format("THD+N %.2f dB (at most %.1f): %s", c.foundThdn, c.thdnTarget, verdictWord(v.thdn)),
         verdictColour(v.thdn));
  // Targets: the frequency window and the level window.
  p.band(c.targetFreq - c.freqMargin, c.targetFreq + c.freqMargin, "#c8f0c8");
  p.levelBand(c.levelTarget - c.levelMargin, c.levelTarget + c.levelMargin, "#c8f0c8");
  // The bands the analysis sums: the fundamental's and harmonics 2 to 5.
  const long peak = std::lround(c.foundFreq / binHz);
  // The band is counted in whole bins from the nearest one: with 5.86 Hz bins, 1000 Hz is bin 171,
  // and the band runs from bin 165 to 177, about 967 to 1037 Hz.
  p.band((peak - kBandHalfWidth) * binHz, (peak + kBandHalfWidth) * binHz, "#cfe0ff");
  for (int k = 2; k <= 5; ++k) {
    // Harmonics are multiples of the rounded bin, not of foundFreq: bin 171 puts H2 at bin 342.
    // One beyond the Nyquist frequency is clamped to the right edge, where its band shrinks to one
    // pixel.
    p.band((k * peak - kBandHalfWidth) * binHz, (k * peak + kBandHalfWidth) * binHz, "#eeeeee");
    p.text(p.x(k * peak * binHz), kTop + 14, format("H%d", k), "#777", "middle");
  }
  p.axes();
  // The noise the analysis found, spread over the bins: the floor of one
  // bin, named in the legend below the plot rather than over the trace.
  const double floorDb = c.foundNoise - 10 * std::log10(half);
  // Sharing power equally among the bins means subtracting 10 * log10(bins): a total noise of -90
  // dB over 4096 bins is drawn at -90 - 36.1 = -126.1 dB.
  p.svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#555\" stroke-dasharray=\"6,4\"/>\n",
                  kLeft, p.y(floorDb), kLeft + kWidth, p.y(floorDb));

  std::string points;
  for (size_t i = 0; i < db.size(); ++i) points += format("%.1f,%.1f ", p.x(i * binHz), p.y(db[i]));
  p.svg += "<polyline fill=\"none\" stroke=\"#1040c0\" stroke-width=\"1\" points=\"" + points + "\"/>\n";

  // The range check guards the index: a found frequency outside the spectrum puts the marker at
  // the bottom of the plot. The marker's height is that of the nearest bin, while its label gives
  // foundLevel, so the two can differ.
  const double peakDb = peak >= 0 && static_cast<size_t>(peak) < db.size() ? db[peak] : kBottomDb;
  p.svg += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"none\" stroke=\"#d00000\"/>\n", p.x(c.foundFreq),
                  p.y(peakDb));
  p.text(p.x(c.foundFreq) + 8, p.y(peakDb) - 6, format("%.1f Hz, %.2f dB", c.foundFreq, c.foundLevel), "#d00000");
  // The legend.
  const double legend = kTop + kHeight + 56;
  p.svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#555\" stroke-dasharray=\"6,4\"/>\n",
                  kLeft, legend - 4, kLeft + 30, legend - 4);
  p.text(kLeft + 36, legend, format("noise floor %.1f dB a bin", floorDb), "#555");
  // The legend repeats the colours and dash pattern used above as literals, so a change to one
  // must be made in both places.
  p.svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"20\" height=\"10\" fill=\"#c8f0c8\"/>\n", kLeft + 250, legend - 9);
  p.text(kLeft + 276, legend, "frequency and level windows");
  p.svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"20\" height=\"10\" fill=\"#cfe0ff\"/>\n", kLeft + 480, legend - 9);
  p.text(kLeft + 506, legend, "fundamental's band (harmonics' in grey)");
  thdnPanel(p, c, v.thdn);
  // The closing tag is added only to the returned text, so all drawing must be done before this
  // point.
  return p.svg + "</svg>\n";
}
