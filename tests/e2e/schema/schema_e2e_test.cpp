// The `schema` command as the real binary prints it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SchemaE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora-schema-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the binary with standard input from /dev/null and both outputs in
  // files (so standard output is never a terminal); killed after 30 s.
  RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{VELMORA_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string home = "HOME=" + dir_.string();
    std::string xdg = "XDG_CONFIG_HOME=" + (dir_ / "config").string();
    std::string path = "PATH=/usr/bin:/bin";
    std::vector<char*> envp{home.data(), xdg.data(), path.data(), nullptr};
    const fs::path out_path = dir_ / "stdout", err_path = dir_ / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    RunResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "velmora did not finish within 30 s";
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
  }

  fs::path dir_;
};

const std::string& golden() {
  static const std::string text =
      slurp(fs::path(VELMORA_SOURCE_DIR) / "tests/schema/document/golden/schema.json");
  return text;
}

TEST_F(SchemaE2E, WholeDocumentWhateverTheOutputMode) {
  ASSERT_FALSE(golden().empty());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"schema"},
           {"-o", "text", "schema"},
           {"schema", "-o", "json"},
           {"--json", "schema"},
           {"--output=text", "--quiet", "--no-color", "schema"}}) {
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
    const auto r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, golden());
  }
}

TEST_F(SchemaE2E, OneCommandKeepsTheRestOfTheRoot) {
  const auto r = run({"schema", "--command", "page get"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  EXPECT_FALSE(r.out.ends_with("\n\n"));
  json one = json::parse(r.out);
  json all = json::parse(golden());
  ASSERT_EQ(one["commands"].size(), 1u);
  EXPECT_EQ(one["commands"][0]["name"], "page get");
  json expected_entry;
  for (const auto& e : all["commands"])
    if (e["name"] == "page get") expected_entry = e;
  EXPECT_EQ(one["commands"][0], expected_entry);
  one.erase("commands");
  all.erase("commands");
  EXPECT_EQ(one, all);

  const auto text_mode = run({"-o", "text", "schema", "--command", "apply"});
  ASSERT_EQ(text_mode.code, 0) << text_mode.err;
  EXPECT_EQ(json::parse(text_mode.out)["commands"][0]["destructive_when"], json::array({"--delete-remote"}));
}

TEST_F(SchemaE2E, UnknownPathIsNotFound) {
  for (const std::string path : {"page", "", "Page Get", "page get ", "velmora page get", "help"}) {
    SCOPED_TRACE(path);
    const auto r = run({"schema", "--command", path});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    const json envelope = json::parse(r.err);
    EXPECT_EQ(envelope, (json{{"error",
                               {{"exit_code", 4},
                                {"kind", "not_found"},
                                {"message", "command `" + path + "` is not declared"}}}}));
  }
  const auto text = run({"-o", "text", "schema", "--command", "page"});
  EXPECT_EQ(text.code, 4);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: command `page` is not declared\n");
}

}  // namespace
