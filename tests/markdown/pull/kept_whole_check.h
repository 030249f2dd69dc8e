// The check of the kept-whole writer's cases: a legacy body, the storage
// `legacy_body_as_storage` writes for it, and the invariants both keep.
#pragma once

#include "markdown/measure/storage_measure.h"
#include "round_trip_check.h"
#include "xml_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct WrittenCase {
  const char* name;
  std::string body;
  std::string storage;  // what `legacy_body_as_storage` writes; empty: not pinned
};

// Each body is written as well-formed storage that shows what the body
// shows; the round trip of the body keeps its invariants, and so does that
// of the written storage, which later pulls read once it is applied.
inline void expect_written_as_shown(const std::vector<WrittenCase>& cases) {
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(well_formed_storage(c.body)) << "a legacy body";
    const std::string written = legacy_body_as_storage(c.body);
    if (!c.storage.empty()) EXPECT_EQ(written, c.storage);
    EXPECT_EQ(xml_problem(written), "") << written;
    const std::optional<BodyDifference> d = body_difference(c.body, written);
    EXPECT_FALSE(d) << d->construct << "\n" << legacy_measure(c.body) << "---\n" << legacy_measure(written);
    EXPECT_EQ(storage_round_trip_problem(c.body), "");
    EXPECT_EQ(storage_round_trip_problem(written), "");
  }
}

}  // namespace velmora::testing
