// Runs the fake Confluence site until interrupted, so velmora can be tried by
// hand against it:  VELMORA_DOMAIN=<url> VELMORA_API_TOKEN=test-token velmora ...
#include "fake_confluence.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  velmora::testing::FakeOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) options.expected_authorization = std::string("Bearer ") + argv[++i];
    else if (std::strcmp(argv[i], "--no-auth") == 0) options.expected_authorization.clear();
    else if (std::strcmp(argv[i], "--api-prefix") == 0 && i + 1 < argc) options.api_prefix = argv[++i];
    else {
      std::fprintf(stderr, "usage: fake-confluence [--token TOKEN | --no-auth] [--api-prefix PATH]\n");
      return 2;
    }
  }
  velmora::testing::FakeConfluence site(options);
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

  std::printf("%s\n", site.url().c_str());
  std::printf("api path: %s\nauthorization: %s\n", options.api_prefix.c_str(),
              options.expected_authorization.empty() ? "(not checked)" : options.expected_authorization.c_str());
  std::fflush(stdout);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
