// The one way a benchmark prints a figure with a bound: the figure, then the
// bound, then MISSED when the figure misses it, so that a miss shows at a
// glance. A benchmark returns status(): 0 when every bound held, 1 when one
// was missed, 2 when a run gave no figure at all.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace velmora::bench {

class Bounds {
 public:
  // `figure` should be at most `bound`; `unit` follows both numbers, and
  // `decimals` is how many digits each prints after the point.
  bool at_most(const std::string& label, double figure, double bound, const std::string& unit = "",
               int decimals = 2) {
    return line(label, figure, bound, unit, decimals, figure <= bound, "<=");
  }

  // `figure` should be at least `bound`.
  bool at_least(const std::string& label, double figure, double bound, const std::string& unit = "",
                int decimals = 2) {
    return line(label, figure, bound, unit, decimals, figure >= bound, ">=");
  }

  // A figure that could not be measured: says why, and counts as a failure.
  __attribute__((format(printf, 2, 3))) void failed(const char* why, ...) {
    std::va_list args;
    va_start(args, why);
    std::printf("FAILED: ");
    std::vprintf(why, args);
    std::printf("\n");
    va_end(args);
    failed_ = true;
  }

  int status() const { return failed_ ? 2 : missed_ ? 1 : 0; }

 private:
  bool line(const std::string& label, double figure, double bound, const std::string& unit, int decimals,
            bool held, const char* relation) {
    const std::string suffix = unit.empty() ? "" : " " + unit;
    // A miss by less than the last digit shown gets the digits that show it.
    while (!held && decimals < 6 && same_when_printed(figure, bound, decimals)) ++decimals;
    std::printf("%-44s %10.*f%s  (bound %s %.*f%s)%s\n", (label + ":").c_str(), decimals, figure, suffix.c_str(),
                relation, decimals, bound, suffix.c_str(), held ? "" : "  MISSED");
    if (!held) missed_ = true;
    return held;
  }

  static bool same_when_printed(double a, double b, int decimals) {
    char x[64], y[64];
    std::snprintf(x, sizeof x, "%.*f", decimals, a);
    std::snprintf(y, sizeof y, "%.*f", decimals, b);
    return std::string(x) == y;
  }

  bool missed_ = false;
  bool failed_ = false;
};

}  // namespace velmora::bench
