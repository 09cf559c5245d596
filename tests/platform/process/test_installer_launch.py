"""Installer launch under wine: a real NSIS installer and a real MSI package,
made here with makensis and wixl, are started by the updater's own code (the
launch_installer driver: the installer's arguments in quiet mode, the program
to start, the detached start) and record the command line they received."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

RUN = os.environ["BM_WINE_RUN"].split("|")  # the emulator: run.sh and the prefix
LAUNCHER = os.environ["BM_LAUNCHER"]
RECORDER = os.environ["BM_RECORDER"]
WORK = pathlib.Path(os.environ["BM_WORK_DIR"])
SOURCES = pathlib.Path(__file__).resolve().parent / "installers"
KEY = r"HKCU\Software\BrellowmintInstallerTest"


def wine(*args, check=True, env=None):
    result = subprocess.run(RUN + list(args), capture_output=True, text=True, timeout=300,
                            env=dict(os.environ, **(env or {})))
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}): {result.stdout}{result.stderr}")
    return result


def dos(path):
    return "Z:" + str(path).replace("/", "\\")


def wait_for(probe, seconds=120):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value is not None:
            return value
        time.sleep(0.5)
    raise AssertionError("the installer recorded nothing in time")


class InstallerLaunch(unittest.TestCase):
    def setUp(self):
        WORK.mkdir(parents=True, exist_ok=True)
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=WORK))

    def test_nsis_installer_receives_the_switches_and_the_quoted_arguments(self):
        installer = self.dir / "Brellowmint_1.3.0-installer.exe"
        subprocess.run(["makensis", "-V2", f"-DOUT={installer}", "-DRECORD=cmdline.txt",
                        str(SOURCES / "record.nsi")], check=True, capture_output=True, timeout=120)
        # Quiet mode with the forwarded arguments --flag and C:\a b\: quoted
        # for the space, the trailing backslash doubled inside the quotes.
        wine(LAUNCHER, dos(installer), "--flag", "C:\\a b\\")
        parameters = '/S /R /UPDATE /ARGS --flag "C:\\a b\\\\"'
        record = self.dir / "cmdline.txt"
        text = wait_for(lambda: record.read_bytes().decode("utf-16-le") if record.exists() else None)
        self.assertIn(dos(installer), text)
        self.assertTrue(text.endswith(" " + parameters), text)

    def test_msiexec_receives_the_package_and_the_quoted_properties(self):
        # A recorder where msiexec would be reads back the command line as
        # Windows passes it on: msiexec hands the property text to the MSI
        # engine as written, where "" inside quotes stands for one quote.
        system32 = self.dir / "root" / "System32"
        system32.mkdir(parents=True)
        shutil.copy(RECORDER, system32 / "msiexec.exe")
        record = self.dir / "msiexec.txt"
        package = self.dir / "Brellowmint_1.3.0-installer.msi"
        wine(LAUNCHER, dos(package), "--flag", "a b", 'x"y',
             env={"BM_SYSTEM_ROOT": dos(self.dir / "root"), "BM_RECORD_FILE": dos(record)})
        line = wait_for(lambda: record.read_bytes().decode("utf-8").splitlines()[0] if record.exists() else None)
        self.assertTrue(line.endswith(f' /i "{dos(package)}" /quiet /promptrestart AUTOLAUNCHAPP=True '
                                      'LAUNCHAPPARGS="--flag ""a b"" ""x""""y"""'), line)

    def test_msi_package_through_msiexec_receives_its_properties(self):
        package = self.dir / "Brellowmint_1.3.0-installer.msi"
        subprocess.run(["wixl", "-o", str(package), str(SOURCES / "record.wxs")], check=True,
                       capture_output=True, timeout=120)
        wine("reg", "delete", KEY, "/f", check=False)
        # Wine's msiexec splits its command line into arguments first, which
        # drops the doubled quotes that Windows' msiexec keeps (the test above
        # checks those), so the arguments here need no quoting.
        wine(LAUNCHER, dos(package), "--flag", "plain")

        def recorded():
            out = wine("reg", "query", KEY, check=False).stdout
            values = {}
            for line in out.splitlines():
                parts = line.split("REG_SZ")
                if len(parts) == 2:
                    values[parts[0].strip()] = parts[1].strip()
            return values if "LaunchArgs" in values else None

        values = wait_for(recorded)
        self.assertEqual(values["AutoLaunch"], "True")
        self.assertEqual(values["LaunchArgs"], "--flag plain")
        wine("msiexec", "/x", dos(package), "/quiet", check=False)

    def test_a_missing_installer_is_a_failure_of_the_launch(self):
        result = wine(LAUNCHER, dos(self.dir / "missing.exe"), check=False)
        self.assertNotEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
