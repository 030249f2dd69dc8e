// The round-trip invariants as one check, shared by the tests and the fuzz
// targets: a body pulls to Markdown that pushes without error, the push is
// well-formed storage, it is the same tree as the body (lossless), and it
// pulls to the same Markdown again (stable).
//
// Push here is what apply sends for a page that nobody edited: the push
// conversion, then the sync engine's own write-back of the links the
// conversion leaves as placeholders or paths (pages, users, status
// lozenges, the page's attachments), for a page directory of one page.
// Those links are compared exactly as the sync engine writes them, body,
// space key and all: a link that changes form here changes form on every
// apply. Links between pulled pages, which pull makes relative, come back
// through the same write-back and have tests of their own in tests/sync.
#pragma once

#include "records/error.h"

#include <string>
#include <string_view>

namespace velmora::testing {

struct RoundTripChecks {
  bool lossless = true;
  bool stable = true;
  // A body that is not well-formed and that no Markdown pull writes carries
  // may be one apply refuses to write an edit of: the check pull and apply
  // share must then see what the push changes.
  bool refusal_allowed = false;
};

// For the fuzz targets: a body that breaks the invariants has what broke
// printed and aborts the run. A body that is not well-formed and that the
// Markdown pull wrote does not carry is no finding where apply's check sees
// it too (an edit of it is refused, nothing is written wrong). With
// VELMORA_FUZZ_INVARIANTS=safe in the environment only that pull never
// fails and push stays well-formed are checked (to look past known gaps);
// with VELMORA_FUZZ_INVARIANTS=strict such a refused body is a finding too
// (to find what the kept-whole writer cannot write yet).
void fuzz_round_trip(std::string_view storage);

// The storage apply sends for `markdown`, the body of a page of space
// "DOC" titled "Page" (content ID 1) that has no other page beside it.
Result<std::string> push_as_apply(std::string_view markdown);

// Well-formed as storage: XML in a root that binds ac and ri, where HTML's
// named references are allowed, because the server stores `&nbsp;`.
bool well_formed_storage(std::string_view storage);

// Empty when the storage body keeps the invariants; otherwise what broke,
// with the texts of each step. A body that is not well-formed takes the
// HTML fallback on pull: its Markdown must push to well-formed storage that
// a browser reads as it reads the body (the legacy measure), and the pull
// of that storage is the one every later pull reads again.
std::string storage_round_trip_problem(std::string_view storage, RoundTripChecks checks = {});

// Empty when the Markdown pushes to well-formed storage that keeps the
// invariants as a storage body; otherwise what broke. A Markdown body that
// push refuses is a problem too.
std::string markdown_round_trip_problem(std::string_view markdown, RoundTripChecks checks = {});

}  // namespace velmora::testing
