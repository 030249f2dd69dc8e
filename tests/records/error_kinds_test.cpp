#include "records/error_kinds.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmora {
namespace {

struct ChainCase {
  const char* name;
  Error error;
  CliErrorKind kind;
  std::optional<std::string> hint;
};

TEST(ClassifyErrorChain, FirstCauseThatTellsAKindWins) {
  const std::string doctor(kConnectivityHint);
  const ChainCase cases[] = {
      {"bare cli error", Error::cli(CliErrorKind::Conflict, "x", "pass --force"),
       CliErrorKind::Conflict, "pass --force"},
      {"context around cli error",
       Error::cli(CliErrorKind::Auth, "bad token").context("failed to load profile"),
       CliErrorKind::Auth, std::nullopt},
      {"http connect", Error(HttpFailure{HttpFailure::Kind::Connect, "refused"}),
       CliErrorKind::Network, doctor},
      {"http timeout", Error(HttpFailure{HttpFailure::Kind::Timeout, "timed out"}).context("c"),
       CliErrorKind::Network, doctor},
      {"http other", Error(HttpFailure{HttpFailure::Kind::Other, "bad body"}),
       CliErrorKind::Api, doctor},
      {"io not found in context", Error::io(ENOENT).context("failed to read a.md"),
       CliErrorKind::NotFound, std::nullopt},
      {"io other kind is skipped", Error::io(EACCES).context("failed to read a.md"),
       CliErrorKind::Unexpected, std::nullopt},
      {"plain message", Error(std::string("boom")).context("outer"), CliErrorKind::Unexpected,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const ErrorClass got = classify_error_chain(c.error);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.hint, c.hint) << c.name;
  }
}

TEST(ErrorContext, ReadAndParseContextKeepTheCause) {
  Result<int> missing = Error::io(ENOENT);
  const Result<int> read = with_read_context(std::move(missing), "/tmp/x/index.md");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(),
            "failed to read /tmp/x/index.md: No such file or directory (os error 2)");
  EXPECT_EQ(classify_error_chain(read.error()).kind, CliErrorKind::NotFound);

  Result<int> bad = Error(std::string("expected value at line 1 column 1"));
  const Result<int> parsed = with_parse_context(std::move(bad), "a/.velmora.json");
  EXPECT_EQ(parsed.error().display(),
            "failed to parse a/.velmora.json: expected value at line 1 column 1");
  EXPECT_EQ(with_read_context(Result<int>(7), "p").value(), 7);
}

}  // namespace
}  // namespace velmora
