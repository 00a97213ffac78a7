// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform.hpp"

namespace keyadd::platform {

namespace {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

HANDLE handle_of(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// True when both handles are open on the same disk file. Only disk files have an identity:
// NUL, the console and pipes are never the same file.
bool same_disk_file(HANDLE a, HANDLE b) {
  if (GetFileType(a) != FILE_TYPE_DISK || GetFileType(b) != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

void use_utf8_arguments(int& argc, char**& argv) {
  // The C runtime's argv is in the ANSI code page, which cannot hold every character.
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    words.push_back(to_utf8(wide[i]));
  }
  LocalFree(wide);
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

// The system passes the whole command line, or refuses to start the program.
bool command_line_cut_short() {
  return false;
}

// Windows has neither SIGPIPE nor SIGXFSZ: such a write already fails.
void ignore_write_signals() {}

std::string take_key(char* argument) {
  std::string key(argument);
  std::memset(argument, 0, key.size());
  // Other processes see the command line that GetCommandLineW returns; the key is its last word.
  std::wstring typed = to_wide(key);
  if (!typed.empty()) {
    const std::size_t at = std::wstring_view(GetCommandLineW()).rfind(typed);
    if (at != std::wstring_view::npos) {
      std::wmemset(GetCommandLineW() + at, L' ', typed.size());
    }
    typed.assign(typed.size(), L'\0');
  }
  return key;
}

// A Windows console program cannot tell which file its standard output goes to from a path.
bool names_standard_output(const char*) {
  return false;
}

std::FILE* messages_beside_the_data() {
  return stderr;
}

std::FILE* open_for_reading(const char* path) {
  return _wfopen(to_wide(path).c_str(), L"rb");
}

bool is_directory(std::FILE* stream) {
  struct _stat64 status {};
  return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

bool is_pipe(std::FILE* stream) {
  return GetFileType(handle_of(stream)) == FILE_TYPE_PIPE;
}

bool is_same_file(std::FILE* input, const char* path) {
  const HANDLE in = handle_of(input);
  if (in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) {
    return false;
  }
  // Opening with no access rights reads the file's identity without touching it.
  HANDLE out =
      CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool same = same_disk_file(in, out);
  CloseHandle(out);
  return same;
}

open_result open_output(const char* path, bool, std::FILE* input, std::FILE*& output) {
  // OPEN_ALWAYS creates a missing file and, unlike "wb", leaves an existing one as it is until
  // it is known not to be the input.
  HANDLE out = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    return open_result::failed;
  }
  const auto give_up = [out](open_result why) {
    CloseHandle(out);
    return why;
  };
  if (same_disk_file(handle_of(input), out)) {
    return give_up(open_result::same_file);
  }
  // Only disk files have a length; NUL and the console are left as they are.
  if (GetFileType(out) == FILE_TYPE_DISK && !SetEndOfFile(out)) {
    return give_up(open_result::failed);
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    return give_up(open_result::failed);
  }
  output = _fdopen(descriptor, "wb");
  if (output == nullptr) {
    _close(descriptor);  // closes the handle too
    return open_result::failed;
  }
  return open_result::opened;
}

}  // namespace keyadd::platform
