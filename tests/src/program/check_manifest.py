"""check_manifest.py WINDRES PROGRAM: the program carries its application
manifest as resource 1 of type 24, and the manifest binds version 6 of the
common controls, where the task dialog lives."""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ASM = "{urn:schemas-microsoft-com:asm.v1}"


def manifest_of(windres, program):
    """The text of resource 1 of type 24, from windres's listing of the program's resources."""
    run = subprocess.run([windres, "-i", program, "-O", "rc"], capture_output=True, text=True)
    if run.returncode != 0:  # a program without resources
        return None
    listing = run.stdout
    block = re.search(r"^1 24 .*?\nBEGIN\n(.*?)\nEND", listing, re.S | re.M)
    if not block:
        return None
    text = "".join(re.findall(r'^\s*"((?:[^"]|"")*)"', block.group(1), re.M))
    return text.replace('""', '"').encode().decode("unicode_escape")


def main():
    windres, program = sys.argv[1:3]
    text = manifest_of(windres, program)
    if text is None:
        print(f"FAIL: {program} has no manifest resource")
        return 1
    root = ET.fromstring(text)
    deps = [a.attrib for a in root.iter(ASM + "assemblyIdentity")
            if a.attrib.get("name") == "Microsoft.Windows.Common-Controls"]
    want = {"type": "win32", "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df"}
    if not any(all(d.get(k) == v for k, v in want.items()) for d in deps):
        print(f"FAIL: the manifest does not bind the common controls 6.0.0.0: {deps}")
        return 1
    print(f"{program}: manifest binds the common controls 6.0.0.0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
