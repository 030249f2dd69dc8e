// Test helpers: well-formedness of storage output and fixture files. The
// normal form bodies are compared in is the program's own
// (markdown/storage_measure.h).
#pragma once

#include <string>
#include <string_view>

#include "markdown/measure/storage_measure.h"

namespace velmora::testing {

// Empty when `storage`, wrapped in a root that binds ac and ri, is
// well-formed XML; the parser's message otherwise.
std::string xml_problem(std::string_view storage);

// The bytes of a fixture file; empty when it cannot be read.
std::string read_fixture(const std::string& path);

}  // namespace velmora::testing
