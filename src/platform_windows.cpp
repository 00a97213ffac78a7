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

bool same_identity(HANDLE a, HANDLE b) {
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

// Windows has no SIGPIPE: a write to a closed pipe already fails.
void ignore_broken_pipe() {}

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

std::FILE* open_file(const char* path, const char* mode) {
  return _wfopen(to_wide(path).c_str(), to_wide(mode).c_str());
}

bool is_directory(std::FILE* stream) {
  struct _stat64 status {};
  return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

bool is_same_file(std::FILE* input, const char* path) {
  const auto in = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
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
  const bool same = GetFileType(out) == FILE_TYPE_DISK && same_identity(in, out);
  CloseHandle(out);
  return same;
}

}  // namespace keyadd::platform
