// What the Windows starters (Vorlune.exe, and its console twin Vorlune.com) need around loading
// the program library: a DLL search that looks only where the package and Windows keep DLLs,
// and, when loading fails anyway, which file is at fault and why. Windows API only: the
// starters import nothing but Windows.
#pragma once

#include <windows.h>

namespace starter {

constexpr DWORD kPathCapacity = 32768; // the longest path Windows knows, with its terminator

// Why a DLL could not be loaded, as far as the starter can tell a user what to do about it.
enum class LoadFailure {
    Missing, // a file is not there (or not where the search looks): unpack the package again
    Blocked, // Windows or an antivirus program refused the file: unblock or allow it
    Other,   // anything else: the system's own words
};

// The kind of a LoadLibrary error code: ERROR_MOD_NOT_FOUND and ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND are Missing; the codes of a file found and refused are Blocked:
// ERROR_VIRUS_INFECTED (225), ERROR_VIRUS_DELETED (226), ERROR_INVALID_IMAGE_HASH (577: code
// integrity), ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY (786), ERROR_ACCESS_DISABLED_BY_POLICY
// (1260: software restriction, AppLocker), and the system integrity codes 4550 to 4559, 4580 and
// 4581 (Windows Defender Application Control, Smart App Control).
LoadFailure load_failure_kind(DWORD error);

// From now on, this process and every DLL it loads look for DLLs only in the executable's
// folder, System32 and `folder` (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS,
// then AddDllDirectory): never in the current folder nor on PATH. False when Windows refused.
bool restrict_dll_search(const wchar_t *folder);

// The names of the DLLs that the PE file `path` imports at load time, each terminated, one after
// another, the list ended by an empty name. False when the file can't be read or is no PE file.
bool imported_dlls(const wchar_t *path, wchar_t *names, DWORD capacity);

// Follows the load-time imports of `library`, and of every DLL it finds for them in `folder`,
// and looks for each where a restricted search does (`folder`, the folder of this executable,
// System32; "api-ms-" and "ext-ms-" names are Windows' API sets). The first one that is in none
// of them: true, with its name in `missing` and the file that imports it in `importer` (both of
// kPathCapacity). False when all of them are there.
bool find_missing_dll(const wchar_t *library, const wchar_t *folder, wchar_t *missing,
                      wchar_t *importer);

// Among `library` and the DLLs it needs from `folder` (in the order the loader meets them), the
// first that Windows refuses to map as a program image for a block (load_failure_kind): true,
// with its path in `blocked` (kPathCapacity) and the error in `error`.
bool find_blocked_file(const wchar_t *library, const wchar_t *folder, wchar_t *blocked,
                       DWORD *error);

// Appends `text` to the terminated string `target` of `capacity` characters, cutting it short.
void append(wchar_t *target, DWORD capacity, const wchar_t *text);

// Writes `pattern` into `target` (of `capacity` characters, cut short), each %1 to %9 replaced
// by that argument (out of `count`; one past them stays as it is) and %% by one %.
void fill(wchar_t *target, DWORD capacity, const wchar_t *pattern, const wchar_t *const *arguments,
          int count);

} // namespace starter
