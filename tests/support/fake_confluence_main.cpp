// Runs the fake Confluence site until interrupted, so velmora can be tried by
// hand against it:  VELMORA_DOMAIN=<url> VELMORA_API_TOKEN=test-token velmora ...
// `--space NAME` serves a test space of fixtures/spaces (for example
// "realistic"), seeded as the tests seed it, in place of the small one;
// `--edition cloud` serves a Cloud site.
#include "fake_cloud.h"
#include "fake_confluence.h"
#include "fixture_space.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void seed_small_space(velmora::testing::FakeConfluence& site) {
  site.add_space("DEV", "Development");
  std::string home = site.add_page("DEV", "Home", "<p>Welcome to the fake site.</p>");
  site.edit([&](auto&, auto& spaces) { spaces.back().homepage_id = home; });
  std::string guide = site.add_page("DEV", "Guide", "<h1>Guide</h1><p>Read me.</p>", home);
  site.add_page("DEV", "Install", "<p>Steps.</p>", guide);
  site.add_label(guide, "docs");
  site.set_property(guide, "owner", {{"team", "docs"}});
  site.add_blog_post("DEV", "Release notes", "<p>Version 1.</p>");
  site.add_comment(guide, "<p>Looks good.</p>");
  site.add_attachment(guide, "notes.txt", "hello\n", "text/plain");
}
}  // namespace

int main(int argc, char** argv) {
  bool cloud = false, no_auth = false;
  std::optional<std::string> token, api_prefix, space;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (std::strcmp(arg, "--no-auth") == 0) {
      no_auth = true;
      continue;
    }
    if (std::strcmp(arg, "--token") == 0 && *value) token = value;
    else if (std::strcmp(arg, "--api-prefix") == 0 && *value) api_prefix = value;
    else if (std::strcmp(arg, "--edition") == 0 && std::strcmp(value, "cloud") == 0) cloud = true;
    else if (std::strcmp(arg, "--edition") == 0 && std::strcmp(value, "data-center") == 0) cloud = false;
    else if (std::strcmp(arg, "--space") == 0 && *value) space = value;
    else {
      std::fprintf(stderr,
                   "usage: fake-confluence [--token TOKEN | --no-auth] [--api-prefix PATH]\n"
                   "                       [--edition data-center|cloud] [--space NAME]\n");
      return 2;
    }
    ++i;
  }
  velmora::testing::FakeOptions options = cloud ? velmora::testing::cloud_options() : velmora::testing::FakeOptions{};
  if (token) options.expected_authorization = "Bearer " + *token;
  if (no_auth) options.expected_authorization.clear();
  if (api_prefix) options.api_prefix = *api_prefix;
  velmora::testing::FakeConfluence site(options);
  if (cloud) velmora::testing::add_cloud_routes(site);
  if (space) {
    try {
      velmora::testing::seed_fixture_space(site, velmora::testing::fixture_space_dir(*space), cloud);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fake-confluence: %s\n", e.what());
      return 1;
    }
  } else {
    seed_small_space(site);
  }

  std::printf("%s\n", site.url().c_str());
  std::printf("api path: %s\nauthorization: %s\n", options.api_prefix.c_str(),
              options.expected_authorization.empty() ? "(not checked)" : options.expected_authorization.c_str());
  std::fflush(stdout);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
