// Preloaded into the program by the pull cost benchmark: counts the calls
// that flush data to disk and, with VELMORA_BENCH_NO_FLUSH=1, makes them
// succeed without flushing, so the same pull can be timed without its
// flushes. The counts are written at exit to VELMORA_BENCH_FLUSH_LOG.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long> g_fsync{0}, g_fdatasync{0}, g_syncfs{0};

bool flushing_off() {
  static const bool off = [] {
    const char* v = std::getenv("VELMORA_BENCH_NO_FLUSH");
    return v != nullptr && v[0] == '1';
  }();
  return off;
}

template <class Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void write_counts() {
  const char* path = std::getenv("VELMORA_BENCH_FLUSH_LOG");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%lu %lu %lu\n", g_fsync.load(), g_fdatasync.load(), g_syncfs.load());
    std::fclose(f);
  }
}

}  // namespace

extern "C" int fsync(int fd) {
  ++g_fsync;
  if (flushing_off()) return 0;
  static auto real = next_symbol<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  ++g_fdatasync;
  if (flushing_off()) return 0;
  static auto real = next_symbol<int (*)(int)>("fdatasync");
  return real(fd);
}

extern "C" int syncfs(int fd) {
  ++g_syncfs;
  if (flushing_off()) return 0;
  static auto real = next_symbol<int (*)(int)>("syncfs");
  return real(fd);
}
