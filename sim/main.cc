// zepsim: stands in for the file-service daemon and the storage-binding
// service on their abstract sockets, for the demo and the tests.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "common/fixed_names.h"
#include "sim/faults.h"
#include "sim/families.h"
#include "sim/seed.h"
#include "sim/server.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

// fault_file_given tells an explicit --fault-file apart from the default <state>/faults, which can
// only be built once state_dir is settled. Family options are kept with their values so they can
// be applied after the seed.
struct Settings {
  std::string seed;
  std::string state_dir;
  std::string log_file;
  std::string fault_file;
  bool fault_file_given = false;
  Level level = Level::kInfo;
  std::vector<std::string> faults;
  std::vector<std::pair<const Option*, std::string>> family_options;
};

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zepsim [options]\n"
               "  --root DIR          put DIR in front of every fixed name (sets ZEP_ROOT)\n"
               "  --seed FILE         load the state from a seed file (sim/seeds/demo.xml)\n"
               "  --state DIR         folder for messages.log and the fault control file\n"
               "                      (default: $ZEP_ROOT/zepsim, or /var/tmp/zepsim)\n"
               "  --log FILE          append the log to FILE (default: standard error)\n"
               "  --log-level L       0-5 or nothing, error, warn, info (default), debug, dump\n"
               "  --fault RULE        misbehave as RULE says (repeatable; see README.md)\n"
               "  --fault-file FILE   fault rules read again for every request\n"
               "                      (default: <state>/faults)\n");
  for (const Family& f : Families()) {
    for (const Option& o : f.options) {
      const std::string left = std::string(o.name) + " " + o.arg;
      // Family options continue the fixed column layout. A name plus argument of up to 18
      // characters sits beside its help; a longer one takes its own line, with the help indented
      // on the next line.
      if (left.size() <= 18) {
        std::fprintf(out, "  %-19s %s\n", left.c_str(), o.help);
      } else {
        std::fprintf(out, "  %s\n  %-19s %s\n", left.c_str(), "", o.help);
      }
    }
  }
}

// The first matching option across all families is returned, so a name repeated in a later family
// is never reached.
const Option* FindFamilyOption(std::string_view name) {
  for (const Family& f : Families())
    for (const Option& o : f.options)
      if (name == o.name) return &o;
  return nullptr;
}

// Returns 0 to go on, else the exit status.
int ParseArguments(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    const size_t eq = arg.find('=');
    // Only arguments that start with "--" are split at '=', e.g. "--seed=a.xml" gives the name
    // "--seed" and the value "a.xml"; "-h" is never split.
    const bool inline_value = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inline_value) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // Help is matched before a value is taken, so it needs none, and the -1 it returns becomes
    // exit status 0 in Main.
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return -1;
    }
    auto take = [&]() -> bool {
      if (inline_value) return true;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zepsim: %s needs a value\n", arg.c_str());
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Every other argument takes a value, inline or from the next argument, before its name is
    // compared.
    if (!take()) return 2;
    if (arg == "--root") {
      setenv("ZEP_ROOT", value.c_str(), 1);
    } else if (arg == "--seed") {
      s->seed = value;
    } else if (arg == "--state") {
      s->state_dir = value;
    } else if (arg == "--log") {
      s->log_file = value;
    } else if (arg == "--log-level") {
      if (!ParseLogLevel(value, &s->level)) {
        std::fprintf(stderr, "zepsim: unknown log level %s\n", value.c_str());
        return 2;
      }
    } else if (arg == "--fault") {
      s->faults.push_back(value);
    } else if (arg == "--fault-file") {
      s->fault_file = value;
      s->fault_file_given = true;
    } else if (const Option* o = FindFamilyOption(arg)) {
      s->family_options.emplace_back(o, value);
    } else {
      std::fprintf(stderr, "zepsim: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  return 0;
}

int Main(int argc, char** argv) {
  Settings settings;
  // Negative means help was printed, which exits 0; positive is a usage error.
  if (int rc = ParseArguments(argc, argv, &settings); rc != 0) return rc < 0 ? 0 : rc;

  std::string error;
  if (!OpenLog(settings.log_file, &error)) {
    std::fprintf(stderr, "zepsim: %s\n", error.c_str());
    return 1;
  }
  SetLogLevel(settings.level);
  const char* env_root = std::getenv("ZEP_ROOT");
  // Warns when ZEP_ROOT is set, by --root or by the environment, but names::Root() is still empty.
  if (env_root != nullptr && *env_root != '\0' && names::Root().empty())
    Logf(Level::kWarn, "this build uses the fixed names as they are; ZEP_ROOT is ignored");

  // Signals are taken through a descriptor; block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // The stop signals are blocked here, before any thread exists, so threads started later inherit
  // the mask and the signals arrive only through stop_fd. SIGPIPE is ignored so that writing to a
  // closed socket returns an error instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) {
    Logf(Level::kError, "signalfd: %s", std::strerror(errno));
    return 1;
  }

  // Handlers are registered before the seed is loaded and before the server listens.
  for (const Family& f : Families())
    f.register_handlers(TheRegistry());

  auto state = std::make_unique<State>();
  if (settings.state_dir.empty()) {
    const std::string_view root = names::Root();
    settings.state_dir = root.empty() ? "/var/tmp/zepsim" : std::string(root) + "/zepsim";
  }
  std::error_code ec;
  std::filesystem::create_directories(settings.state_dir, ec);
  if (ec) {
    Logf(Level::kError, "cannot create the state folder %s: %s", settings.state_dir.c_str(),
         ec.message().c_str());
    return 1;
  }
  state->state_dir = settings.state_dir;

  // The seed is loaded before the family options, so the options act on the seeded state. A bad
  // seed exits 1; a bad option exits 2.
  if (!settings.seed.empty()) {
    if (!LoadSeedFile(settings.seed, *state, &error)) {
      Logf(Level::kError, "seed refused: %s", error.c_str());
      return 1;
    }
    Logf(Level::kInfo, "seed %s loaded", settings.seed.c_str());
  }
  for (const auto& [option, value] : settings.family_options) {
    if (!option->apply(*state, value, &error)) {
      Logf(Level::kError, "%s", error.c_str());
      return 2;
    }
  }
  Logf(Level::kInfo, "%u connection(s)", state->connections.size());

  Faults faults;
  // --fault rules are added in the order given, and the first one refused ends the program with
  // status 2.
  for (const std::string& rule : settings.faults) {
    if (!faults.AddRule(rule, &error)) {
      Logf(Level::kError, "--fault: %s", error.c_str());
      return 2;
    }
  }
  faults.SetControlFile(settings.fault_file_given ? settings.fault_file
                                                  : settings.state_dir + "/faults");

  Server server(*state, faults);
  if (!server.Listen(&error)) {
    Logf(Level::kError, "%s", error.c_str());
    return 1;
  }
  Logf(Level::kInfo, "ready (pid %d, state in %s)", static_cast<int>(getpid()),
       settings.state_dir.c_str());
  // Run is given the signal descriptor. Once it returns, the descriptor and the log are closed and
  // the exit status is 0.
  server.Run(stop_fd);
  close(stop_fd);
  CloseLog();
  return 0;
}

}  // namespace
}  // namespace zep::sim

int main(int argc, char** argv) {
  return zep::sim::Main(argc, argv);
}
