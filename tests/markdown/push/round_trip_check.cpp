#include "round_trip_check.h"

#include "markdown/measure/html_as_xml.h"
#include "markdown/measure/storage_measure.h"
#include "markdown/pull/storage_to_markdown.h"
#include "markdown/storage_xml.h"
#include "markdown/push/to_storage.h"
#include "markdown/text_util.h"
#include "sync/legacy_pull.h"
#include "sync/push_links.h"
#include "sync/tree.h"
#include "xml_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::testing {

Result<std::string> push_as_apply(std::string_view markdown) {
  static const DocumentIndex index = [] {
    IndexedDocument page;
    page.dir = "/sync/Page--1";
    page.title = "Page";
    page.content_id = "1";
    page.space_key = "DOC";
    DocumentIndex i;
    i.by_dir.emplace(page.dir, page);
    return i;
  }();
  VM_TRY(storage, markdown_to_storage(markdown, false));
  return restore_placeholder_links(storage, "/sync/Page--1", index, "");
}

bool well_formed_storage(std::string_view storage) {
  return storage::parse_document("<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" +
                                 std::string(storage) + "</root>")
      .has_value();
}

namespace {

// The measure reads a well-formed body off its XML tree where the HTML
// parser would build the same, and plain storage in one pass: each must
// read there what the parser's tree gives.
std::string measure_reading_problem(std::string_view storage) {
  const std::string off_xml = legacy_measure_off_tree(storage), parsed = legacy_measure_by_html_parser(storage);
  if (off_xml != parsed) {
    return "the measure reads the body off its XML tree otherwise than from the HTML parser's\n--- body:\n" +
           std::string(storage) + "\n--- off the XML tree:\n" + off_xml + "--- from the HTML parser:\n" + parsed;
  }
  // Read in one pass where it is plain storage, as push writes it.
  const std::string one_pass = legacy_measure(storage);
  if (one_pass == off_xml) return {};
  return "the measure reads the body in one pass otherwise than off its XML tree\n--- body:\n" +
         std::string(storage) + "\n--- in one pass:\n" + one_pass + "--- off the XML tree:\n" + off_xml;
}

// A body that is not well-formed pushes to well-formed storage, so what
// comes back is compared as a browser reads both, and it is the pull of
// that storage that each later pull must read again.
std::string legacy_round_trip_problem(std::string_view storage, const std::string& markdown,
                                      const std::string& pushed, RoundTripChecks checks) {
  if (checks.lossless) {
    if (std::string problem = measure_reading_problem(pushed); !problem.empty()) return problem;
    if (const auto d = body_difference(storage, pushed)) {
      // Apply pushes the Markdown as pulled and compares it with the body
      // before it writes an edit: where that check sees the change too, the
      // page is refused, not written wrong, and never applied to pull again.
      if (checks.refusal_allowed && !pushed_markdown_shows_body(storage, markdown)) return {};
      return "push changes what a browser shows: " + d->construct + "\n--- markdown:\n" + markdown +
             "\n--- pushed:\n" + pushed + "\n--- measure before:\n" + legacy_measure(storage) +
             "--- measure after:\n" + legacy_measure(pushed);
    }
  }
  if (checks.stable) {
    const std::string second = checked_storage_to_markdown(pushed);
    auto again = push_as_apply(second);
    if (!again.ok()) return "the second pull gives Markdown push refuses\n--- second pull:\n" + second;
    const std::string third = checked_storage_to_markdown(*again);
    if (third != second) {
      return "the pull after the first apply differs from the next\n--- markdown:\n" + markdown +
             "\n--- pushed:\n" + pushed + "\n--- second pull:\n" + second + "\n--- third pull:\n" + third;
    }
  }
  return {};
}

}  // namespace

std::string storage_round_trip_problem(std::string_view storage, RoundTripChecks checks) {
  const std::string markdown = checked_storage_to_markdown(storage);
  auto pushed = push_as_apply(markdown);
  if (!pushed.ok()) return "pull gives Markdown push refuses: " + pushed.error().display() + "\n--- markdown:\n" + markdown;
  if (!well_formed_storage(*pushed)) return "push output is not well-formed\n--- markdown:\n" + markdown + "\n--- pushed:\n" + *pushed;
  if (!well_formed_storage(storage)) {
    // The measure's one pass takes a body for well-formed storage: it must
    // never read one XML refuses, or apply's check would judge it as such.
    // Both read it with the white space a browser drops at its edges trimmed.
    const std::string_view trimmed = text::trim_markup(storage);
    if (storage::plain_html_nesting(trimmed) && !well_formed_storage(trimmed)) {
      return "the measure reads in one pass a body that is not well-formed\n--- body:\n" + std::string(storage);
    }
    return legacy_round_trip_problem(storage, markdown, *pushed, checks);
  }
  if (checks.lossless) {
    if (std::string problem = measure_reading_problem(storage); !problem.empty()) return problem;
    const std::string before = normalized_storage(storage);
    const std::string after = normalized_storage(*pushed);
    if (after != before) {
      return "push gives another tree\n--- markdown:\n" + markdown + "\n--- pushed:\n" + *pushed +
             "\n--- tree before:\n" + before + "--- tree after:\n" + after;
    }
  }
  if (checks.stable) {
    const std::string again = storage_to_markdown(*pushed);
    if (again != markdown) {
      return "the second pull differs\n--- markdown:\n" + markdown + "\n--- pushed:\n" + *pushed +
             "\n--- second pull:\n" + again;
    }
  }
  return {};
}

std::string markdown_round_trip_problem(std::string_view markdown, RoundTripChecks checks) {
  auto pushed = push_as_apply(markdown);
  if (!pushed.ok()) return "push refuses: " + pushed.error().display();
  if (!well_formed_storage(*pushed)) return "push output is not well-formed\n--- pushed:\n" + *pushed;
  std::string problem = storage_round_trip_problem(*pushed, checks);
  if (!problem.empty()) problem = "for the storage push gives:\n" + *pushed + "\n" + problem;
  return problem;
}

void fuzz_round_trip(std::string_view storage) {
  RoundTripChecks checks{.refusal_allowed = true};
  const char* v = std::getenv("VELMORA_FUZZ_INVARIANTS");
  if (v != nullptr && std::string_view(v) == "safe") checks = {.lossless = false, .stable = false};
  if (v != nullptr && std::string_view(v) == "strict") checks.refusal_allowed = false;
  const std::string problem = storage_round_trip_problem(storage, checks);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
}

}  // namespace velmora::testing
