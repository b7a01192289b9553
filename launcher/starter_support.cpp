#include "starter_support.h"

namespace starter {

namespace {

// Codes newer than MinGW's headers.
constexpr DWORD kVirusInfected = 225;
constexpr DWORD kVirusDeleted = 226;
constexpr DWORD kInvalidImageHash = 577;
constexpr DWORD kDisabledNoSaferUi = 786;
constexpr DWORD kDisabledByPolicy = 1260;
constexpr DWORD kIntegrityFirst = 4550; // ERROR_SYSTEM_INTEGRITY_ROLLBACK_DETECTED
constexpr DWORD kIntegrityLast = 4559;  // ERROR_SYSTEM_INTEGRITY_REPUTATION_OFFLINE
constexpr DWORD kReputationUnfriendly = 4580;
constexpr DWORD kReputationUnattainable = 4581;

// A package holds a few dozen DLLs; the walk gives up beyond this many names.
constexpr int kMaxNames = 256;
constexpr DWORD kNameCapacity = MAX_PATH;
constexpr DWORD kNamesCapacity = 64 * 1024;

bool file_exists(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool starts_with(const wchar_t *text, const wchar_t *prefix)
{
    const int length = lstrlenW(prefix);
    return CompareStringOrdinal(text, length < lstrlenW(text) ? length : lstrlenW(text), prefix,
                                length, TRUE) == CSTR_EQUAL;
}

void join(wchar_t *target, const wchar_t *folder, const wchar_t *name)
{
    target[0] = 0;
    append(target, kPathCapacity, folder);
    append(target, kPathCapacity, L"\\");
    append(target, kPathCapacity, name);
}

// The folder of this executable.
const wchar_t *executable_folder()
{
    static wchar_t folder[kPathCapacity];
    if (!folder[0]) {
        const DWORD length = GetModuleFileNameW(nullptr, folder, kPathCapacity);
        if (length == 0 || length >= kPathCapacity) {
            folder[0] = 0;
            return folder;
        }
        for (DWORD i = length; i > 0; --i) {
            if (folder[i - 1] == L'\\' || folder[i - 1] == L'/') {
                folder[i - 1] = 0;
                break;
            }
        }
    }
    return folder;
}

const wchar_t *system_folder()
{
    static wchar_t folder[kPathCapacity];
    if (!folder[0]) GetSystemDirectoryW(folder, kPathCapacity);
    return folder;
}

// The DLLs met from a library through its imports, breadth first: every name once (as the
// loader loads each DLL once), with where it was found.
struct Walk
{
    enum class Place { Package, System, Nowhere };
    wchar_t names[kMaxNames][kNameCapacity];
    wchar_t importers[kMaxNames][kNameCapacity];
    Place places[kMaxNames];
    int count = 0;
};

Walk g_walk;
wchar_t g_names[kNamesCapacity];
wchar_t g_path[kPathCapacity];

const wchar_t *file_name(const wchar_t *path)
{
    const wchar_t *name = path;
    for (const wchar_t *c = path; *c; ++c) {
        if (*c == L'\\' || *c == L'/') name = c + 1;
    }
    return name;
}

// Where the restricted search finds `name`: the package (`folder` or the executable's folder),
// with its path in `path`, or Windows.
Walk::Place find_dll(const wchar_t *name, const wchar_t *folder, wchar_t *path)
{
    join(path, folder, name);
    if (file_exists(path)) return Walk::Place::Package;
    join(path, executable_folder(), name);
    if (file_exists(path)) return Walk::Place::Package;
    if (starts_with(name, L"api-ms-") || starts_with(name, L"ext-ms-")) return Walk::Place::System;
    join(path, system_folder(), name);
    if (file_exists(path)) return Walk::Place::System;
    return Walk::Place::Nowhere;
}

bool seen(const Walk &walk, const wchar_t *name)
{
    for (int i = 0; i < walk.count; ++i) {
        if (CompareStringOrdinal(walk.names[i], -1, name, -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
}

// Walks the imports from `library`; `visit(path)` is called for each file of the package in the
// order met (the library first) and ends the walk when it returns true. Returns that verdict.
template <typename Visit>
bool walk_imports(const wchar_t *library, const wchar_t *folder, Visit visit)
{
    Walk &walk = g_walk;
    walk.count = 0;
    // The first entry is the library itself.
    walk.names[0][0] = 0;
    append(walk.names[0], kNameCapacity, file_name(library));
    walk.importers[0][0] = 0;
    walk.places[0] = Walk::Place::Package;
    walk.count = 1;
    for (int next = 0; next < walk.count; ++next) {
        if (walk.places[next] != Walk::Place::Package) continue;
        const wchar_t *path = library;
        static wchar_t found[kPathCapacity];
        if (next > 0) {
            find_dll(walk.names[next], folder, found);
            path = found;
        }
        if (visit(path, next)) return true;
        if (!imported_dlls(path, g_names, kNamesCapacity)) continue;
        for (const wchar_t *name = g_names; *name; name += lstrlenW(name) + 1) {
            if (seen(walk, name) || walk.count >= kMaxNames) continue;
            const int index = walk.count++;
            walk.names[index][0] = 0;
            append(walk.names[index], kNameCapacity, name);
            walk.importers[index][0] = 0;
            append(walk.importers[index], kNameCapacity, walk.names[next]);
            walk.places[index] = find_dll(name, folder, g_path);
            if (walk.places[index] == Walk::Place::Nowhere && visit(nullptr, index)) return true;
        }
    }
    return false;
}

// A read-only view of a whole file.
class FileView
{
public:
    explicit FileView(const wchar_t *path)
    {
        _file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (_file == INVALID_HANDLE_VALUE) return;
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(_file, &size) || size.QuadPart <= 0 || size.QuadPart > 0x7fffffff)
            return;
        _mapping = CreateFileMappingW(_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!_mapping) return;
        _data = static_cast<const BYTE *>(MapViewOfFile(_mapping, FILE_MAP_READ, 0, 0, 0));
        if (_data) _size = DWORD(size.QuadPart);
    }
    ~FileView()
    {
        if (_data) UnmapViewOfFile(_data);
        if (_mapping) CloseHandle(_mapping);
        if (_file != INVALID_HANDLE_VALUE) CloseHandle(_file);
    }
    FileView(const FileView &) = delete;
    FileView &operator=(const FileView &) = delete;

    // `count` bytes at `offset`, or null when they are not all inside the file.
    const BYTE *at(DWORD offset, DWORD count) const
    {
        if (!_data || offset > _size || count > _size - offset) return nullptr;
        return _data + offset;
    }

private:
    HANDLE _file = INVALID_HANDLE_VALUE;
    HANDLE _mapping = nullptr;
    const BYTE *_data = nullptr;
    DWORD _size = 0;
};

} // namespace

void append(wchar_t *target, DWORD capacity, const wchar_t *text)
{
    DWORD length = lstrlenW(target);
    while (*text && length + 1 < capacity)
        target[length++] = *text++;
    target[length] = 0;
}

void fill(wchar_t *target, DWORD capacity, const wchar_t *pattern, const wchar_t *const *arguments,
          int count)
{
    if (capacity == 0) return;
    DWORD length = 0;
    const auto put = [&](const wchar_t *text, int most) {
        for (; *text && most != 0 && length + 1 < capacity; --most)
            target[length++] = *text++;
    };
    for (const wchar_t *at = pattern; *at && length + 1 < capacity; ++at) {
        if (at[0] == L'%' && at[1] == L'%') {
            put(at, 1);
            ++at;
        } else if (at[0] == L'%' && at[1] >= L'1' && at[1] <= L'9' && at[1] - L'1' < count) {
            put(arguments[at[1] - L'1'], -1);
            ++at;
        } else {
            put(at, 1);
        }
    }
    target[length] = 0;
}

LoadFailure load_failure_kind(DWORD error)
{
    switch (error) {
    case ERROR_MOD_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return LoadFailure::Missing;
    case kVirusInfected:
    case kVirusDeleted:
    case kInvalidImageHash:
    case kDisabledNoSaferUi:
    case kDisabledByPolicy:
    case kReputationUnfriendly:
    case kReputationUnattainable:
        return LoadFailure::Blocked;
    default:
        return error >= kIntegrityFirst && error <= kIntegrityLast ? LoadFailure::Blocked
                                                                   : LoadFailure::Other;
    }
}

bool restrict_dll_search(const wchar_t *folder)
{
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) return false;
    return AddDllDirectory(folder) != nullptr;
}

bool imported_dlls(const wchar_t *path, wchar_t *names, DWORD capacity)
{
    if (capacity < 1) return false;
    names[0] = 0;
    const FileView file(path);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(file.at(0, sizeof(IMAGE_DOS_HEADER)));
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return false;
    const DWORD nt_offset = DWORD(dos->e_lfanew);
    const auto *signature = reinterpret_cast<const DWORD *>(file.at(nt_offset, sizeof(DWORD)));
    const auto *header = reinterpret_cast<const IMAGE_FILE_HEADER *>(
        file.at(nt_offset + sizeof(DWORD), sizeof(IMAGE_FILE_HEADER)));
    if (!signature || *signature != IMAGE_NT_SIGNATURE || !header) return false;
    const DWORD optional_offset = nt_offset + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    const auto *magic = reinterpret_cast<const WORD *>(file.at(optional_offset, sizeof(WORD)));
    if (!magic) return false;
    const IMAGE_DATA_DIRECTORY *directory = nullptr;
    if (*magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const auto *optional = reinterpret_cast<const IMAGE_OPTIONAL_HEADER64 *>(
            file.at(optional_offset, sizeof(IMAGE_OPTIONAL_HEADER64)));
        if (!optional || optional->NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return false;
        directory = &optional->DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    } else if (*magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        const auto *optional = reinterpret_cast<const IMAGE_OPTIONAL_HEADER32 *>(
            file.at(optional_offset, sizeof(IMAGE_OPTIONAL_HEADER32)));
        if (!optional || optional->NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return false;
        directory = &optional->DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    } else {
        return false;
    }
    const DWORD sections_offset = optional_offset + header->SizeOfOptionalHeader;
    const auto *sections = reinterpret_cast<const IMAGE_SECTION_HEADER *>(file.at(
        sections_offset, DWORD(header->NumberOfSections) * sizeof(IMAGE_SECTION_HEADER)));
    if (!sections) return false;
    // The file offset of a relative virtual address; 0 when no section holds it.
    const auto offset_of = [&](DWORD rva) -> DWORD {
        for (WORD i = 0; i < header->NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER &section = sections[i];
            const DWORD extent = section.Misc.VirtualSize > section.SizeOfRawData
                                     ? section.Misc.VirtualSize
                                     : section.SizeOfRawData;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent &&
                rva - section.VirtualAddress < section.SizeOfRawData)
                return section.PointerToRawData + (rva - section.VirtualAddress);
        }
        return 0;
    };
    if (directory->VirtualAddress == 0) return true; // imports nothing
    DWORD offset = offset_of(directory->VirtualAddress);
    DWORD used = 0;
    for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
            offset ? file.at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)) : nullptr);
        if (!entry) return false;
        if (entry->Name == 0) break; // the table's end
        const DWORD name_offset = offset_of(entry->Name);
        const char *name = reinterpret_cast<const char *>(name_offset ? file.at(name_offset, 1) : nullptr);
        if (!name) return false;
        int length = 0;
        while (file.at(name_offset + length, 1) && name[length] && length < int(kNameCapacity) - 1)
            ++length;
        if (used + length + 2 > capacity) return false;
        const int written = MultiByteToWideChar(CP_ACP, 0, name, length, names + used, length);
        used += written;
        names[used++] = 0;
        names[used] = 0;
    }
    return true;
}

