/*
 * Replays scripted answers through the setup prompts, the destructive-action confirmation and
 * profile configuration, then checks the results and the text they print. A shared fixture points
 * descriptor 2 at a temporary file and hands the prompts a string stream; a test feeds answers,
 * calls the prompts in the order of the lines, and reads the captured text back. The configuration
 * fixture builds on it with an in-memory keychain and a config directory of its own, so a test can
 * compare the returned profile with what was saved.
 */
#include "setup/configure_profile.h"
#include "config/config_store.h"
#include "config/keychain.h"
#include "output/prompt.h"
#include "setup/prompts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Feeds `input` to the prompts and collects what they write on standard
// error. Standard output here is never a terminal, so there is no colour.
class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Text still buffered must reach the real standard error before descriptor 2 is switched, or
    // it would end up in the capture.
    std::fflush(stderr);
    saved_err_ = ::dup(2);
    capture_ = std::tmpfile();
    ::dup2(::fileno(capture_), 2);
  }
  void TearDown() override {
    restore();
    // The prompts hold a pointer to input_, which dies with the fixture, so it is taken back here.
    set_prompt_input(nullptr);
  }
  // Starts a new script and drops unread lines of the previous one. str() leaves the stream's
  // state flags alone, so without clear() a stream that had reached its end would refuse the new
  // text.
  void feed(const std::string& text) {
    input_.str(text);
    input_.clear();
    set_prompt_input(&input_);
  }
  // Returns everything captured since SetUp, not just the text since the last call. Descriptor 2
  // shares its file offset with capture_, so reading through to the end also puts the offset back
  // where later prompts must append.
  std::string err() {
    std::fflush(stderr);
    std::string out;
    std::rewind(capture_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, capture_)) > 0) out.append(buf, n);
    return out;
  }
  void restore() {
    // The -1 set below makes a second call do nothing, so a closed descriptor is never restored or
    // closed again.
    if (saved_err_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_err_, 2);
      ::close(saved_err_);
      saved_err_ = -1;
    }
  }
  std::istringstream input_;
  int saved_err_ = -1;
  std::FILE* capture_ = nullptr;
};

TEST_F(PromptTest, QuestionLinesWithoutColour) {
  // One empty line per question: each takes its default, and an empty default is shown without
  // brackets.
  feed("\n\n");
  EXPECT_EQ(*prompt_text("Profile name", "", std::string("default")), "default");
  EXPECT_EQ(*prompt_text("Q", "", std::string("")), "");
  EXPECT_EQ(err(), "? Profile name [default]: ? Q: ");
  EXPECT_EQ(success_mark(), "\u2714");
  EXPECT_EQ(dim_text("x"), "x");
}

