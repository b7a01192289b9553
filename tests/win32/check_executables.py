#!/usr/bin/python3
"""Checks the Windows executables as built: what Windows reads from them.

    check_executables.py --version X.Y.Z --starter Vorlune.exe [--console Vorlune.com]
                         [--program Vorlune.dll] [--player edderkopper_avspiller.exe]
                         [--plugin ffmpegmediaplugin.dll]

- Vorlune.exe, Vorlune.com and edderkopper_avspiller.exe: 64-bit; the GUI subsystem (no console
  window when double-clicked), but the console subsystem for Vorlune.com, the console twin that
  cmd and PowerShell wait for; the version resource (fixed numbers, string table, translation)
  with the values their users see in Properties (the version: --version, the build's
  PROJECT_VERSION); and the application manifest (resource 1 of
  type RT_MANIFEST): run as the user (asInvoker), Windows 10 and 11 as supported systems,
  per-monitor DPI awareness version 2 as Qt sets it (with the older true/pm form), and paths
  longer than 260 characters (longPathAware).
- Vorlune.exe and Vorlune.com are starters of the program in _internal: they may import
  Windows' own DLLs only, since nothing of Qt, FFmpeg or the MinGW runtime lies beside them.
- Vorlune.dll, the program library, exports the entry the starters call.
- ffmpegmediaplugin.dll, the FFmpeg backend the program ships (backend/), imports no Media
  Foundation DLL (MF.dll, MFPlat.DLL, MFReadWrite.dll ...), which Windows N and KN editions
  lack: a plugin that imports one cannot load there.

Prints one line per finding and exits 1 when anything is wrong. Uses Debian's python3-pefile.
"""
import argparse
import sys
import xml.etree.ElementTree as ElementTree

import pefile

# Set from --version: "X.Y.Z" and (X, Y, Z, 0).
VERSION_TEXT = ""
VERSION = ()
# The string table of each role, less FileVersion and ProductVersion (VERSION_TEXT both).
EXPECTED_STRINGS = {
    "starter": {
        "CompanyName": "",
        "FileDescription": "Vorlune",
        "InternalName": "Vorlune",
        "OriginalFilename": "Vorlune.exe",
        "ProductName": "Vorlune",
    },
    "console": {
        "CompanyName": "",
        "FileDescription": "Vorlune (console)",
        "InternalName": "Vorlune",
        "OriginalFilename": "Vorlune.com",
        "ProductName": "Vorlune",
    },
    "player": {
        "CompanyName": "",
        "FileDescription": "Vorlune standalone player",
        "InternalName": "edderkopper_avspiller",
        "OriginalFilename": "edderkopper_avspiller.exe",
        "ProductName": "Vorlune",
    },
}
# U.S. English, Unicode
TRANSLATION = (0x0409, 1200)
# What the starters may import: Windows itself.
STARTER_IMPORTS = {"kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll"}
# Media Foundation, and what comes with the Media Feature Pack: what the FFmpeg backend may not
# import.
MEDIA_FOUNDATION = {"mf.dll", "mfplat.dll", "mfreadwrite.dll", "mfcore.dll", "evr.dll",
                    "mfsensorgroup.dll"}
SUBSYSTEMS = {
    "starter": "IMAGE_SUBSYSTEM_WINDOWS_GUI",
    "console": "IMAGE_SUBSYSTEM_WINDOWS_CUI",
    "player": "IMAGE_SUBSYSTEM_WINDOWS_GUI",
}
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# (namespace, element): the text each windowsSettings element must hold
WINDOWS_SETTINGS = {
    ("http://schemas.microsoft.com/SMI/2016/WindowsSettings", "dpiAwareness"): "PerMonitorV2",
    ("http://schemas.microsoft.com/SMI/2005/WindowsSettings", "dpiAware"): "true/pm",
    ("http://schemas.microsoft.com/SMI/2016/WindowsSettings", "longPathAware"): "true",
}


