// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "platform.hpp"
#include "platform_windows_command_line.hpp"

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

bool is_disk_file(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_DISK;
}

// Whether two handles are open on one disk file, by volume serial and file index. Where a
// handle's volume cannot be read (as for the standard handles that Wine makes from inherited
// descriptors) the file IDs alone rule it out when they differ, and cannot tell when they do
// not. NUL, the console and pipes have no identity and are never the same file.
answer one_disk_file(HANDLE a, HANDLE b) {
  if (!is_disk_file(a) || !is_disk_file(b)) {
    return answer::no;
  }
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second)) {
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
                   first.nFileIndexHigh == second.nFileIndexHigh &&
                   first.nFileIndexLow == second.nFileIndexLow
               ? answer::yes
               : answer::no;
  }
  FILE_ID_INFO first_id{};
  FILE_ID_INFO second_id{};
  if (GetFileInformationByHandleEx(a, FileIdInfo, &first_id, sizeof first_id) &&
      GetFileInformationByHandleEx(b, FileIdInfo, &second_id, sizeof second_id) &&
      std::memcmp(&first_id.FileId, &second_id.FileId, sizeof first_id.FileId) != 0) {
    return answer::no;
  }
  return answer::unknown;
}

// For the checks that keep data safe, a file that may be the same counts as the same.
bool same_disk_file(HANDLE a, HANDLE b) {
  return one_disk_file(a, b) != answer::no;
}

// A name in the local named-pipe namespace, \\.\pipe\NAME or \\?\pipe\NAME, either slash.
bool names_a_pipe(std::wstring_view path) {
  const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return path.size() > 9 && slash(path[0]) && slash(path[1]) &&
         (path[2] == L'.' || path[2] == L'?') && slash(path[3]) &&
         _wcsnicmp(path.data() + 4, L"pipe", 4) == 0 && slash(path[8]);
}

