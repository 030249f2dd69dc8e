// The round-trip invariants as one check, shared by the tests and the fuzz
// targets: a body pulls to Markdown that pushes without error, the push is
// well-formed storage, it is the same tree as the body (lossless), and it
// pulls to the same Markdown again (stable).
#pragma once

#include <string>
#include <string_view>

namespace velmora::testing {

struct RoundTripChecks {
  bool lossless = true;
  bool stable = true;
};

// For the fuzz targets: a well-formed body that breaks the invariants has
// what broke printed and aborts the run; any other body (the HTML
// fallback's) must only convert both ways without a crash. With
// VELMORA_FUZZ_INVARIANTS=safe in the environment only that pull never
// fails and push stays well-formed are checked (to look past known gaps).
void fuzz_round_trip(std::string_view storage);

// Well-formed as storage: XML in a root that binds ac and ri, where HTML's
// named references are allowed, because the server stores `&nbsp;`.
bool well_formed_storage(std::string_view storage);

// Empty when the storage body keeps the invariants; otherwise what broke,
// with the texts of each step. A body that is not well-formed takes the
// HTML fallback on pull: its Markdown must still push, but what comes back
// is as ill-formed as the body, and pulls differently, so nothing more is
// asked of it.
std::string storage_round_trip_problem(std::string_view storage, RoundTripChecks checks = {});

// Empty when the Markdown pushes to well-formed storage that keeps the
// invariants as a storage body; otherwise what broke. A Markdown body that
// push refuses is a problem too.
std::string markdown_round_trip_problem(std::string_view markdown, RoundTripChecks checks = {});

}  // namespace velmora::testing
