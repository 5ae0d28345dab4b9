#!/usr/bin/python3
"""Checks the Windows binaries of a cross build as a host would see them.

Usage: check_pe_files.py BIN_DIR

For each module: a 32-bit x86 DLL, exactly the three exports by name, its own
file name in the export directory, imports from the system DLLs and Vft32.dll
only (the C and C++ runtimes linked in), and a string table holding exactly
the texts below. Vft32.dll and the programs get the architecture and import
checks. Prints one line per file and exits non-zero when anything is off.
"""

import pathlib
import sys

import pefile

MODULE_EXPORTS = {"vfAction", "vfExpress", "vfGetInfo"}
HOST_LIBRARY_FUNCTIONS = {"vft32DupKeySeq", "vft32FindKey", "IsSameOption", "MakeFilm"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
RUNTIME_DLL_PREFIXES = ("libgcc", "libstdc++", "libwinpthread")

OUT_OF_MEMORY = (
    "Insufficient memory. Please close other programs to free system resources and try again."
)


def module_strings(colour):
    return {
        2: OUT_OF_MEMORY,
        300: "Kestrovale Sundermark " + colour,
        310: "Sundermark " + colour,
        320: "Kestrovale",
        360: "Sundermark " + colour,
        370: "Kestrovale",
    }


MODULES = {
    "SundBlue.vft": module_strings("Blue"),
    "SundRed.vft": module_strings("Red"),
    "SundGreen.vft": module_strings("Green"),
}


def check_architecture(pe, problems):
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        problems.append("machine is 0x%04x, not i386" % pe.FILE_HEADER.Machine)
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        problems.append("not a PE32 image")


def check_is_dll(pe, problems):
    if not pe.is_dll():
        problems.append("not marked as a DLL")


def imports(pe):
    """{lower-case DLL name: set of imported function names}"""
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = {i.name.decode() if i.name else "#%d" % i.ordinal for i in entry.imports}
        found.setdefault(entry.dll.decode().lower(), set()).update(names)
    return found


def check_no_runtime_dlls(imported, problems):
    for dll in imported:
        if dll.startswith(RUNTIME_DLL_PREFIXES):
            problems.append("imports the runtime DLL %s" % dll)


def check_imports_within(imported, allowed, problems):
    check_no_runtime_dlls(imported, problems)
    for dll in sorted(set(imported) - allowed):
        if dll.startswith(RUNTIME_DLL_PREFIXES):
            continue  # said above
        problems.append("imports %s, which is not among %s" % (dll, ", ".join(sorted(allowed))))


def exports(pe, problems):
    """(export directory name, set of exported names)"""
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        problems.append("no export directory")
        return None, set()
    directory = pe.DIRECTORY_ENTRY_EXPORT
    names = set()
    for symbol in directory.symbols:
        if symbol.name is None:
            problems.append("ordinal %d is exported without a name" % symbol.ordinal)
        else:
            names.add(symbol.name.decode())
    return directory.name.decode(), names


def string_table(pe, problems):
    """{string ID: text} of every RT_STRING block."""
    table = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        problems.append("no resources")
        return table
    for resource_type in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if resource_type.id != pefile.RESOURCE_TYPE["RT_STRING"]:
            continue
        for block in resource_type.directory.entries:
            for language in block.directory.entries:
                data = language.data.struct
                raw = pe.get_data(data.OffsetToData, data.Size)
                read_string_block(block.id, raw, table, problems)
    return table


def read_string_block(block_id, raw, table, problems):
    # A block holds 16 counted UTF-16 strings, IDs (block - 1) * 16 ... + 15.
    offset = 0
    for index in range(16):
        length = int.from_bytes(raw[offset : offset + 2], "little")
        offset += 2
        if length:
            string_id = (block_id - 1) * 16 + index
            text = raw[offset : offset + 2 * length].decode("utf-16-le")
            if string_id in table:
                problems.append("string %d appears twice" % string_id)
            table[string_id] = text
        offset += 2 * length


def check_module(path, expected_strings):
    problems = []
    pe = pefile.PE(str(path))
    check_architecture(pe, problems)
    check_is_dll(pe, problems)

    directory_name, names = exports(pe, problems)
    if directory_name is not None and directory_name != path.name:
        problems.append("export directory is named %r, not %r" % (directory_name, path.name))
    if names != MODULE_EXPORTS:
        problems.append("exports %s instead of %s" % (sorted(names), sorted(MODULE_EXPORTS)))

    imported = imports(pe)
    check_imports_within(imported, SYSTEM_DLLS | {"vft32.dll"}, problems)
    from_host = imported.get("vft32.dll", set())
    if from_host != HOST_LIBRARY_FUNCTIONS:
        problems.append(
            "imports %s from Vft32.dll instead of %s"
            % (sorted(from_host), sorted(HOST_LIBRARY_FUNCTIONS))
        )

    table = string_table(pe, problems)
    for string_id in sorted(set(table) | set(expected_strings)):
        if table.get(string_id) != expected_strings.get(string_id):
            problems.append(
                "string %d is %r, expected %r"
                % (string_id, table.get(string_id), expected_strings.get(string_id))
            )
    summary = "i386 DLL, exports %s as %s, imports %s, %d strings" % (
        ", ".join(sorted(names)),
        directory_name,
        ", ".join(sorted(imported)),
        len(table),
    )
    return summary, problems


def check_host_library(path):
    problems = []
    pe = pefile.PE(str(path))
    check_architecture(pe, problems)
    check_is_dll(pe, problems)
    directory_name, names = exports(pe, problems)
    if directory_name != path.name:
        problems.append("export directory is named %r, not %r" % (directory_name, path.name))
    missing = HOST_LIBRARY_FUNCTIONS - names
    if missing:
        problems.append("does not export %s" % ", ".join(sorted(missing)))
    imported = imports(pe)
    check_imports_within(imported, SYSTEM_DLLS, problems)
    summary = "i386 DLL, exports %d names as %s, imports %s" % (
        len(names),
        directory_name,
        ", ".join(sorted(imported)),
    )
    return summary, problems


def check_program(path):
    problems = []
    pe = pefile.PE(str(path))
    check_architecture(pe, problems)
    imported = imports(pe)
    check_no_runtime_dlls(imported, problems)
    return "i386 program, imports %s" % ", ".join(sorted(imported)), problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    bin_dir = pathlib.Path(argv[1])
    checks = [(bin_dir / name, lambda p, s=strings: check_module(p, s)) for name, strings in
              MODULES.items()]
    checks.append((bin_dir / "Vft32.dll", check_host_library))
    checks += [(program, check_program) for program in sorted(bin_dir.glob("*.exe"))]

    failed = False
    for path, check in checks:
        if not path.exists():
            print("FAIL %s: missing" % path.name)
            failed = True
            continue
        summary, problems = check(path)
        print("%s %s: %s" % ("FAIL" if problems else "ok  ", path.name, summary))
        for problem in problems:
            print("       " + problem)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
