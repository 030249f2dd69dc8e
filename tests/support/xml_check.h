// Test helpers: well-formedness of storage output and a normalised form of a
// storage tree for comparisons.
#pragma once

#include <string>
#include <string_view>

namespace velmora::testing {

// Empty when `storage`, wrapped in a root that binds ac and ri, is
// well-formed XML; the parser's message otherwise.
std::string xml_problem(std::string_view storage);

// One line per node, the normal form two bodies that show the same page
// share: elements with their namespace URI, local name and sorted
// attributes, macro parameters in name order, text with white space as a
// browser shows it, comments and processing instructions as written. Only
// the editors' bookkeeping is left out (macro and local IDs, schema
// versions, the version an attachment or page was saved at, the class and
// layout every table gets); element names, link forms and bodies and every
// other attribute count. Empty when the body does not parse.
std::string normalized_tree(std::string_view storage);

// The bytes of a fixture file; empty when it cannot be read.
std::string read_fixture(const std::string& path);

}  // namespace velmora::testing
