#!/usr/bin/python3
"""Checks the Windows executables as built: what Windows reads from them.

    check_executables.py --starter Vorlune.exe [--program Vorlune.dll]
                         [--player edderkopper_avspiller.exe] [--plugin ffmpegmediaplugin.dll]

- Vorlune.exe and edderkopper_avspiller.exe: 64-bit, GUI subsystem, and the version resource
  (fixed numbers, string table, translation) with the values their users see in Properties.
- Vorlune.exe is the starter of the program in _internal: it may import Windows' own DLLs
  only, since nothing of Qt, FFmpeg or the MinGW runtime lies beside it.
- Vorlune.dll, the program library, exports the entry the starter calls.
- ffmpegmediaplugin.dll, the FFmpeg backend the program ships (backend/), imports no Media
  Foundation DLL (MF.dll, MFPlat.DLL, MFReadWrite.dll ...), which Windows N and KN editions
  lack: a plugin that imports one cannot load there.

Prints one line per finding and exits 1 when anything is wrong. Uses Debian's python3-pefile.
"""
import argparse
import sys

import pefile

VERSION = (1, 2, 0, 0)
EXPECTED_STRINGS = {
    "starter": {
        "CompanyName": "",
        "FileDescription": "Vorlune",
        "FileVersion": "1.2.0",
        "InternalName": "Vorlune",
        "OriginalFilename": "Vorlune.exe",
        "ProductName": "Vorlune",
        "ProductVersion": "1.2.0",
    },
    "player": {
        "CompanyName": "",
        "FileDescription": "Vorlune standalone player",
        "FileVersion": "1.2.0",
        "InternalName": "edderkopper_avspiller",
        "OriginalFilename": "edderkopper_avspiller.exe",
        "ProductName": "Vorlune",
        "ProductVersion": "1.2.0",
    },
}
# U.S. English, Unicode
TRANSLATION = (0x0409, 1200)
# What the starter may import: Windows itself.
STARTER_IMPORTS = {"kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll"}
# Media Foundation, and what comes with the Media Feature Pack: what the FFmpeg backend may not
# import.
MEDIA_FOUNDATION = {"mf.dll", "mfplat.dll", "mfreadwrite.dll", "mfcore.dll", "evr.dll",
                    "mfsensorgroup.dll"}


def version_of(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def decode(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


def check_executable(path, role, problems):
    pe = pefile.PE(path)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        problems.append(f"{path}: not an x86-64 program")
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        problems.append(f"{path}: subsystem {pe.OPTIONAL_HEADER.Subsystem}, not the GUI subsystem")

    if not hasattr(pe, "VS_FIXEDFILEINFO") or not pe.VS_FIXEDFILEINFO:
        problems.append(f"{path}: no version resource")
        return pe
    fixed = pe.VS_FIXEDFILEINFO[0]
    file_version = version_of(fixed.FileVersionMS, fixed.FileVersionLS)
    product_version = version_of(fixed.ProductVersionMS, fixed.ProductVersionLS)
    if file_version != VERSION:
        problems.append(f"{path}: numeric file version {file_version}, expected {VERSION}")
    if product_version != VERSION:
        problems.append(f"{path}: numeric product version {product_version}, expected {VERSION}")

    strings = {}
    tables = []
    translations = []
    for info in pe.FileInfo[0] if pe.FileInfo else []:
        key = decode(info.Key)
        if key == "StringFileInfo":
            for table in info.StringTable:
                tables.append(decode(table.LangID))
                strings.update({decode(k): decode(v) for k, v in table.entries.items()})
        elif key == "VarFileInfo":
            for var in info.Var:
                value = var.entry.get(b"Translation") or var.entry.get("Translation")
                if value:
                    language, codepage = value.split()
                    translations.append((int(language, 16), int(codepage, 16)))
    if tables != ["040904b0"] and tables != ["040904B0"]:
        problems.append(f"{path}: string tables {tables}, expected one for 040904B0")
    if translations != [TRANSLATION]:
        problems.append(f"{path}: translations {translations}, expected {[TRANSLATION]}")
    expected = EXPECTED_STRINGS[role]
    if strings != expected:
        for key in sorted(set(strings) | set(expected)):
            if strings.get(key) != expected.get(key):
                problems.append(f"{path}: {key} is {strings.get(key)!r}, "
                                f"expected {expected.get(key)!r}")
    return pe


def imports_of(pe):
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return {decode(entry.dll).lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--starter", required=True)
    parser.add_argument("--program")
    parser.add_argument("--player")
    parser.add_argument("--plugin")
    options = parser.parse_args()

    problems = []
    starter = check_executable(options.starter, "starter", problems)
    foreign = imports_of(starter) - STARTER_IMPORTS
    if foreign:
        problems.append(f"{options.starter}: imports {sorted(foreign)}, which Windows lacks")
    if options.player:
        check_executable(options.player, "player", problems)
    if options.program:
        program = pefile.PE(options.program)
        program.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
        exports = {decode(symbol.name)
                   for symbol in getattr(program, "DIRECTORY_ENTRY_EXPORT", None).symbols
                   if symbol.name} if hasattr(program, "DIRECTORY_ENTRY_EXPORT") else set()
        if "vorlune_main" not in exports:
            problems.append(f"{options.program}: does not export vorlune_main")

    if options.plugin:
        plugin = pefile.PE(options.plugin)
        foundation = imports_of(plugin) & MEDIA_FOUNDATION
        if foundation:
            problems.append(f"{options.plugin}: imports {sorted(foundation)}, which Windows N "
                            "and KN editions lack")

    for problem in problems:
        print(f"FAIL {problem}")
    checked = [p for p in (options.starter, options.program, options.player, options.plugin) if p]
    if problems:
        return 1
    print(f"PASS {', '.join(checked)}: subsystem, version resource, imports and entry as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
