"""The Debian package that `make package` builds: its files, its control fields and its dependencies.

The package is built in the same tree as `make package` uses (or JOBHOOK_PACKAGE_BUILD), so that
a second run only rebuilds what changed."""
import gzip
import os
import re
import subprocess
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD_TIMEOUT = 1500

FILES = {
    "./usr/bin/jobhook": "-rwxr-xr-x",
    "./usr/lib/systemd/system/jobhook.service": "-rw-r--r--",
    "./usr/share/man/man8/jobhook.8.gz": "-rw-r--r--",
    "./usr/share/doc/jobhook/README.md": "-rw-r--r--",
    "./usr/share/doc/jobhook/jobs.yaml": "-rw-r--r--",
}


def output_of(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=120).stdout


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(jobhook VERSION (\S+)", f.read()).group(1)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class DebianPackage(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        build = os.path.abspath(os.environ.get("JOBHOOK_PACKAGE_BUILD", os.path.join(TOP, "build-package")))
        # ctest may run under make: its job server is not ours to use.
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        made = subprocess.run(["make", "-C", TOP, "package", f"PACKAGE_BUILD={build}", "JOBS=2"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BUILD_TIMEOUT)
        if made.returncode != 0:
            raise AssertionError("make package failed:\n" + made.stdout.decode(errors="replace")[-8000:])

        cls.version = project_version()
        cls.architecture = output_of("dpkg", "--print-architecture").strip()
        cls.deb = os.path.join(build, f"jobhook_{cls.version}_{cls.architecture}.deb")
        cls.unpacked = tempfile.TemporaryDirectory(prefix="jobhook-deb-")
        output_of("dpkg-deb", "-x", cls.deb, cls.unpacked.name)

    @classmethod
    def tearDownClass(cls):
        cls.unpacked.cleanup()

    def field(self, name):
        return output_of("dpkg-deb", "-f", self.deb, name).strip()

    def path(self, name):
        return os.path.join(self.unpacked.name, name.lstrip("./"))

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "jobhook")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), self.architecture)
        self.assertEqual(self.field("Section"), "admin")
        self.assertRegex(self.field("Maintainer"), r"^\S.* <\S+@\S+>$")
        summary, _, extended = self.field("Description").partition("\n")
        self.assertTrue(summary and extended, "a summary line and an extended description")

    def test_depends_names_the_package_of_every_linked_library(self):
        depends = {re.sub(r"[ (:].*", "", alternative.strip())
                   for entry in self.field("Depends").split(",") for alternative in entry.split("|")}
        self.assertTrue({"libyaml-0-2", "libc6", "libstdc++6"} <= depends, depends)
        self.assertTrue(any(name.startswith("libboost-url") for name in depends), depends)

        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                            output_of("readelf", "-d", self.path("./usr/bin/jobhook")))
        self.assertIn("libyaml-0.so.2", needed)
        for soname in needed:
            owners = {line.split(":")[0] for line in output_of("dpkg", "-S", "*/" + soname).splitlines()}
            self.assertTrue(owners & depends, f"{soname} comes from {owners}, none of them in Depends {depends}")

    def test_file_list(self):
        listing = output_of("dpkg-deb", "-c", self.deb).splitlines()
        files = {}
        for line in listing:
            mode, owner, _, _, _, name = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[name] = mode
            else:
                self.assertEqual(mode, "drwxr-xr-x", line)
        self.assertEqual(files, FILES)

    def test_installed_files(self):
        binary = self.path("./usr/bin/jobhook")
        self.assertEqual(output_of(binary, "--version"), f"jobhook {self.version}\n")

        unit = read(self.path("./usr/lib/systemd/system/jobhook.service"), "r")
        for line in ["ExecStart=/usr/bin/jobhook /etc/jobhook/jobhook.yaml", "Environment=JOBHOOK_MODE=release",
                     "Restart=on-failure", "Documentation=man:jobhook(8)", "After=network-online.target",
                     "#User=jobhook", "#KillMode=process", "WantedBy=multi-user.target"]:
            self.assertIn(line, unit.splitlines())
        self.assertNotIn("@", unit)

        with gzip.open(self.path("./usr/share/man/man8/jobhook.8.gz")) as page:
            self.assertEqual(page.read(), read(os.path.join(TOP, "packaging", "jobhook.8")))
        self.assertEqual(read(self.path("./usr/share/doc/jobhook/jobs.yaml")),
                         read(os.path.join(TOP, "examples", "jobs.yaml")))
        self.assertEqual(read(self.path("./usr/share/doc/jobhook/README.md")), read(os.path.join(TOP, "README.md")))


if __name__ == "__main__":
    unittest.main()
