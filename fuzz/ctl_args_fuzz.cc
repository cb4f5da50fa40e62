// Fuzz target of qav2zepctl's command line: any words as its arguments, with
// the plug-in's listener played here. Whatever the words, the program ends
// with 0, 1 or 2; what it asks is a request the plug-in reads, carrying only
// words it was given; and it prints any reply the listener may send.
//
// Input: the words separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ipc_client.h"
#include "ctl/ctl_wire.h"

int Qav2zepctlMain(int argc, char** argv);  // qav2zepctl.cc's main, renamed in this build

#include "fuzz/fuzz_support.h"

namespace {

using zep::fuzzing::Check;

std::vector<std::string> g_words;

bool Given(const std::string& argument) {
  for (const std::string& w : g_words)
    if (w == argument) return true;
  return false;
}

char* Copy(const std::string& text, size_t* length) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *length = text.size();
  return out;
}

}  // namespace

// The listener: reads the request as the plug-in does and answers with rows
// made of the words.
int IPCServRequestExWRecvTO(const char*, uint32_t, size_t length, const void* data,
                            size_t* replyLength, char** reply, uint32_t) {
  const std::string_view request(static_cast<const char*>(data), length);
  constexpr std::string_view kOpen = "<libqav2zepRequestTag><ctl";
  constexpr std::string_view kClose = "</libqav2zepRequestTag>";
  if (!request.starts_with(kOpen)) {
    // The version request: any bytes back.
    std::string text;
    for (const std::string& w : g_words)
      text += w;
    *reply = Copy(text, replyLength);
    return 0;
  }
  const size_t open = request.find('>', kOpen.size());
  const size_t close = request.rfind("</ctl");
  Check(open != std::string_view::npos && close != std::string_view::npos && close > open &&
        request.ends_with(kClose));
  const auto arguments = zep::ctl::ReadArguments(request.substr(open + 1, close - open - 1));
  Check(arguments.has_value());  // sent what the plug-in refuses
  for (const std::string& a : *arguments)
    Check(a.empty() || Given(a));

  zep::ctl::Reply r;
  r.result = g_words.size() % 3 == 0 ? 5 : 0;
  r.text = g_words.empty() ? "" : g_words.back();
  for (size_t i = 0; i < g_words.size(); ++i)
    r.rows.emplace_back(g_words.begin() + static_cast<std::ptrdiff_t>(i), g_words.end());
  *reply = Copy(zep::ctl::BuildReply(r), replyLength);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  g_words.clear();
  for (size_t start = 0; start <= in.size();) {
    size_t end = in.find('\0', start);
    if (end == std::string_view::npos) end = in.size();
    g_words.emplace_back(in.substr(start, end - start));
    start = end + 1;
  }
  if (g_words.size() > 64) return 0;
  std::vector<std::string> args = {"qav2zepctl"};
  args.insert(args.end(), g_words.begin(), g_words.end());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // What the program prints goes nowhere; the fuzzer's own output and the
  // sanitizers' reports use their own handles.
  static FILE* const sink = std::fopen("/dev/null", "w");
  FILE* const out = stdout;
  FILE* const err = stderr;
  stdout = sink;
  stderr = sink;
  const int rc = Qav2zepctlMain(static_cast<int>(args.size()), argv.data());
  std::fflush(sink);
  stdout = out;
  stderr = err;
  Check(rc >= 0 && rc <= 2);
  return 0;
}