def version_of(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def decode(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


def check_executable(path, role, problems):
    pe = pefile.PE(path)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        problems.append(f"{path}: not an x86-64 program")
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE[SUBSYSTEMS[role]]:
        problems.append(f"{path}: subsystem {pe.OPTIONAL_HEADER.Subsystem}, "
                        f"not {SUBSYSTEMS[role]}")
    check_manifest(pe, path, problems)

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
    expected = dict(EXPECTED_STRINGS[role], FileVersion=VERSION_TEXT, ProductVersion=VERSION_TEXT)
    if strings != expected:
        for key in sorted(set(strings) | set(expected)):
            if strings.get(key) != expected.get(key):
                problems.append(f"{path}: {key} is {strings.get(key)!r}, "
                                f"expected {expected.get(key)!r}")
    return pe


def manifest_of(pe):
    """The bytes of resource 1 of type RT_MANIFEST, or None."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            if name.id != CREATEPROCESS_MANIFEST_RESOURCE_ID:
                continue
            for language in name.directory.entries:
                data = language.data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def check_manifest(pe, path, problems):
    manifest = manifest_of(pe)
    if manifest is None:
        problems.append(f"{path}: no application manifest (RT_MANIFEST 1)")
        return
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        problems.append(f"{path}: the manifest is no XML: {error}")
        return
    v1 = "urn:schemas-microsoft-com:asm.v1"
    v3 = "urn:schemas-microsoft-com:asm.v3"
    compatibility = "urn:schemas-microsoft-com:compatibility.v1"
    if root.tag != f"{{{v1}}}assembly" or root.get("manifestVersion") != "1.0":
        problems.append(f"{path}: the manifest's root is {root.tag}, not an assembly 1.0")
    levels = [element.get("level") for element in root.iter(f"{{{v3}}}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"{path}: requested execution levels {levels}, expected ['asInvoker']")
    systems = [element.get("Id").lower()
               for element in root.iter(f"{{{compatibility}}}supportedOS")]
    if WINDOWS_10 not in systems:
        problems.append(f"{path}: supported systems {systems} lack Windows 10 and 11 "
                        f"{WINDOWS_10}")
    settings = root.findall(f"{{{v3}}}application/{{{v3}}}windowsSettings")
    if len(settings) != 1:
        problems.append(f"{path}: {len(settings)} windowsSettings in the manifest, expected 1")
        return
    for (namespace, name), expected in WINDOWS_SETTINGS.items():
        values = [element.text.strip() if element.text else ""
                  for element in settings[0].findall(f"{{{namespace}}}{name}")]
        if values != [expected]:
            problems.append(f"{path}: manifest {name} is {values}, expected [{expected!r}]")


def imports_of(pe):
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return {decode(entry.dll).lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True, help="X.Y.Z, the build's PROJECT_VERSION")
    parser.add_argument("--starter", required=True)
    parser.add_argument("--console")
    parser.add_argument("--program")
    parser.add_argument("--player")
    parser.add_argument("--plugin")
    options = parser.parse_args()
    global VERSION_TEXT, VERSION
    parts = options.version.split(".")
    if len(parts) != 3 or not all(part.isdigit() for part in parts):
        parser.error(f"--version {options.version!r}: not X.Y.Z")
    VERSION_TEXT = options.version
    VERSION = tuple(int(part) for part in parts) + (0,)

    problems = []
    for path, role in ((options.starter, "starter"), (options.console, "console")):
        if not path:
            continue
        starter = check_executable(path, role, problems)
        foreign = imports_of(starter) - STARTER_IMPORTS
        if foreign:
            problems.append(f"{path}: imports {sorted(foreign)}, which Windows lacks")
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
    checked = [p for p in (options.starter, options.console, options.program, options.player,
                           options.plugin) if p]
    if problems:
        return 1
    print(f"PASS {', '.join(checked)}: subsystem, manifest, version resource, imports and entry "
          "as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
