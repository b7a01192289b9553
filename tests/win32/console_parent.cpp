// console_parent PROGRAM [ARGUMENTS...]: starts PROGRAM the way cmd starts a GUI-subsystem
// program from a console window: in a console (one of its own here), with no standard handles
// and none inherited. Whatever PROGRAM shows on that console is read back from the screen
// buffer and printed on one line with its exit code:
//
//     exit 2: usage: Vorlune [-h] ... | Vorlune: error: unrecognized arguments: --bogus
//
// A program that writes only to standard streams it does not have shows nothing there.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The command line after this program's own name, as the process received it.
const wchar_t *rest_of_command_line()
{
    const wchar_t *line = GetCommandLineW();
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"') quoted = !quoted;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

std::string utf8(const std::wstring &text)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

} // namespace

int main()
{
    const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE); // where the summary goes
    std::wstring command = rest_of_command_line();
    if (command.empty()) {
        std::fputs("usage: console_parent PROGRAM [ARGUMENTS...]\n", stderr);
        return 64;
    }

    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "console_parent: no console (error %lu)\n", GetLastError());
        return 65;
    }
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO before{};
    GetConsoleScreenBufferInfo(screen, &before);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES; // and all three are null
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "console_parent: cannot start the program (error %lu)\n",
                     GetLastError());
        return 66;
    }
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // The rows the program wrote, from the cursor row before it started to the one after.
    CONSOLE_SCREEN_BUFFER_INFO after{};
    GetConsoleScreenBufferInfo(screen, &after);
    std::wstring shown;
    const SHORT width = after.dwSize.X;
    for (SHORT row = before.dwCursorPosition.Y; row <= after.dwCursorPosition.Y; ++row) {
        std::wstring line(width, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), width, COORD{0, row}, &read);
        line.resize(read);
        while (!line.empty() && line.back() == L' ')
            line.pop_back();
        if (line.empty()) continue;
        if (!shown.empty()) shown += L" | ";
        shown += line;
    }
    const std::string summary = "exit " + std::to_string(code) + ": " + utf8(shown) + "\n";
    DWORD written = 0;
    WriteFile(report, summary.data(), DWORD(summary.size()), &written, nullptr);
    return 0;
}
