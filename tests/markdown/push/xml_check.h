// Test helpers: well-formedness of storage output and a normalised form of a
// storage tree for comparisons.
#pragma once

#include <string>
#include <string_view>

namespace velmora::testing {

// Empty when `storage`, wrapped in a root that binds ac and ri, is
// well-formed XML; the parser's message otherwise.
std::string xml_problem(std::string_view storage);

// One line per node: elements with their namespace URI, local name and
// sorted attributes, text with its white space collapsed; blank text dropped.
// Empty optional text when the body does not parse.
std::string normalized_tree(std::string_view storage);

// The bytes of a fixture file; empty when it cannot be read.
std::string read_fixture(const std::string& path);

}  // namespace velmora::testing
