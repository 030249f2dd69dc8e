// The read cache over a Data Center provider and the fake site: what it
// answers from memory, and what it reads again.
#include "dc_fixture.h"

#include "provider/read_cache.h"

namespace velmora::testing {
namespace {

// A record with its body is answered again from memory while the bodies
// held stay within their budget; a body past it is read again, so that a
// large page is never held twice, and a write forgets what it held.
TEST_F(DataCenterTest, ReadCacheHoldsBodiesWithinItsBudget) {
  server.add_space("DEV", "Development");
  const std::string small = server.add_page("DEV", "Small", "<p>hi</p>");
  const std::string large =
      server.add_page("DEV", "Large", "<p>" + std::string(ReadCache::kBodyBudget, 'x') + "</p>");
  const ReadCache cache(*dc);
  const auto reads_of = [&](const std::string& id) { return server.requests_to(api("/content/" + id)).size(); };

  for (const std::string& id : {small, large}) {
    for (int read = 0; read < 2; ++read) {
      const auto record = cache.get_content(ContentKind::Page, id, true);
      ASSERT_TRUE(record.ok()) << record.error().display();
      ASSERT_TRUE(record->body_storage.has_value());
    }
  }
  EXPECT_EQ(reads_of(small), 1u);
  EXPECT_EQ(reads_of(large), 2u);

  // The small body's room is given back when a write forgets it.
  ASSERT_TRUE(cache.delete_content(ContentKind::Page, small).ok());
  server.clear_requests();
  const std::string other = server.add_page("DEV", "Other", "<p>" + std::string(ReadCache::kBodyBudget - 7, 'y') + "</p>");
  for (int read = 0; read < 2; ++read) ASSERT_TRUE(cache.get_content(ContentKind::Page, other, true).ok());
  EXPECT_EQ(reads_of(other), 1u);
}

}  // namespace
}  // namespace velmora::testing
