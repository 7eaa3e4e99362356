#!/usr/bin/env python3
"""The resources of the Windows stubs, read back with pefile.

Usage: pe_resources_test.py STUB_DIR PROJECT_VERSION

Each stub must carry a manifest that runs it as the invoker (so Windows does not take
a stub renamed setup.exe for an installer and ask to elevate it) and names Windows 7
to 11, and a version resource with the product's fields and version. Exits 77 (ctest's
skip) when pefile is missing or the build made no Windows stubs.
"""
import sys
import xml.etree.ElementTree as ElementTree

SKIP = 77

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS = ("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}",
                    "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}")

RT_VERSION = 16
RT_MANIFEST = 24

# The supportedOS ids Microsoft documents for each release.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}

STUBS = {
    "zipsfx": "cryptsfx self-extractor (zip)",
    "zipsfx-crypt": "cryptsfx self-extractor (encrypted zip)",
    "cabsfx-crypt": "cryptsfx self-extractor (encrypted cabinet)",
}


def resource(pe, type_id, name_id):
    """The bytes of the resource of that type and id (any language), or None."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            if name.id != name_id:
                continue
            for language in name.directory.entries:
                data = language.data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def check_manifest(pe, fail):
    text = resource(pe, RT_MANIFEST, 1)
    if text is None:
        fail("no manifest (RT_MANIFEST, id 1)")
        return
    root = ElementTree.fromstring(text)
    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        fail("manifest root is %s, manifestVersion %s" % (root.tag, root.get("manifestVersion")))
    levels = root.findall("./%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                          % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
    if len(levels) != 1:
        fail("%d requestedExecutionLevel elements in the asm.v3 trustInfo" % len(levels))
    else:
        level = levels[0]
        if level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
            fail("requestedExecutionLevel is %s" % level.attrib)
    ids = {e.get("Id") for e in root.findall("./%scompatibility/%sapplication/%ssupportedOS"
                                             % (COMPATIBILITY, COMPATIBILITY, COMPATIBILITY))}
    if ids != SUPPORTED_OS:
        fail("supportedOS ids %s, expected %s" % (sorted(ids), sorted(SUPPORTED_OS)))
    # Left out on purpose (platform/windows/stub.rc.in says why).
    for settings in WINDOWS_SETTINGS:
        for setting in ("activeCodePage", "longPathAware"):
            if root.find(".//" + settings + setting) is not None:
                fail("the manifest sets %s" % setting)


def version_strings(pe):
    """The StringFileInfo tables, by language and code page, and the translations."""
    tables, translations = {}, []
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                tables[table.LangID.decode()] = {
                    k.decode(): v.decode() for k, v in table.entries.items()}
            for var in getattr(entry, "Var", []):
                translations.append(var.entry.get(b"Translation"))
    return tables, translations


def check_version(pe, name, version, fail):
    if resource(pe, RT_VERSION, 1) is None:
        fail("no version resource (RT_VERSION, id 1)")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [int(p) for p in version.split(".")] + [0] * 4
    ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    if (fixed.FileVersionMS, fixed.FileVersionLS) != (ms, ls):
        fail("fixed file version %x.%x, expected %x.%x" % (fixed.FileVersionMS, fixed.FileVersionLS, ms, ls))
    if (fixed.ProductVersionMS, fixed.ProductVersionLS) != (ms, ls):
        fail("fixed product version %x.%x" % (fixed.ProductVersionMS, fixed.ProductVersionLS))
    tables, translations = version_strings(pe)
    table = tables.get("040904B0") or tables.get("040904b0")
    if table is None:
        fail("no US English UTF-16 string table, only %s" % sorted(tables))
        return
    expected = {
        "ProductName": "cryptsfx",
        "FileDescription": STUBS[name],
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": name + ".exe",
    }
    for key, value in expected.items():
        if table.get(key) != value:
            fail("%s is %r, expected %r" % (key, table.get(key), value))
    if "0x0409 0x04b0" not in translations:
        fail("translations %s do not name the string table" % translations)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    stub_dir, version = sys.argv[1], sys.argv[2]
    try:
        import pefile
    except ImportError:
        print("SKIPPED: Python's pefile is missing (Debian: python3-pefile, scripts/install-deps.sh)")
        return SKIP
    if not stub_dir:
        print("SKIPPED: this build made no Windows stubs (no mingw-w64 cross compiler)")
        return SKIP
    failures = []
    for name in STUBS:
        path = "%s/%s.exe" % (stub_dir, name)
        def fail(message, name=name):
            failures.append("%s.exe: %s" % (name, message))
        try:
            pe = pefile.PE(path)
        except (OSError, pefile.PEFormatError) as error:
            fail("cannot be read: %s" % error)
            continue
        before = len(failures)
        check_manifest(pe, fail)
        check_version(pe, name, version, fail)
        if len(failures) == before:
            print("%s: manifest and version resource as expected" % path)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
