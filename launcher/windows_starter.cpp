// Vorlune.exe on Windows: the starter of the program in _internal; built twice from this file,
// as Vorlune.exe (GUI subsystem: no console window when double-clicked) and as its console twin
// Vorlune.com (console subsystem: cmd and PowerShell, which prefer .com to .exe when the user
// types `Vorlune`, wait for it, show its output in place and get its exit code).
//
// Windows looks for a program's DLLs beside its executable and in the system folders, never in
// a subfolder. This starter imports nothing but Windows itself: it restricts the DLL search of
// the process to its own folder, System32 and the _internal folder beside it (never the current
// folder, never PATH, where a foreign copy of a DLL of the same name may lie), loads the program
// library _internal\Vorlune.dll (Qt, FFmpeg and the C++ runtime lie beside it) and runs it in
// this process with this process's command line. The program's installation folder therefore
// stays the folder of this executable, which the program reads from the process itself. A build
// tree has no _internal: there the library lies beside the starter and the DLLs it needs are
// found the system's usual way (PATH).
//
// When the library can't be loaded, the starter names the file at fault and what to do: a file
// that is missing (unpack the ZIP file again), or one that Windows or an antivirus program
// blocked (unblock or allow it), on the console it was started from, or in a message box when
// there is none, and ends with exit code 1.
#include "starter_support.h"

#include <windows.h>

#include <shellapi.h>

using starter::append;
using starter::kPathCapacity;

namespace {

constexpr int kBrokenPackageExit = 1;
using ProgramMain = int (*)(int, char **);

wchar_t g_folder[kPathCapacity];   // the folder of this executable
wchar_t g_internal[kPathCapacity]; // where the library's DLLs are looked for
wchar_t g_library[kPathCapacity];  // the program library tried last
wchar_t g_file[kPathCapacity];     // the file at fault
wchar_t g_importer[kPathCapacity]; // the file that needs it
wchar_t g_message[4 * kPathCapacity];

bool file_exists(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool leads_somewhere(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Writes `text` to the standard error stream, or to the console of the parent process when
// that stream leads nowhere (a GUI-subsystem program started from cmd). False when nobody
// can have seen it.
bool write_error(const wchar_t *text)
{
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (!leads_somewhere(stream)) {
        // ERROR_ACCESS_DENIED: attached to a console already
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
            return false;
        stream = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        if (stream == INVALID_HANDLE_VALUE) return false;
    }
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(stream, &mode))
        return WriteConsoleW(stream, text, lstrlenW(text), &written, nullptr) != 0;
    static char bytes[4 * 3 * kPathCapacity];
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return size > 1 && WriteFile(stream, bytes, DWORD(size - 1), &written, nullptr) != 0;
}

// The system's words for `error`, without the final full stop.
void describe(DWORD error, wchar_t *reason, DWORD capacity)
{
    reason[0] = 0;
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   reason, capacity, nullptr);
    for (int i = lstrlenW(reason); i > 0 && (reason[i - 1] == L'\r' || reason[i - 1] == L'\n' ||
                                             reason[i - 1] == L' ' || reason[i - 1] == L'.');
         --i)
        reason[i - 1] = 0;
    if (!reason[0]) wsprintfW(reason, L"Windows error %lu", error);
}

// Says why the program library could not be loaded, on the console or in a message box, and
// returns the exit code.
int fail(DWORD error)
{
    static wchar_t reason[1024];
    describe(error, reason, 1024);
    const DWORD capacity = sizeof g_message / sizeof g_message[0];
    const starter::LoadFailure kind = starter::load_failure_kind(error);

    // The file at fault: a blocked one, else one that is missing, else the library itself.
    const bool blocked = kind == starter::LoadFailure::Blocked;
    bool dependency = false;
    g_file[0] = 0;
    if (blocked) {
        DWORD cause = error;
        if (starter::find_blocked_file(g_library, g_internal, g_file, &cause))
            describe(cause, reason, 1024);
    } else if (file_exists(g_library)) {
        dependency = starter::find_missing_dll(g_library, g_internal, g_file, g_importer);
    }
    if (!g_file[0]) append(g_file, kPathCapacity, g_library);

    // The file at fault and the system's words, or the missing DLL, who needs it and where.
    const wchar_t *const blocked_arguments[] = {g_file, reason};
    const wchar_t *const missing_arguments[] = {g_library, g_file, g_importer, g_internal};
    const wchar_t *const other_arguments[] = {g_library, reason};
    const auto say = [&](const wchar_t *blocked_text, const wchar_t *missing_text,
                         const wchar_t *other_text) {
        if (blocked)
            starter::fill(g_message, capacity, blocked_text, blocked_arguments, 2);
        else if (dependency)
            starter::fill(g_message, capacity, missing_text, missing_arguments, 4);
        else
            starter::fill(g_message, capacity, other_text, other_arguments, 2);
    };

    say(L"Vorlune: cannot start: Windows or an antivirus program blocked %1 (%2). If the ZIP "
        L"file came from the internet, unblock it before unpacking it (right-click the ZIP "
        L"file, Properties, tick Unblock, OK) and unpack it again; otherwise allow the file in "
        L"the antivirus program.\r\n",
        L"Vorlune: cannot start: cannot load %1: %2 is missing (%3 needs it; it belongs in %4). "
        L"Unpack the whole ZIP file again and keep the media and _internal folders. If the file "
        L"disappears again, an antivirus program may have quarantined it: restore or allow it "
        L"there.\r\n",
        L"Vorlune: cannot start: cannot load %1: %2. Unpack the whole ZIP file again and keep "
        L"the media and _internal folders.\r\n");
    if (write_error(g_message)) return kBrokenPackageExit;

    say(L"Vorlune kan ikke starte: Windows eller et antivirusprogram blokkerte %1 (%2).\n\nKom "
        L"ZIP-filen fra Internett: h\u00f8yreklikk p\u00e5 den, velg Egenskaper, kryss av for "
        L"Fjern blokkering, trykk OK og pakk den ut p\u00e5 nytt. Ellers: tillat filen i "
        L"antivirusprogrammet.",
        L"Vorlune kan ikke starte: %2 mangler (%3 trenger den; den h\u00f8rer hjemme i %4)."
        L"\n\nPakk ut hele ZIP-filen p\u00e5 nytt. Behold media- og _internal-mappene. "
        L"Forsvinner filen igjen, kan et antivirusprogram ha satt den i karantene: gjenopprett "
        L"eller tillat den der.",
        L"Vorlune kan ikke starte: %1 kan ikke lastes (%2).\n\nPakk ut hele ZIP-filen p\u00e5 "
        L"nytt. Behold media- og _internal-mappene.");
    MessageBoxW(nullptr, g_message, L"Vorlune", MB_OK | MB_ICONERROR);
    return kBrokenPackageExit;
}

// The process's arguments in the local 8-bit encoding, for the program's argc and argv (the
// program reads its options as wide text from the process itself).
char **ansi_arguments(int *count)
{
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), count);
    if (!wide) {
        *count = 0;
        return nullptr;
    }
    char **arguments = static_cast<char **>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(char *) * (*count + 1)));
    for (int i = 0; arguments && i < *count; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        arguments[i] = static_cast<char *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + 1));
        if (arguments[i])
            WideCharToMultiByte(CP_ACP, 0, wide[i], -1, arguments[i], size, nullptr, nullptr);
    }
    LocalFree(wide);
    return arguments;
}

} // namespace

