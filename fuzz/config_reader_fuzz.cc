// A configuration file with any content: the readers and the rewrite never
// crash or write past the caller's buffer, and give only their documented
// results.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "common/fixed_names.h"
#include "config/config_store.h"

namespace {

std::string g_root;
std::string g_daemon_file;

void SetUpOnce() {
  if (!g_root.empty()) return;
  // Memory-backed when possible: every rewrite flushes to disk.
  char in_memory[] = "/dev/shm/zepcfgfuzzXXXXXX";
  char folder[] = "/tmp/zepcfgfuzzXXXXXX";
  const char* made = mkdtemp(in_memory);
  if (made == nullptr) made = mkdtemp(folder);
  if (made == nullptr) abort();
  g_root = made;
  atexit([] { std::filesystem::remove_all(g_root); });
  setenv("ZEP_ROOT", g_root.c_str(), 1);
  g_daemon_file = zep::names::Rooted(zep::names::kZepservConfigFile);
  std::string dir = g_daemon_file.substr(0, g_daemon_file.rfind('/'));
  if (make_path(dir.c_str(), 0) != 0) abort();
}

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A read into a buffer of exactly `capacity` bytes, so that the address
// sanitizer sees any write past it.
void ReadKey(const std::string& path, const char* key, int capacity, const char* fallback) {
  std::unique_ptr<char[]> value(new char[capacity > 0 ? capacity : 1]);
  int size = capacity;
  int rc = ReadConfigFileValue(path.c_str(), key, value.get(), &size, fallback);
  if (rc == 0) {
    if (strnlen(value.get(), capacity) >= static_cast<size_t>(capacity)) abort();
  } else if (rc == 90) {
    if (size <= capacity) abort();
  } else if (rc != 61) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  // The first byte picks the capacity; the first line of the rest is also
  // used as a key.
  int capacity = size > 0 ? data[0] % 40 : 8;
  const uint8_t* body = size > 0 ? data + 1 : data;
  size_t body_size = size > 0 ? size - 1 : 0;
  const char* end = static_cast<const char*>(memchr(body, '\n', body_size));
  std::string own_key(reinterpret_cast<const char*>(body),
                      end != nullptr
                          ? static_cast<size_t>(end - reinterpret_cast<const char*>(body))
                          : std::min<size_t>(body_size, 16));

  const std::string path = g_root + "/fuzz.conf";
  WriteAll(path, body, body_size);
  ReadKey(path, "LOG_LEVEL", capacity, "WARNING");
  ReadKey(path, "VOLUME", capacity, nullptr);
  ReadKey(path, own_key.c_str(), capacity, nullptr);

  WriteAll(g_daemon_file, body, body_size);
  {
    std::unique_ptr<char[]> value(new char[capacity > 0 ? capacity : 1]);
    int room = capacity;
    int rc = ReadConfigFileServerNameValue(0, value.get(), &room);
    if (rc != 0 && rc != 61 && !(rc == 90 && room > capacity)) abort();
  }

  // A rewrite keeps or drops whole pieces, never adds.
  long before = FileSize(path);
  if (!own_key.empty() && own_key.find('\0') == std::string::npos) {
    if (DeleteConfigFileValue(path.c_str(), own_key.c_str(), nullptr) != 0) abort();
    if (FileSize(path) > before) abort();
  }
  if (DeleteConfigFileServerNameValue() != 0) abort();
  if (FileSize(g_daemon_file) > static_cast<long>(body_size)) abort();
  return 0;
}
