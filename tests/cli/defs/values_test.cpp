// The program's own value checks, on their own.
#include <gtest/gtest.h>

#include "cli/values.h"

namespace velmora {
namespace {

// Both bounds belong to the range: 5 and 500 pass, 4 and 501 fail.
TEST(CliValueChecks, PageSize) {
  for (const char* ok : {"5", "500", "+200", "0200"}) EXPECT_TRUE(parse_page_size(ok).value) << ok;
  // Range, syntax and overflow failures share one message here, so a caller cannot tell "501" from
  // "1e3"; parse_unsigned keeps such causes apart.
  for (const char* bad : {"4", "501", "0", "-5", "1e3", "", "+", "99999999999999999999999"}) {
    auto r = parse_page_size(bad);
    EXPECT_FALSE(r.value) << bad;
    EXPECT_EQ(r.message, "expected an integer from 5 through 500") << bad;
  }
  EXPECT_EQ(*parse_page_size("+200").value, 200u);
}

TEST(CliValueChecks, UnsignedReadingMessages) {
  // 2^64 - 1 is the largest value that fits; one more, tried last in this test, gets the overflow
  // message instead of wrapping to 0.
  EXPECT_EQ(*parse_unsigned("18446744073709551615").value, 18446744073709551615ull);
  EXPECT_EQ(*parse_unsigned("007").value, 7u);
  EXPECT_EQ(parse_unsigned("").message, "cannot parse integer from empty string");
  // A lone plus sign counts as a bad digit, not as empty input.
  EXPECT_EQ(parse_unsigned("+").message, "invalid digit found in string");
  EXPECT_EQ(parse_unsigned("-1").message, "invalid digit found in string");
  EXPECT_EQ(parse_unsigned("1 ").message, "invalid digit found in string");
  EXPECT_EQ(parse_unsigned("18446744073709551616").message, "number too large to fit in target type");
}

TEST(CliValueChecks, SinceAcceptsDatesAndTimestampsAsTyped) {
  for (const char* ok : {"2024-05-01", "2024-05-01T09:30:00Z", "2024-05-01T09:30:00+02:00",
                         "2024-05-01T09:30:00.250-05:30", "2024-02-29"}) {
    auto r = parse_since_arg(ok);
    ASSERT_TRUE(r.value) << ok;
    // The result is the text exactly as typed, with its offset or fraction kept, not a normalised
    // time.
    EXPECT_EQ(*r.value, ok);
  }
  // A timestamp needs seconds and an offset, so "2024-05-01T09:30:00" fails though its date alone
  // would pass.
  for (const char* bad : {"2024-02-30", "2024-05-01T09:30", "yesterday", "2024-05-01T25:00:00Z",
                          "2024-05-01T09:30:00", "2023-02-29", ""}) {
    auto r = parse_since_arg(bad);
    EXPECT_FALSE(r.value) << bad;
    EXPECT_EQ(r.message, "expected YYYY-MM-DD or an RFC 3339 timestamp") << bad;
  }
}

TEST(CliValueChecks, DateAcceptsCalendarDatesOnly) {
  for (const char* ok : {"2025-12-31", "2028-02-29", "2000-02-29"}) EXPECT_TRUE(parse_date_arg(ok).value) << ok;
  // Century years are leap years only when divisible by 400: 1900-02-29 fails while 2000-02-29
  // passes. A time or a stray character after the date also fails.
  for (const char* bad : {"2025-12-31T00:00:00Z", "2025-13-01", "2025-12-31x", "2026-02-29", "1900-02-29",
                          "2025-00-10", "2025-12-00", "2025/12/31"}) {
    auto r = parse_date_arg(bad);
    EXPECT_FALSE(r.value) << bad;
    EXPECT_EQ(r.message, "expected a calendar date in YYYY-MM-DD format") << bad;
  }
}

TEST(CliValueEnumerations, MatchExactlyInDeclaredOrder) {
  EXPECT_EQ(completion_shell_from("zsh"), CompletionShell::Zsh);
  EXPECT_EQ(completion_shell_from("Zsh"), std::nullopt);
  EXPECT_EQ(body_format_from("storage"), BodyFormat::Storage);
  EXPECT_EQ(search_content_type_from("blog_post"), std::nullopt);
  EXPECT_EQ(completion_shell_values(),
            (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  EXPECT_EQ(cli_default_values().two_hundred, "200");
  EXPECT_EQ(cli_default_values().markdown, "markdown");
}

}  // namespace
}  // namespace velmora