// The entry of both builds (the MinGW runtime calls main() in a GUI-subsystem program too).
int main()
{
    const DWORD length = GetModuleFileNameW(nullptr, g_folder, kPathCapacity);
    if (length == 0 || length >= kPathCapacity) return fail(GetLastError());
    for (DWORD i = length; i > 0; --i) {
        if (g_folder[i - 1] == L'\\' || g_folder[i - 1] == L'/') {
            g_folder[i - 1] = 0;
            break;
        }
    }

    // The packaged layout: _internal\Vorlune.dll, with every DLL it needs beside it.
    g_internal[0] = 0;
    append(g_internal, kPathCapacity, g_folder);
    append(g_internal, kPathCapacity, L"\\_internal");
    g_library[0] = 0;
    append(g_library, kPathCapacity, g_internal);
    append(g_library, kPathCapacity, L"\\Vorlune.dll");
    HMODULE program = nullptr;
    if (file_exists(g_library)) {
        // For the program library, its DLLs, and every DLL Qt loads later (plugins and the DLLs
        // they need): the installation folder, _internal and System32, nothing else.
        if (!starter::restrict_dll_search(g_internal)) return fail(GetLastError());
        program = LoadLibraryExW(g_library, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    } else {
        wchar_t beside[kPathCapacity] = L"";
        append(beside, kPathCapacity, g_folder);
        append(beside, kPathCapacity, L"\\Vorlune.dll");
        if (file_exists(beside)) { // a build tree
            g_library[0] = 0;
            append(g_library, kPathCapacity, beside);
            g_internal[0] = 0;
            append(g_internal, kPathCapacity, g_folder);
        }
        program = LoadLibraryExW(g_library, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!program) return fail(GetLastError());
    const auto entry = reinterpret_cast<ProgramMain>(
        reinterpret_cast<void *>(GetProcAddress(program, "vorlune_main")));
    if (!entry) return fail(GetLastError());

    int count = 0;
    char **arguments = ansi_arguments(&count);
    char program_name[] = "Vorlune.exe";
    char *fallback[] = {program_name, nullptr};
    if (!arguments || count == 0) {
        arguments = fallback;
        count = 1;
    }
    return entry(count, arguments);
}
