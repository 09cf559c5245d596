"""check_imports.py OBJDUMP PROGRAM...: each Windows program is a 64-bit
executable whose import table names only Windows' own DLLs (no C++ runtime,
no thread library, no third-party DLL), and brellowmint.exe is a GUI program."""
import re
import subprocess
import sys

# Windows' own DLLs that the build may import.
SYSTEM = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "dwmapi.dll", "shlwapi.dll", "uxtheme.dll",
    "version.dll", "bcrypt.dll", "crypt32.dll", "winhttp.dll", "ws2_32.dll", "msvcrt.dll",
    "shcore.dll", "ntdll.dll", "secur32.dll", "userenv.dll", "imm32.dll", "rpcrt4.dll",
}


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failures = []
    for program in programs:
        out = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}
        foreign = sorted(d for d in dlls if d not in SYSTEM and not d.startswith("api-ms-win-"))
        if foreign:
            failures.append(f"{program} imports {', '.join(foreign)}")
        if "Magic\t\t\t020b" not in out:
            failures.append(f"{program} is not a 64-bit executable")
        if program.endswith("brellowmint.exe") and "(Windows GUI)" not in out:
            failures.append(f"{program} is not a GUI program")
        print(f"{program}: {', '.join(sorted(dlls))}")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(programs) - len({f.split(' ')[0] for f in failures})} passed, "
          f"{len({f.split(' ')[0] for f in failures})} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