// Opens path with no access rights, which reads the file's identity without touching it. A
// pipe's name is never opened: that would connect to the pipe, taking one of its server's
// instances, and the program's own open would then find it busy or the server would write to
// a client that is gone. No pipe is a disk file.
HANDLE open_to_identify(const char* path) {
  const std::wstring name = to_wide(path);
  if (names_a_pipe(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
  try {
    for (int i = 0; i < count; ++i) {
      words.push_back(to_utf8(wide[i]));
    }
    for (std::string& word : words) {
      pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    LocalFree(wide);
    return;  // as when the system cannot split the line: the C runtime's words stay
  }
  LocalFree(wide);
  argc = count;
  argv = pointers.data();
}

// The system passes the whole command line, or refuses to start the program.
bool command_line_cut_short() {
  return false;
}

// Windows has neither SIGPIPE nor SIGXFSZ: such a write already fails.
void ignore_write_signals() {}

// A file opened here never becomes a standard handle, which the system keeps apart.
void take_closed_standard_descriptors() {}

namespace {

HANDLE handle_of(standard_stream stream) {
  return GetStdHandle(stream == standard_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool was_open_at_start(standard_stream stream) {
  const HANDLE handle = handle_of(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The console, a pipe and NUL have no identity to compare: only a disk file can be reached.
answer stream_reaches(standard_stream stream, const char* path) {
  const HANDLE held = handle_of(stream);
  if (!is_disk_file(held)) {
    return answer::no;
  }
  const HANDLE named = open_to_identify(path);
  if (named == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? answer::no
                                                                          : answer::unknown;
  }
  const answer same = one_disk_file(held, named);
  CloseHandle(named);
  return same;
}

answer stream_reaches(standard_stream stream, std::FILE* input) {
  return one_disk_file(handle_of(stream), handle_of(input));
}

answer stream_reaches(standard_stream stream, const output_file& output) {
  return stream_reaches(stream, output.stream);
}

std::FILE* messages_on(standard_stream stream) {
  return stream == standard_stream::output ? stdout : stderr;
}

void hide_key(char* argument) {
  // Other processes see the command line that GetCommandLineW returns; the key is its last
  // word, blanked in its raw spelling, quotes and all.
  wchar_t* const line = GetCommandLineW();
  const text_span key = last_word(std::wstring_view(line));
  std::wmemset(line + key.begin, L' ', key.end - key.begin);
  std::memset(argument, 0, std::strlen(argument));
}

answer names_standard_output(const char* path) {
  return stream_reaches(standard_stream::output, path);
}

// A FIFO cannot be named by a path on Windows.
bool names_one_fifo(const char*, const char*) {
  return false;
}

std::FILE* open_for_reading(const char* path) {
  const std::wstring wide = to_wide(path);
  std::FILE* stream = _wfopen(wide.c_str(), L"rb");
  // Windows opens no folder as a file and says "Permission denied": say what it is.
  const DWORD attributes = stream == nullptr ? GetFileAttributesW(wide.c_str()) : 0;
  if (stream == nullptr && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
  }
  return stream;
}

bool is_directory(std::FILE* stream) {
  struct _stat64 status {};
  return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

// Windows cannot name a pipe as a file; a named pipe opened for reading is never a writer.
bool is_fed_by_standard_stream(std::FILE*) {
  return false;
}

bool is_same_file(std::FILE* input, const char* path) {
  const HANDLE in = handle_of(input);
  if (in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) {
    return false;
  }
  const HANDLE out = open_to_identify(path);
  if (out == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool same = same_disk_file(in, out);
  CloseHandle(out);
  return same;
}

namespace {

// A handle for the output: a copy of standard output's, which shares its position, so that
// the data goes where the shell left it; or the path opened for writing. OPEN_ALWAYS creates a
// missing file and, unlike "wb", leaves an existing one as it is.
HANDLE open_output_handle(const char* path, bool use_standard_output, bool& existed) {
  existed = false;
  if (use_standard_output) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE process = GetCurrentProcess();
    return DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)
               ? copy
               : INVALID_HANDLE_VALUE;
  }
  const HANDLE out =
      CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  existed = out != INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS;
  return out;
}

}  // namespace

open_result open_output(const char* path, bool use_standard_output, std::FILE* input,
                        output_file& output) {
  bool existed = false;
  const HANDLE out = open_output_handle(path, use_standard_output, existed);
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
  // Only a disk file that had bytes in it needs a cut; NUL and the console have no length.
  LARGE_INTEGER size{};
  const bool cut = existed && GetFileType(out) == FILE_TYPE_DISK && GetFileSizeEx(out, &size) &&
                   size.QuadPart > 0;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    return give_up(open_result::failed);
  }
  output.stream = _fdopen(descriptor, "wb");
  if (output.stream == nullptr) {
    _close(descriptor);  // closes the handle too
    return open_result::failed;
  }
  output.descriptor = descriptor;
  output.cut_when_done = cut;
  return open_result::opened;
}

bool is_pipe(const output_file& output) {
  return GetFileType(handle_of(output.stream)) == FILE_TYPE_PIPE;
}

// SetEndOfFile ends the file at the handle's position, which the unbuffered stream keeps just
// past the last byte written.
bool cut_at_current_position(const output_file& output) {
  return SetEndOfFile(handle_of(output.stream)) != 0;
}

std::optional<std::uint64_t> regular_file_length(std::FILE* stream) {
  struct _stat64 status {};
  if (_fstat64(_fileno(stream), &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

bool seek_to(std::FILE* stream, std::uint64_t offset) {
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

void use_binary_mode(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

bool is_terminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

shell command_shell() {
  return shell::cmd;
}

bool write_text(std::FILE* stream, std::string_view text) {
  const HANDLE console = handle_of(stream);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  }
  // What the stream holds goes first, so that the console shows it in its order.
  if (std::fflush(stream) != 0) {
    return false;
  }
  const std::wstring wide = to_wide(text);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (WriteConsoleW(console, wide.data() + done, count, &written, nullptr) == 0 || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace keyadd::platform
