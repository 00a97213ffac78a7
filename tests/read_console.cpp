// SPDX-License-Identifier: MIT
// Runs a program in a console of its own and reads back what the console shows, as a person
// would see it: read_console LINE OUT runs the command line that the file LINE holds (UTF-8)
// and writes the console's text, its rows' trailing blanks cut, and "status N" to the file OUT
// (UTF-8). read_console --type LINE OUT starts cmd.exe there instead and types the line at its
// prompt, key by key as a paste gives it, then exit. The Windows check compiles it alone.
#include <windows.h>

#include <cstdio>
#include <string>

#include "windows_text.hpp"

namespace {

// The console's rows up to the cursor's, each without its trailing blanks.
std::wstring console_text(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console, &info);
  std::wstring text;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, line.data(), info.dwSize.X, COORD{0, row}, &read);
    line.resize(read);
    line.erase(line.find_last_not_of(L' ') + 1);
    text += line + L"\n";
  }
  return text;
}

// Each character as the console's input gets it from the keyboard: a key pressed and let go.
void type_into(HANDLE input, const std::wstring& text) {
  for (const wchar_t character : text) {
    INPUT_RECORD keys[2]{};
    for (int k = 0; k < 2; ++k) {
      keys[k].EventType = KEY_EVENT;
      keys[k].Event.KeyEvent.bKeyDown = k == 0;
      keys[k].Event.KeyEvent.wRepeatCount = 1;
      keys[k].Event.KeyEvent.wVirtualKeyCode = character == L'\r' ? VK_RETURN : 0;
      keys[k].Event.KeyEvent.uChar.UnicodeChar = character;
    }
    DWORD written = 0;
    WriteConsoleInputW(input, keys, 2, &written);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool typed = argc == 4 && std::wstring(argv[1]) == L"--type";
  if (argc != 3 && !typed) {
    std::fputs("usage: read_console [--type] LINE OUT\n", stderr);
    return 2;
  }
  const std::wstring text = wide(read_whole(argv[typed ? 2 : 1]));
  std::wstring line = typed ? L"cmd.exe" : text;
  FreeConsole();
  if (AllocConsole() == 0) {
    std::fprintf(stderr, "read_console: no console: error %lu\n", GetLastError());
    return 2;
  }
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  // Wide enough that no line of the report wraps.
  SetConsoleScreenBufferSize(console, COORD{400, 200});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    std::fprintf(stderr, "read_console: cannot start the program: error %lu\n", GetLastError());
    return 2;
  }
  if (typed) {
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    type_into(input, text + L"\rexit %ERRORLEVEL%\r");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  std::ofstream out(argv[typed ? 3 : 2], std::ios::binary);
  out << utf8(console_text(console)) << "status " << status << "\n";
  return 0;
}
