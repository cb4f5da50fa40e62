// Feeds arbitrary form texts, field names and paths to the form readers, the
// path clean-up and the entry checks, on posted texts and on live requests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "qav_testing.h"

namespace {

// Every reader on one source; targets carry guard bytes checked afterwards.
void ReadAll(const void* source, const char* name) {
  static constexpr size_t kGuard = 16;
  std::vector<char> big(kFormValueCapacity + kGuard, '\x5a');
  POST_GET_STRING(source, name, big.data(), kFormValueCapacity);
  POST_GET_URL(source, name, big.data());
  GetPostBufferKeyValue(source, kFormValueCapacity, name, big.data());
  for (size_t i = kFormValueCapacity; i < big.size(); ++i) {
    if (big[i] != '\x5a') __builtin_trap();
  }
  char small[8 + kGuard];
  memset(small, 0x5a, sizeof small);
  POST_GET_STRING(source, name, small, 8);
  for (size_t i = 8; i < sizeof small; ++i) {
    if (small[i] != '\x5a') __builtin_trap();
  }
  int value = 0;
  POST_GET_INT(source, name, &value, 7);
  POST_CHECKBOX(source, name, "on", &value, 0);
  POST_RADIOBUTTON(source, name, &value);
}

std::string g_name;
int ReadingMethod(QAV_REQUEST request, const char*, unsigned, unsigned) {
  ReadAll(request, g_name.c_str());
  return 200;
}

int MainPage(zep::page::PageCall&) {
  return 200;
}
int SubPage(zep::page::PageCall&, std::span<const std::string>) {
  return 200;
}
const zep::page::SubPage kSubPages[] = {{"help", SubPage}, {"serverparm", SubPage}};
int EntryMethod(QAV_REQUEST request, const char* query, unsigned length, unsigned flags) {
  return zep::page::RunPageMethod(request, query, length, flags, "zepdfuzz", MainPage, kSubPages);
}

}  // namespace

// Input: field name, NUL, form text (also used as a path).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* split = static_cast<const char*>(memchr(bytes, '\0', size));
  const size_t name_length = split != nullptr ? static_cast<size_t>(split - bytes) : 0;
  g_name.assign(bytes, name_length);
  const std::string form(bytes + (split != nullptr ? name_length + 1 : 0),
                         bytes + size);  // may hold further NULs

  ReadAll(form.c_str(), g_name.c_str());

  qav::testing::Request post;
  post.method = "POST";
  post.body = form;
  qav::testing::Call(ReadingMethod, post);
  qav::testing::Request get;
  get.query = form;
  qav::testing::Call(ReadingMethod, get);

  std::vector<char> compressed(form.size() + 1);
  compressURI(compressed.data(), form.c_str());

  qav::testing::Request page;
  page.path = "/zepdfuzz/" + form;
  page.method = g_name.empty() ? "GET" : "POST";
  page.body = form;
  qav::testing::Call(EntryMethod, page);
  return 0;
}
