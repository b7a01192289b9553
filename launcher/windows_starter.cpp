// Vorlune.exe on Windows: the starter of the program in _internal.
//
// Windows looks for a program's DLLs beside its executable and in the system folders, never in
// a subfolder. This starter imports nothing but Windows itself: it puts the _internal folder
// beside it on the DLL search path, loads the program library _internal\Vorlune.dll (Qt, FFmpeg
// and the C++ runtime lie beside it) and runs it in this process with this process's command
// line. The program's installation folder therefore stays the folder of this executable, which
// the program reads from the process itself. A build tree has no _internal: there the library
// lies beside the starter.
//
// When the library can't be loaded (a ZIP unpacked without _internal, a DLL missing), the
// starter says so on the console it was started from, or in a message box when there is none,
// and ends with exit code 1.
#include <windows.h>

#include <shellapi.h>

namespace {

constexpr DWORD kPathCapacity = 32768; // the longest path Windows knows, with its terminator
constexpr int kBrokenPackageExit = 1;
using ProgramMain = int (*)(int, char **);

wchar_t g_folder[kPathCapacity];  // the folder of this executable
wchar_t g_library[kPathCapacity]; // the program library tried last
wchar_t g_message[3 * kPathCapacity];

// Appends `text` to the terminated string `target` of `capacity` characters, cutting it short.
void append(wchar_t *target, DWORD capacity, const wchar_t *text)
{
    DWORD length = lstrlenW(target);
    while (*text && length + 1 < capacity)
        target[length++] = *text++;
    target[length] = 0;
}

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
    char bytes[3 * kPathCapacity];
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return size > 1 && WriteFile(stream, bytes, DWORD(size - 1), &written, nullptr) != 0;
}

int fail(DWORD error)
{
    wchar_t reason[1024] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                   0, reason, 1024, nullptr);
    for (int i = lstrlenW(reason); i > 0 && (reason[i - 1] == L'\r' || reason[i - 1] == L'\n' ||
                                             reason[i - 1] == L' ' || reason[i - 1] == L'.');
         --i)
        reason[i - 1] = 0;
    if (!reason[0]) wsprintfW(reason, L"Windows error %lu", error);

    g_message[0] = 0;
    const DWORD capacity = sizeof g_message / sizeof g_message[0];
    append(g_message, capacity, L"Vorlune: cannot start: cannot load ");
    append(g_message, capacity, g_library);
    append(g_message, capacity, L": ");
    append(g_message, capacity, reason);
    append(g_message, capacity, L". Unpack the whole ZIP file again and keep the media and "
                                L"_internal folders.\r\n");
    if (!write_error(g_message)) {
        g_message[0] = 0;
        append(g_message, capacity, L"Vorlune kan ikke starte: ");
        append(g_message, capacity, g_library);
        append(g_message, capacity, L" kan ikke lastes (");
        append(g_message, capacity, reason);
        append(g_message, capacity, L").\n\nPakk ut hele ZIP-filen p\u00e5 nytt. Behold media- og "
                                    L"_internal-mappene.");
        MessageBoxW(nullptr, g_message, L"Vorlune", MB_OK | MB_ICONERROR);
    }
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

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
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
    wchar_t internal[kPathCapacity] = L"";
    append(internal, kPathCapacity, g_folder);
    append(internal, kPathCapacity, L"\\_internal");
    g_library[0] = 0;
    append(g_library, kPathCapacity, internal);
    append(g_library, kPathCapacity, L"\\Vorlune.dll");
    if (file_exists(g_library)) {
        // Also where the Qt plugins' own DLLs (FFmpeg's) are looked for when Qt loads them.
        SetDllDirectoryW(internal);
    } else {
        wchar_t beside[kPathCapacity] = L"";
        append(beside, kPathCapacity, g_folder);
        append(beside, kPathCapacity, L"\\Vorlune.dll");
        if (file_exists(beside)) { // a build tree
            g_library[0] = 0;
            append(g_library, kPathCapacity, beside);
        }
    }

    const HMODULE program = LoadLibraryExW(g_library, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
