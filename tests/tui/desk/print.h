// Readable gtest output for desk values.
#pragma once

#include "tui/desk/state.h"

#include <ostream>

namespace velmora::tui {

inline void PrintTo(const StatusMessage& m, std::ostream* os) {
  // Indexed by the numeric value of the tone, so the entries must follow the order of StatusTone,
  // and a new tone needs one here.
  static const char* const tones[] = {"Info", "Success", "Warning", "Error"};
  *os << tones[static_cast<int>(m.tone)] << " \"" << m.text << "\"";
}

inline void PrintTo(const DeskFocus& f, std::ostream* os) { *os << "focus " << f.kind << " \"" << f.input << "\""; }

}  // namespace velmora::tui