TEST_F(PromptTest, ConfirmChoiceAndLifetimeInterpretAnswers) {
  // The first five lines read as no, the empty one through the default, and the next four as yes.
  // The last call uses two lines: "ja" is rejected with a message, then "n" is accepted.
  feed("N\n no \n0\nFalse\n\nY\nyes\n1\nTRUE\nja\nn\n");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(*prompt_confirm("Go?", false));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(*prompt_confirm("Go?", false));
  EXPECT_FALSE(*prompt_confirm("Go?", false));
  std::string e = err();
  EXPECT_NE(e.find("? Go?  [y/n] [n]: "), std::string::npos);
  EXPECT_NE(e.find("\u2716 Enter yes or no\n"), std::string::npos);

  // Case is ignored and a prefix is enough: "c" gives index 1 and "SC" index 0. "x" fits neither,
  // so the fourth call asks again and reads "scoped".
  feed("Classic\nc\nSC\nx\nscoped\n");
  std::vector<std::string> kinds = {"scoped", "classic"};
  EXPECT_EQ(*prompt_choice("Kind", kinds, 5), 1u);
  EXPECT_EQ(*prompt_choice("Kind", kinds, 5), 1u);
  EXPECT_EQ(*prompt_choice("Kind", kinds, 5), 0u);
  EXPECT_EQ(*prompt_choice("Kind", kinds, 5), 0u);
  EXPECT_NE(err().find("\u2716 Enter one of: scoped/classic\n"), std::string::npos);
  // "pa" and "pas" begin both words; "past" fits only "paste", index 0.
  feed("pa\npas\npast\n");
  EXPECT_EQ(*prompt_choice("How", {"paste", "password"}, 9), 0u);

  // The empty line takes the default 90, and "+30" parses as 30. The fourth call passes over 0,
  // 366, -1, "30 days" and "1e2" before it accepts 7, hence the five messages counted below.
  feed("\n+30\n365\n0\n366\n-1\n30 days\n1e2\n7\n");
  EXPECT_EQ(*prompt_pat_lifetime(90), 90u);
  EXPECT_EQ(*prompt_pat_lifetime(90), 30u);
  EXPECT_EQ(*prompt_pat_lifetime(90), 365u);
  EXPECT_EQ(*prompt_pat_lifetime(90), 7u);
  std::string lifetime = err();
  std::size_t count = 0;
  for (std::size_t p = 0; (p = lifetime.find("Expiry must be between 1 and 365 days.", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 5u);
}

// Prompts that insist on an answer stop at end of input instead of asking
// for ever.
TEST_F(PromptTest, InsistingPromptsStopAtEndOfInput) {
  // A line of spaces counts as no answer, so the question is asked again.
  feed("   \nname\n");
  EXPECT_EQ(*prompt_required("Username or email", ""), "name");
  EXPECT_NE(err().find("\u2716 Username or email is required\n"), std::string::npos);
  feed("");
  auto r = prompt_required("Confluence URL", "e.g. x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("standard input ended"), std::string::npos);
  feed("");
  EXPECT_FALSE(prompt_required_with_default("Space", "").ok());
  feed("");
  EXPECT_FALSE(prompt_choice("Kind", {"a", "b"}, 9).ok());
  feed("maybe");  // the end of input then reads as the empty answer: the default
  EXPECT_TRUE(*prompt_confirm("Go?", true));
  // No input is needed where an answer is already known: a single option is chosen by itself, and
  // the lifetime falls back to its default.
  feed("");
  EXPECT_EQ(*prompt_choice("Only", {"one"}, 9), 0u);
  EXPECT_EQ(*prompt_pat_lifetime(90), 90u);
}

TEST(ConfirmDestructive, AnswersAndNonTerminals) {
  // Confirmation given up front needs no input, so a null stream is fine.
  EXPECT_TRUE(confirm_destructive(true, "Q?", false, nullptr).ok());
  auto piped = confirm_destructive(false, "Remove profile `a`?", false, stdin);
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error().find_cli_error()->kind, CliErrorKind::ConfirmationRequired);
  EXPECT_EQ(piped.error().find_cli_error()->message, "Remove profile `a`?");
  EXPECT_EQ(*piped.error().find_cli_error()->hint, "Re-run with --yes to confirm.");
  struct A { const char* text; bool ok; };
  // Only a lone "y" confirms, in either case and with spaces around it. Unlike prompt_confirm,
  // "yes" is a refusal here, as are an empty line and end of input.
  for (auto [text, ok] : {A{"y\n", true}, A{"Y\n", true}, A{" y \n", true}, A{"yes\n", false},
                          A{"n\n", false}, A{"\n", false}, A{"", false}}) {
    std::FILE* in = std::tmpfile();
    std::fputs(text, in);
    std::rewind(in);
    std::fflush(stderr);
    // This test has no fixture, so it redirects standard error itself, and restores it before the
    // expectations so that their failures stay visible.
    int saved = ::dup(2);
    std::FILE* sink = std::tmpfile();
    ::dup2(::fileno(sink), 2);
    Status s = confirm_destructive(false, "Q?", true, in);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(s.ok(), ok) << text;
    if (!ok) {
      EXPECT_EQ(s.error().find_cli_error()->message, "operation cancelled; no changes were made");
    }
    std::fclose(in);
    std::fclose(sink);
  }
}

class ConfigureTest : public PromptTest {
 protected:
  void SetUp() override {
    PromptTest::SetUp();
    // Variables from the developer's shell would otherwise supply secrets or a profile and change
    // the results.
    for (const char* v : {"VELMORA_API_TOKEN", "VELMORA_TOKEN", "VELMORA_PASSWORD",
                          "VELMORA_BEARER_TOKEN", "VELMORA_PROFILE", "VELMORA_DOMAIN"}) {
      unsetenv(v);
    }
    set_keychain_backend(make_memory_keychain_backend());
    // Process id and test name keep runs in parallel out of each other's directory.
    root_ = fs::temp_directory_path() / ("velmora-configure-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    PromptTest::TearDown();
    set_keychain_backend(nullptr);
    fs::remove_all(root_);
    unsetenv("VELMORA_TOKEN");
    unsetenv("VELMORA_API_TOKEN");
    unsetenv("VELMORA_PASSWORD");
  }
  // The raw text of the saved file, for finding secrets that parsing might hide; empty when the
  // file can't be opened.
  std::string file_text() {
    std::ifstream in(root_ / "velmora-cli" / "config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_;
};

TEST_F(ConfigureTest, NonInteractiveKeychainProfile) {
  ProfileInput in;
  in.name = "work";
  // The scheme and trailing slash are deliberate: the saved base_url must come out without the
  // slash.
  in.domain = "https://team.atlassian.net/";
  in.username = "me@example.com";
  in.token = "tok-SECRET-1";
  in.non_interactive = true;
  auto got = configure_profile(in);
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->auth.token(), "tok-SECRET-1");
  EXPECT_EQ(got->credential_store, "os-keychain");
  EXPECT_EQ(*require_keychain_credential("work"), "tok-SECRET-1");
  auto cfg = load_config();
  const ProfileConfig& p = cfg->profiles.at("work");
  EXPECT_EQ(cfg->active_profile, std::optional<std::string>("work"));
  EXPECT_EQ(p.provider, ProviderKind::Cloud);
  EXPECT_EQ(p.base_url, "https://team.atlassian.net");
  EXPECT_EQ(p.api_path, "/wiki/rest/api");
  EXPECT_TRUE(p.auth.is_basic());
  EXPECT_EQ(p.token_kind, std::optional<std::string>("classic"));
  // The token belongs in the keychain alone; the file must not contain it anywhere.
  EXPECT_EQ(file_text().find("tok-SECRET-1"), std::string::npos);
  EXPECT_EQ(fs::status(root_ / "velmora-cli" / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigureTest, SecretsFromVariablesDefaultsAndRefusals) {
  // An empty variable counts as unset when configuring, so the search moves on, and VELMORA_TOKEN
  // is taken ahead of VELMORA_PASSWORD. With no username the result is a bearer token.
  setenv("VELMORA_API_TOKEN", "", 1);
  setenv("VELMORA_PASSWORD", "pw", 1);
  setenv("VELMORA_TOKEN", "from-token", 1);
  ProfileInput in;
  in.domain = "wiki.example.com";
  in.non_interactive = true;
  in.insecure_storage = true;
  // Saving to the file must also remove the old keychain entry of the same profile, as checked
  // below.
  ASSERT_TRUE(store_keychain_credential("default", "stale").ok());
  auto got = configure_profile(in);
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->name, "default");
  // Resolution afterwards follows its own order, where the empty variable wins.
  EXPECT_EQ(got->credential_store, "environment");
  auto cfg = load_config();
  EXPECT_EQ(cfg->profiles.at("default").auth, AuthConfig::bearer("from-token"));
  EXPECT_EQ(cfg->profiles.at("default").credential_store, std::optional<std::string>("file"));
  EXPECT_FALSE(read_keychain_credential("default")->has_value());
  // With both gone, only the empty VELMORA_API_TOKEN is left, which gives no token.
  unsetenv("VELMORA_TOKEN");
  unsetenv("VELMORA_PASSWORD");

  ProfileInput none = in;
  EXPECT_EQ(configure_profile(none).error().find_cli_error()->message, "token is required");
  ProfileInput nodomain;
  nodomain.non_interactive = true;
  nodomain.token = "t";
  EXPECT_EQ(configure_profile(nodomain).error().find_cli_error()->message, "domain is required");
  // Domain and token are both present, so the check reached is the one for the Cloud ID.
  ProfileInput scoped = in;
  scoped.token = "t";
  scoped.token_kind = "scoped";
  auto sc = configure_profile(scoped);
  EXPECT_EQ(sc.error().find_cli_error()->message, "scoped Cloud token requires a Cloud ID");
  EXPECT_EQ(*sc.error().find_cli_error()->hint, "run `velmora auth login`");
  scoped.token_kind = "fancy";
  EXPECT_EQ(configure_profile(scoped).error().find_cli_error()->message,
            "unsupported token kind `fancy`; expected classic or scoped");
}

TEST_F(ConfigureTest, InteractiveAsksForWhatIsMissingAndStopsAtEndOfInput) {
  ProfileInput in;
  in.name = "p";
  in.token = "t";
  in.insecure_storage = true;
  // Name and token are preset, so the questions left are URL, username and a yes/no whose "y"
  // shows up as read_only.
  feed("team.atlassian.net\nme@example.com\ny\n");
  auto got = configure_profile(in);
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->auth, AuthConfig::basic("me@example.com", "t"));
  EXPECT_TRUE(got->read_only);
  std::string e = err();
  EXPECT_NE(e.find("? Confluence URL  e.g. https://your-team.atlassian.net: "), std::string::npos);
  EXPECT_NE(e.find("? Username or email: "), std::string::npos);
  // The same input again, now without answers: the profile saved above does not stand in for them.
  feed("");
  auto ended = configure_profile(in);
  ASSERT_FALSE(ended.ok());
  EXPECT_NE(ended.error().display().find("standard input ended"), std::string::npos);
}

}  // namespace
}  // namespace velmora
