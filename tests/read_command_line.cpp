// SPDX-License-Identifier: MIT
// A Windows program for the Windows check: starts the command line in the file LINE_FILE (UTF-8,
// the program's own name first) with \\.\pipe\NAME as its input, waits until the program opens
// that input (which it does after it has hidden its key), then reads the program's command line
// from its memory as any other process can, prints it (UTF-8, one line), feeds DATA_FILE's bytes
// through the pipe and prints the program's exit status on a second line. The program's
// standard output and standard error go to the file "messages".
//
//   read_command_line.exe LINE_FILE PIPE_NAME DATA_FILE
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "windows_text.hpp"

namespace {

template <typename T>
bool read_from(HANDLE process, const void* address, T& value) {
  SIZE_T count = 0;
  return ReadProcessMemory(process, address, &value, sizeof value, &count) && count == sizeof value;
}

// The command line as the process's own block of parameters holds it now.
bool command_line_of(HANDLE process, std::wstring& line) {
  PROCESS_BASIC_INFORMATION basic{};
  ULONG size = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &size) !=
      0) {
    return false;
  }
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!read_from(process, basic.PebBaseAddress, peb) ||
      !read_from(process, peb.ProcessParameters, parameters)) {
    return false;
  }
  line.assign(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  SIZE_T count = 0;
  return ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                           parameters.CommandLine.Length, &count) &&
         count == parameters.CommandLine.Length;
}

int fail(const char* what) {
  std::printf("failed: %s (%lu)\n", what, GetLastError());
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::puts("usage: read_command_line.exe LINE_FILE PIPE_NAME DATA_FILE");
    return 2;
  }
  std::wstring line = wide(read_whole(argv[1]));
  const std::string data = read_whole(argv[3]);
  const HANDLE pipe = CreateNamedPipeW(argv[2], PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                       65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    return fail("CreateNamedPipeW");
  }
  // The program's messages go to the file "messages", away from what this program prints.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE messages =
      CreateFileW(L"messages", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                  CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = messages;
  startup.hStdOutput = messages;
  startup.hStdError = messages;
  PROCESS_INFORMATION started{};
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  // The pipe listens before the program starts, so that its open finds it ready.
  const HANDLE listener = CreateThread(
      nullptr, 0,
      [](void* listening) -> DWORD {
        return ConnectNamedPipe(static_cast<HANDLE>(listening), nullptr) ||
                       GetLastError() == ERROR_PIPE_CONNECTED
                   ? 0
                   : 1;
      },
      pipe, 0, nullptr);
  if (listener == nullptr) {
    return fail("CreateThread");
  }
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return fail("CreateProcessW");
  }
  DWORD connected = 1;
  if (WaitForSingleObject(listener, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeThread(listener, &connected) || connected != 0) {
    return fail("ConnectNamedPipe");
  }
  std::wstring seen;
  if (!command_line_of(started.hProcess, seen)) {
    return fail("reading the command line");
  }
  std::printf("%s\n", utf8(seen).c_str());
  std::fflush(stdout);
  DWORD written = 0;
  WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  FlushFileBuffers(pipe);  // until the program has read it all; closed, the pipe then ends
  CloseHandle(pipe);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  std::printf("status %lu\n", status);
  return 0;
}
