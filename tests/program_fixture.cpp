// SPDX-License-Identifier: MIT
#include "program_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace keyadd::testing {

void PrintTo(const program_under_test& p, std::ostream* out) {
  *out << p.name;
}

std::vector<program_under_test>& programs() {
  static std::vector<program_under_test> list;
  return list;
}

std::string fault_shim_path = FAULT_SHIM_PATH;
std::string keyfind_path = KEYFIND_PATH;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string read_all(int descriptor) {
  std::string data;
  char buffer[65536];
  for (ssize_t count; (count = read(descriptor, buffer, sizeof buffer)) > 0;) {
    data.append(buffer, static_cast<std::size_t>(count));
  }
  return data;
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    // Links are not followed: one may be part of a loop.
    const fs::file_type type = entry.symlink_status().type();
    files[name] = type == fs::file_type::symlink   ? "-> " + fs::read_symlink(entry.path()).string()
                  : type == fs::file_type::regular ? read_file(entry.path())
                                                   : "(other)";
  }
  return files;
}

scratch_folder::scratch_folder() {
  std::string name = (fs::temp_directory_path() / "keyadd-test-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  dir_ = name;
}

scratch_folder::~scratch_folder() {
  // A folder without permissions (one a test locked, or an overlay mount's work folder) could
  // not be emptied: give each folder back to its owner first. A destructor must not throw.
  std::error_code ignored;
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto entry = fs::recursive_directory_iterator(
           dir_, fs::directory_options::skip_permission_denied, ignored);
       entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(dir_, ignored);
}

std::vector<std::string> command_line(const program_under_test& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> words = program.wrapper;
  words.push_back(program.path);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::vector<std::string> command_line_with_environment(const program_under_test& program,
                                                       const std::vector<std::string>& variables,
                                                       const std::vector<std::string>& args) {
  if (!program.emulated) {
    std::vector<std::string> words = {"env"};
    words.insert(words.end(), variables.begin(), variables.end());
    return behind(words, command_line(program, args));
  }
  // QEMU sets a variable for the program alone with -E; it has options of its own before the
  // program's path.
  std::vector<std::string> words = program.wrapper;
  for (const std::string& variable : variables) {
    words.insert(words.end(), {"-E", variable});
  }
  words.push_back(program.path);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::vector<std::string> behind(std::vector<std::string> words,
                                const std::vector<std::string>& command) {
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

std::vector<std::string> program::with_faults(const std::vector<std::string>& faults,
                                              const std::vector<std::string>& args) const {
  std::vector<std::string> variables = {"LD_PRELOAD=" + fault_shim_path};
  variables.insert(variables.end(), faults.begin(), faults.end());
  return command_line_with_environment(GetParam(), variables, args);
}

std::string console_text(const program_under_test& program, const std::string& text) {
  if (!program.windows) {
    return text;
  }
  std::string converted;
  for (const char ch : text) {
    converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  }
  return converted;
}

bool wait_until_opening_a_fifo(pid_t pid) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (read_file(wchan).find("wait_for_partner") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "process " << pid << " did not come to open the FIFO within "
                    << patience.count() << " s (" << wchan << ": " << read_file(wchan) << ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

// Polls one descriptor for input until something happens there or the patience runs out: poll's
// count, 0 when nothing came in time.
int poll_with_patience(pollfd& watched, std::chrono::steady_clock::time_point deadline) {
  int ready = 0;
  while ((ready = poll(&watched, 1, milliseconds_until(deadline))) < 0 && errno == EINTR) {
  }
  return ready;
}

}  // namespace

bool wait_until_readable(int descriptor, const char* what) {
  pollfd watched{descriptor, POLLIN, 0};
  const int ready = poll_with_patience(watched, std::chrono::steady_clock::now() + patience);
  if (ready > 0 && (watched.revents & POLLIN) != 0) {
    return true;
  }
  if (ready == 0) {
    ADD_FAILURE() << "nothing came to read from " << what << " within " << patience.count() << " s";
  } else {
    ADD_FAILURE() << what << " ended with nothing to read (poll: " << watched.revents << ")";
  }
  return false;
}

pseudo_terminal::pseudo_terminal() {
  screen = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (screen < 0 || grantpt(screen) != 0 || unlockpt(screen) != 0) {
    throw std::system_error(errno, std::generic_category(), "posix_openpt");
  }
  name = ptsname(screen);
  side = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (side < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + name);
  }
}

pseudo_terminal::~pseudo_terminal() {
  close_side();
  close_screen();
}

void pseudo_terminal::close_side() {
  if (side >= 0) {
    close(side);
    side = -1;
  }
}

void pseudo_terminal::close_screen() {
  if (screen >= 0) {
    close(screen);
    screen = -1;
  }
}

std::string pseudo_terminal::read_to_end() {
  close_side();
  // Once no one holds the program's side, a read gets what is still on its way, and then EIO.
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  pollfd watched{screen, POLLIN, 0};
  for (;;) {
    if (poll_with_patience(watched, deadline) <= 0) {
      ADD_FAILURE() << "the terminal " << name << " was still held open after " << patience.count()
                    << " s; shown so far: " << shown;
      return shown;
    }
    char buffer[4096];
    const ssize_t count = read(screen, buffer, sizeof buffer);
    if (count > 0) {
      shown.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return shown;  // EIO: every side closed and everything read
    }
  }
}

namespace {

std::string program_name(const ::testing::TestParamInfo<program_under_test>& info) {
  return info.param.name;
}

// NAME:DIRECTION:PATH, with the wrapper words in front.
void add_program(const std::string& entry, const std::vector<std::string>& wrapper, bool windows,
                 bool emulated) {
  const auto first = entry.find(':');
  const auto second = entry.find(':', first + 1);
  const bool subtract = entry.substr(first + 1, second - first - 1) == "subtract";
  programs().push_back({entry.substr(0, first), wrapper, entry.substr(second + 1),
                        subtract ? direction::subtract : direction::add, windows, emulated});
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(built, program, ::testing::ValuesIn(programs()), program_name);

}  // namespace keyadd::testing

// The programs to test: by default those this build made. --program=NAME:DIRECTION:PATH on
// the command line replaces them, --wrapper=WORD (once for each word) starts each through a
// command such as an emulator, --windows says that they are Windows executables run under Wine,
// --emulated that the wrapper is QEMU, --keyfind=PATH names the keyfind to test with them, and
// --fault-shim=PATH names the fault library. They must
// be known before InitGoogleTest, which instantiates the tests.
int main(int argc, char** argv) {
  using keyadd::testing::programs;
  std::vector<std::string> wrapper;
  std::vector<std::string> entries;
  bool windows = false;
  bool emulated = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--windows") {
      windows = true;
    } else if (arg == "--emulated") {
      emulated = true;
    } else if (arg.starts_with("--wrapper=")) {
      wrapper.push_back(arg.substr(10));
    } else if (arg.starts_with("--program=")) {
      entries.push_back(arg.substr(10));
    } else if (arg.starts_with("--keyfind=")) {
      keyadd::testing::keyfind_path = arg.substr(10);
    } else if (arg.starts_with("--fault-shim=")) {
      keyadd::testing::fault_shim_path = arg.substr(13);
    }
  }
  if (entries.empty()) {
    entries = {std::string("keyadd:add:") + KEYADD_PATH,
               std::string("keysub:subtract:") + KEYSUB_PATH};
  }
  for (const std::string& entry : entries) {
    keyadd::testing::add_program(entry, wrapper, windows, emulated);
  }
  if (windows) {
    // Wine's own failure to start a program is told among its errors, which are all that is
    // left on; the runner takes them out of what the program printed.
    setenv("WINEDEBUG", "-all,err+virtual", 1);
    keyadd::testing::set_running_under_wine(true);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
