#!/usr/bin/env python3
"""The manifest the Windows loader reads from the built host program: resource 1 of type
RT_MANIFEST in its resource section, read back from the file with a small reader of the
program's format (no Windows needed), and checked for what the program declares: per-monitor
(v2) DPI awareness with its fallbacks, the common controls of version 6, and the systems it is
written for.

    manifest_test.py PROGRAM.exe
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
# Windows 7, 8, 8.1, and 10 and 11.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


class NotAProgram(Exception):
    pass


def resources(image):
    """{(type, id): [data of each language]} of a PE32+ image's resource section, for the
    entries named by number (as every resource of ours is)."""
    if image[:2] != b"MZ":
        raise NotAProgram("no MZ header")
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise NotAProgram("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    if magic != 0x20B:
        raise NotAProgram(f"not a 64-bit image (optional header magic {magic:#x})")
    directories = optional + 112
    (count,) = struct.unpack_from("<I", image, directories - 4)
    if count < 3:
        return {}
    root, size = struct.unpack_from("<II", image, directories + 2 * 8)
    if root == 0 or size == 0:
        return {}
    table = optional + optional_size
    mapped = []
    for i in range(sections):
        virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", image, table + i * 40 + 8)
        mapped.append((address, max(virtual_size, raw_size), raw_at))

    def offset(rva):
        for address, length, raw_at in mapped:
            if address <= rva < address + length:
                return raw_at + rva - address
        raise NotAProgram(f"address {rva:#x} is in no section")

    base = offset(root)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + i * 8)
            if not name & 0x80000000:
                yield name, target

    found = {}
    for kind, types in entries(0):
        for number, names in entries(types & 0x7FFFFFFF):
            for _, language in entries(names & 0x7FFFFFFF):
                if language & 0x80000000:
                    raise NotAProgram("a fourth level in the resource tree")
                data, length = struct.unpack_from("<II", image, base + language)
                at = offset(data)
                found.setdefault((kind, number), []).append(image[at:at + length])
    return found


def check(path):
    """What is wrong with the program's manifest: the empty list when nothing is."""
    with open(path, "rb") as f:
        image = f.read()
    try:
        found = resources(image).get((RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID), [])
    except (NotAProgram, struct.error) as error:
        return [f"{path} cannot be read as a program: {error}"]
    if len(found) != 1:
        return [f"{len(found)} manifests of id 1 in {path}, not one"]
    try:
        root = ET.fromstring(found[0])
    except ET.ParseError as error:
        return [f"the manifest is not well-formed XML: {error}"]
    problems = []

    def expect(condition, message):
        if not condition:
            problems.append(message)

    expect(root.tag == f"{{{ASM_V1}}}assembly" and root.get("manifestVersion") == "1.0",
           f"the manifest's root is {root.tag} {root.attrib}")
    expect(root.find(f"{{{ASM_V1}}}assemblyIdentity") is not None, "no assemblyIdentity")

    settings = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
    awareness = [e.text for s in settings for e in s.findall(f"{{{SETTINGS_2016}}}dpiAwareness")]
    expect(len(awareness) == 1, f"dpiAwareness (2016 settings) elements: {awareness}")
    if awareness:
        modes = [mode.strip().lower() for mode in (awareness[0] or "").split(",")]
        expect(modes[:1] == ["permonitorv2"], f"dpiAwareness does not ask for PerMonitorV2 first: {awareness[0]!r}")
        expect(set(modes) <= {"permonitorv2", "permonitor"},
               f"dpiAwareness falls back to less than per-monitor: {awareness[0]!r}")
    aware = [e.text for s in settings for e in s.findall(f"{{{SETTINGS_2005}}}dpiAware")]
    expect([(a or "").strip().lower() for a in aware] == ["true/pm"],
           f"dpiAware (2005 settings), the fallback before Windows 10: {aware}")

    controls = [identity.attrib for identity in
                root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")
                if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    wanted = {"type": "win32", "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df"}
    expect(len(controls) == 1 and all(controls[0].get(k) == v for k, v in wanted.items()),
           f"the common controls of version 6: {controls}")

    systems = [e.get("Id", "").lower() for e in
               root.findall(f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/{{{COMPATIBILITY}}}supportedOS")]
    expect(set(systems) == SUPPORTED_OS and len(systems) == len(SUPPORTED_OS),
           f"the supported systems: {systems}")
    return problems


def main():
    problems = check(sys.argv[1])
    for problem in problems:
        print("FAIL: " + problem)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
