#!/usr/bin/python3
"""Checks the Windows binaries of a cross build as a host would see them.

Usage: check_pe_files.py BIN_DIR

For each module: a 32-bit x86 DLL, exactly the three exports by name, its own
file name in the export directory, imports from the system DLLs and Vft32.dll
only (the C and C++ runtimes linked in), a string table holding exactly the
texts below, and a version resource with the project version (from
CMakeLists.txt), the copyright of LICENSE and the module's texts. A shipped
module is also lean: no debug sections, at most MODULE_SIZE_LIMIT bytes, and
according to its link map (bin/.debug/<file>.map) nothing of the C++
runtime's exceptions, type information or streams and no printf family called
from our code. Vft32.dll and its stdcall twin stdcall/Vft32.dll get the same
checks but for their own exports, texts and imports; the programs the
architecture and import checks. Prints one line per file and exits non-zero
when anything is off.
"""

import pathlib
import re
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

COMPANY = "Kestrovale"
HOST_LIBRARY_DESCRIPTION = "Vft32 host library (stand-in for tests)"
MODULE_SIZE_LIMIT = 128 * 1024

# Archives whose members would bring the C++ runtime's exception handling,
# type information or streams into a module.
CXX_RUNTIME_ARCHIVES = ("libstdc++.a", "libsupc++.a", "libgcc_eh.a")
# Formatted output: allowed only where the MinGW start-up code reports a
# failed relocation, never called from anything of ours.
PRINTF_SYMBOLS = re.compile(r"^_*(v?(f|s|sn)?printf|puts|fputs|fwrite|__mingw_\w*printf)$")
STARTUP_ARCHIVES = ("libmingw32.a", "libmsvcrt.a", "libmingwex.a")


def project_version():
    """The VERSION of the project() call in the top-level CMakeLists.txt."""
    cmake_lists = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", cmake_lists.read_text())
    return found.group(1)


def version_numbers(version):
    """The four numbers of a version resource's fixed part for "1.2" etc."""
    parts = [int(part) for part in version.split(".")]
    return parts + [0] * (4 - len(parts))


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


def section_names(pe):
    """Section names, long ones ("/4") looked up in the COFF string table."""
    header = pe.FILE_HEADER
    strings_at = header.PointerToSymbolTable + 18 * header.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit() and header.PointerToSymbolTable:
            start = strings_at + int(name[1:])
            name = pe.__data__[start : pe.__data__.find(b"\0", start)].decode("latin-1")
        names.append(name)
    return names


def check_no_debug_sections(pe, problems):
    debug = [name for name in section_names(pe) if name.startswith(".debug")]
    if debug:
        problems.append("carries debug sections %s" % ", ".join(debug))


def version_resource(pe, problems):
    """({name: text} of the version resource's strings, fixed file version numbers)"""
    texts = {}
    file_info = getattr(pe, "FileInfo", None) or [[]]
    for info in file_info[0]:
        for table in getattr(info, "StringTable", []):
            for key, value in table.entries.items():
                texts[key.decode()] = value.decode()
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not texts or not fixed:
        problems.append("no version resource")
        return texts, None
    fixed = fixed[0]
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    product = [fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
               fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF]
    if product != numbers:
        problems.append("product version %s differs from file version %s" % (product, numbers))
    return texts, numbers


def legal_copyright():
    """The copyright line of LICENSE, as a version resource states it with the license."""
    license_text = (pathlib.Path(__file__).resolve().parents[2] / "LICENSE").read_text()
    found = re.search(r"^Copyright .*$", license_text, re.MULTILINE)
    return found.group(0) + ". MIT License."


def check_version_resource(pe, path, description, problems):
    version = project_version()
    texts, numbers = version_resource(pe, problems)
    if numbers is None:
        return
    expected = {
        "CompanyName": COMPANY,
        "FileDescription": description,
        "FileVersion": version,
        "ProductVersion": version,
        "InternalName": path.name,
        "OriginalFilename": path.name,
        "LegalCopyright": legal_copyright(),
    }
    for key, text in expected.items():
        if texts.get(key) != text:
            problems.append("version resource: %s is %r, expected %r" % (key, texts.get(key), text))
    if numbers != version_numbers(version):
        problems.append("version resource: fixed file version %s, expected %s"
                        % (".".join(map(str, numbers)), version))


def link_map(path):
    """(archive members linked in, {symbol: files referring to it}) from the map."""
    text = (path.parent / ".debug" / (path.name + ".map")).read_text()
    members = re.findall(r"^(\S+\.a)\(([^)]*)\)$", text.split("Memory Configuration")[0],
                         re.MULTILINE)
    references = {}
    cross_reference = text.split("Cross Reference Table", 1)[-1]
    symbol = None
    for line in cross_reference.splitlines():
        entry = re.match(r"^(\S+)\s+(\S+)$", line)
        if entry:
            symbol = entry.group(1)
            references[symbol] = []  # the first file defines the symbol
        elif symbol and line.strip():
            references[symbol].append(line.strip())
    return members, references


def check_lean(pe, path, problems):
    size = path.stat().st_size
    if size > MODULE_SIZE_LIMIT:
        problems.append("%d bytes, more than %d" % (size, MODULE_SIZE_LIMIT))
    check_no_debug_sections(pe, problems)
    try:
        members, references = link_map(path)
    except FileNotFoundError as missing:
        problems.append("no link map (%s)" % missing.filename)
        return size
    runtime = sorted({"%s(%s)" % (pathlib.Path(archive).name, member)
                      for archive, member in members
                      if pathlib.Path(archive).name in CXX_RUNTIME_ARCHIVES})
    if runtime:
        problems.append("links C++ runtime code: %s" % ", ".join(runtime[:8]))
    for symbol, callers in references.items():
        if not PRINTF_SYMBOLS.match(symbol):
            continue
        ours = [caller for caller in callers
                if not pathlib.Path(caller.split("(")[0]).name in STARTUP_ARCHIVES]
        if ours:
            problems.append("%s is called from %s" % (symbol, ", ".join(ours)))
    return size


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
    check_version_resource(pe, path, expected_strings[310], problems)
    size = check_lean(pe, path, problems)
    summary = "i386 DLL, exports %s as %s, imports %s, %d strings, version %s, %d bytes" % (
        ", ".join(sorted(names)),
        directory_name,
        ", ".join(sorted(imported)),
        len(table),
        project_version(),
        size,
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
    decorated = sorted(name for name in names if "@" in name or name.startswith("_"))
    if decorated:
        problems.append("exports decorated names %s" % ", ".join(decorated))
    imported = imports(pe)
    check_imports_within(imported, SYSTEM_DLLS, problems)
    check_version_resource(pe, path, HOST_LIBRARY_DESCRIPTION, problems)
    check_no_debug_sections(pe, problems)
    summary = "i386 DLL, exports %d names as %s, imports %s, version %s" % (
        len(names),
        directory_name,
        ", ".join(sorted(imported)),
        project_version(),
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
    checks.append((bin_dir / "stdcall" / "Vft32.dll", check_host_library))
    checks += [(program, check_program) for program in sorted(bin_dir.glob("*.exe"))]

    failed = False
    for path, check in checks:
        name = path.relative_to(bin_dir).as_posix()
        if not path.exists():
            print("FAIL %s: missing" % name)
            failed = True
            continue
        summary, problems = check(path)
        print("%s %s: %s" % ("FAIL" if problems else "ok  ", name, summary))
        for problem in problems:
            print("       " + problem)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