bool find_missing_dll(const wchar_t *library, const wchar_t *folder, wchar_t *missing,
                      wchar_t *importer)
{
    return walk_imports(library, folder, [&](const wchar_t *path, int index) {
        if (path) return false; // found: the walk goes on
        missing[0] = 0;
        append(missing, kPathCapacity, g_walk.names[index]);
        importer[0] = 0;
        append(importer, kPathCapacity, g_walk.importers[index]);
        return true;
    });
}

bool find_blocked_file(const wchar_t *library, const wchar_t *folder, wchar_t *blocked,
                       DWORD *error)
{
    return walk_imports(library, folder, [&](const wchar_t *path, int) {
        if (!path) return false; // missing: not this question
        // A block refuses the file when it is opened for running or mapped as a program image:
        // antivirus programs at the open, code integrity (Smart App Control, WDAC) at the map.
        DWORD cause = ERROR_SUCCESS;
        const HANDLE file =
            CreateFileW(path, GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            cause = GetLastError();
        } else {
            const HANDLE image =
                CreateFileMappingW(file, nullptr, PAGE_EXECUTE_READ | SEC_IMAGE, 0, 0, nullptr);
            if (image)
                CloseHandle(image);
            else
                cause = GetLastError();
            CloseHandle(file);
        }
        if (load_failure_kind(cause) != LoadFailure::Blocked) return false;
        blocked[0] = 0;
        append(blocked, kPathCapacity, path);
        *error = cause;
        return true;
    });
}

} // namespace starter
