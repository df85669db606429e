"""The Debian package that `make package` builds: its names and fields, lintian's verdict, and what
an administrator gets from installing, running, removing and purging it.

The package is built once, in the tree `make package` uses (or JOBHOOK_PACKAGE_BUILD). It is
installed only in scratch roots (scratch_root.py), never on this machine itself, and the service is
reached only on the scratch root's own loopback interface."""
import functools
import gzip
import os
import re
import subprocess
import tempfile
import time
import unittest

from scratch_root import ScratchRoot

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ.get("JOBHOOK_PACKAGE_BUILD", os.path.join(TOP, "build-package")))
BUILD_TIMEOUT = 1500

# The systemd manager's PATH for services.
UNIT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def output_of(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=120).stdout


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def project_version():
    return re.search(r"project\(jobhook VERSION (\S+)", read(os.path.join(TOP, "CMakeLists.txt"), "r")).group(1)


VERSION = project_version()
ARCH = output_of("dpkg", "--print-architecture").strip()
DEB = os.path.join(BUILD, f"jobhook_{VERSION}_{ARCH}.deb")
DBGSYM = os.path.join(BUILD, f"jobhook-dbgsym_{VERSION}_{ARCH}.deb")
CHANGES = os.path.join(BUILD, f"jobhook_{VERSION}_{ARCH}.changes")


@functools.cache
def build_package():
    # ctest may run under make: its job server is not ours to use.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    made = subprocess.run(["make", "-C", TOP, "package", f"PACKAGE_BUILD={BUILD}", "JOBS=2"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BUILD_TIMEOUT)
    if made.returncode != 0:
        raise AssertionError("make package failed:\n" + made.stdout.decode(errors="replace")[-8000:])


def scratch_root():
    """A scratch root over this machine, which must not have the package itself: its files in the
    lower layer would hide what the package leaves behind."""
    status = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "jobhook"], capture_output=True,
                            text=True, timeout=60).stdout
    if status.strip() not in ("", "un"):
        raise AssertionError(f"jobhook is installed on this machine ({status.strip()}); purge it first")
    return ScratchRoot()


def unit_settings(text):
    """The [Service] settings of a unit file, each key with the list of its values."""
    settings, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and line and not line.startswith("#"):
            key, _, value = line.partition("=")
            settings.setdefault(key, []).append(value)
    return settings


class BuiltPackage(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        build_package()
        cls.unpacked = tempfile.TemporaryDirectory(prefix="jobhook-deb-")
        output_of("dpkg-deb", "-x", DEB, cls.unpacked.name)

    @classmethod
    def tearDownClass(cls):
        cls.unpacked.cleanup()

    def field(self, name, deb=DEB):
        return output_of("dpkg-deb", "-f", deb, name).strip()

    def path(self, name):
        return os.path.join(self.unpacked.name, name.lstrip("/"))

    def test_versions_and_names_follow_the_project_version(self):
        self.assertTrue(os.path.isfile(DEB), DEB)
        self.assertTrue(os.path.isfile(DBGSYM), DBGSYM)
        changelog = read(os.path.join(TOP, "debian", "changelog"), "r").splitlines()[0]
        self.assertTrue(changelog.startswith(f"jobhook ({VERSION}) "), changelog)
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Package", DBGSYM), "jobhook-dbgsym")

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "jobhook")
        self.assertEqual(self.field("Architecture"), ARCH)
        self.assertEqual(self.field("Section"), "admin")
        self.assertEqual(self.field("Priority"), "optional")
        self.assertRegex(self.field("Maintainer"), r"^\S.* <[^@\s]+@[^@\s]+\.[a-z]+>$")
        summary, _, extended = self.field("Description").partition("\n")
        self.assertTrue(summary and extended, "a summary line and an extended description")
        for line in self.field("Description").splitlines():
            self.assertLess(len(line), 80, line)

    def test_depends_names_the_package_of_every_linked_library(self):
        depends = {re.sub(r"[ (:].*", "", alternative.strip())
                   for entry in self.field("Depends").split(",") for alternative in entry.split("|")}
        self.assertIn("adduser", depends, "the maintainer scripts create the account with adduser")
        self.assertTrue({"libyaml-0-2", "libc6", "libstdc++6"} <= depends, depends)

        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", output_of("readelf", "-d", self.path("/usr/bin/jobhook")))
        self.assertIn("libyaml-0.so.2", needed)
        for soname in needed:
            owners = {line.split(":")[0] for line in output_of("dpkg", "-S", "*/" + soname).splitlines()}
            self.assertTrue(owners & depends, f"{soname} comes from {owners}, none of them in Depends {depends}")

    def test_lintian_finds_no_error_and_no_warning(self):
        # The .changes names both packages and the build information.
        done = subprocess.run(["lintian", "--fail-on", "error,warning", CHANGES], capture_output=True, text=True,
                              timeout=600)
        report = [line for line in done.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual((done.returncode, report), (0, []), done.stdout + done.stderr)

    def test_file_list(self):
        files = {}
        for line in output_of("dpkg-deb", "-c", DEB).splitlines():
            mode, owner, _, _, _, name = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
            else:
                files[name] = mode
        self.assertEqual(files, {
            "./etc/jobhook/jobhook.yaml": "-rw-r--r--",  # 0640 root:jobhook once installed
            "./lib/systemd/system/jobhook.service": "-rw-r--r--",
            "./lib/systemd/system/jobhook.socket": "-rw-r--r--",
            "./usr/bin/jobhook": "-rwxr-xr-x",
            "./usr/share/doc/jobhook/README.md.gz": "-rw-r--r--",
            "./usr/share/doc/jobhook/changelog.gz": "-rw-r--r--",
            "./usr/share/doc/jobhook/copyright": "-rw-r--r--",
            "./usr/share/doc/jobhook/jobs.yaml": "-rw-r--r--",
            "./usr/share/man/man8/jobhook.8.gz": "-rw-r--r--",
        })
        control = tempfile.TemporaryDirectory(prefix="jobhook-control-")
        self.addCleanup(control.cleanup)
        output_of("dpkg-deb", "-e", DEB, control.name)
        self.assertEqual(read(os.path.join(control.name, "conffiles"), "r"), "/etc/jobhook/jobhook.yaml\n")

    def test_shipped_files_are_the_project_files(self):
        self.assertEqual(output_of(self.path("/usr/bin/jobhook"), "--version"), f"jobhook {VERSION}\n")
        for shipped, source in [("/etc/jobhook/jobhook.yaml", "packaging/jobhook.yaml"),
                                ("/lib/systemd/system/jobhook.socket", "packaging/jobhook.socket"),
                                ("/usr/share/doc/jobhook/jobs.yaml", "examples/jobs.yaml")]:
            self.assertEqual(read(self.path(shipped)), read(os.path.join(TOP, source)), shipped)
        for shipped, source in [("/usr/share/doc/jobhook/README.md.gz", "README.md"),
                                ("/usr/share/man/man8/jobhook.8.gz", "packaging/jobhook.8")]:
            with gzip.open(self.path(shipped)) as page:
                self.assertEqual(page.read(), read(os.path.join(TOP, source)), shipped)

        unit = read(self.path("/lib/systemd/system/jobhook.service"), "r")
        self.assertNotIn("@", unit, "every placeholder is filled in")
        settings = unit_settings(unit)
        self.assertEqual(settings["ExecStart"], ["/usr/bin/jobhook /etc/jobhook/jobhook.yaml"])
        for key, value in [("Type", "notify"), ("KillMode", "mixed"), ("User", "jobhook"), ("Group", "jobhook"),
                           ("WorkingDirectory", "/var/lib/jobhook"), ("PrivateTmp", "yes")]:
            self.assertEqual(settings.get(key), [value], key)
        self.assertNotIn("NoNewPrivileges", settings, "a job may use sudo")
        self.assertIn("#NoNewPrivileges=yes", unit.splitlines())


class InstalledPackage(unittest.TestCase):
    """The package as dpkg installs it on a machine without systemd running: everything but the
    start itself, which the tests do by hand as the unit would."""

    @classmethod
    def setUpClass(cls):
        build_package()
        cls.root = scratch_root()
        try:
            cls.root.run("dpkg", "-i", cls.root.copy_in(DEB))
        except BaseException:
            cls.root.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.root.close()

    def as_unit_user(self, *args):
        """args run as the service unit runs its command: its user and group, working directory,
        environment and PATH."""
        settings = unit_settings(read(self.root.path("/lib/systemd/system/jobhook.service"), "r"))
        for key in ("User", "Group", "WorkingDirectory", "Environment"):
            self.assertIn(key, settings, "the service unit sets it")
        return ["/usr/bin/setpriv", f"--reuid={settings['User'][0]}", f"--regid={settings['Group'][0]}",
                "--init-groups", "--", "/usr/bin/env", "-i", f"--chdir={settings['WorkingDirectory'][0]}",
                f"PATH={UNIT_PATH}", *settings["Environment"], *args]

    def start_service(self, exec_start, log, limits=()):
        return subprocess.Popen(self.root.command(*limits, *self.as_unit_user(*exec_start.split())),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def stop_service(self, service):
        service.terminate()
        try:
            service.wait(timeout=60)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait(timeout=30)

    def get(self, url, timeout=5):
        """The status and body of a GET sent inside the scratch root's network; status 0 when no
        connection could be made."""
        done = self.root.run("curl", "-s", "--max-time", str(timeout), "-w", "\n%{http_code}", url,
                             check=False, timeout=timeout + 30)
        body, _, status = done.stdout.rpartition("\n")
        return int(status or 0), body

    def wait_until_serving(self, service, url):
        deadline = time.monotonic() + 20
        for _ in range(200):
            status, body = self.get(url, timeout=2)
            if status or service.poll() is not None or time.monotonic() > deadline:
                return status, body
            time.sleep(0.1)
        return 0, ""

    def owner_and_mode(self, path):
        return self.root.run("stat", "-c", "%U:%G %a", path).stdout.strip()

    def test_the_account_is_a_system_user_without_login(self):
        name, _, uid, gid, _, home, shell = self.root.run("getent", "passwd", "jobhook").stdout.strip().split(":")
        self.assertLess(int(uid), 1000)
        self.assertEqual((home, shell), ("/var/lib/jobhook", "/usr/sbin/nologin"))
        self.assertEqual(self.root.run("getent", "group", "jobhook").stdout.split(":")[2], gid)

    def test_owners_and_modes(self):
        for path, expected in [("/usr/bin/jobhook", "root:root 755"),
                               ("/etc/jobhook", "root:root 755"),
                               ("/etc/jobhook/jobhook.yaml", "root:jobhook 640"),
                               ("/var/lib/jobhook", "jobhook:jobhook 750"),
                               ("/lib/systemd/system/jobhook.service", "root:root 644"),
                               ("/lib/systemd/system/jobhook.socket", "root:root 644")]:
            self.assertEqual(self.owner_and_mode(path), expected, path)

    def test_the_service_is_enabled_and_the_socket_is_not(self):
        wants = "/etc/systemd/system/multi-user.target.wants/jobhook.service"
        self.assertEqual(os.readlink(self.root.path(wants)), "/lib/systemd/system/jobhook.service")
        self.assertFalse(os.path.lexists(self.root.path("/etc/systemd/system/sockets.target.wants/jobhook.socket")))

    def test_the_configuration_passes_check_as_the_service_user(self):
        done = self.root.run(*self.as_unit_user("/usr/bin/jobhook", "--check", "/etc/jobhook/jobhook.yaml"),
                             check=False)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""), "no jobs, no complaint")

    def test_systemd_analyze_verify_accepts_the_units(self):
        done = self.root.run("systemd-analyze", "verify", "/lib/systemd/system/jobhook.service",
                             "/lib/systemd/system/jobhook.socket", check=False)
        # verify also exits 0 after a setting it could not parse: what it says counts too.
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_the_service_runs_as_its_user_on_loopback_and_answers_404(self):
        settings = unit_settings(read(self.root.path("/lib/systemd/system/jobhook.service"), "r"))
        with tempfile.TemporaryFile() as log:
            service = self.start_service(settings["ExecStart"][0], log)
            try:
                status, body = self.wait_until_serving(service, "http://127.0.0.1:9000/")
                uid = self.root.run("id", "-u", "jobhook").stdout.strip()
                with open(f"/proc/{service.pid}/status", encoding="utf-8") as status_file:
                    real_and_effective = re.search(r"^Uid:\t(\d+)\t(\d+)", status_file.read(), re.M).groups()
            finally:
                self.stop_service(service)
            log.seek(0)
            self.assertEqual((status, body), (404, "404 page not found"), log.read().decode(errors="replace"))
            self.assertEqual(real_and_effective, (uid, uid))
            # The shipped configuration keeps runs in the account's home, made at the first start.
            self.assertEqual(self.owner_and_mode("/var/lib/jobhook/runs.sqlite"), "jobhook:jobhook 640")

    def test_the_stack_trace_names_files_and_lines_once_the_debug_symbols_are_installed(self):
        # Memory that runs out inside a request (a job's output larger than the address space
        # allows) is caught and answered 500 with a stack trace on standard error.
        with open(self.root.path("/tmp/flood"), "w", encoding="utf-8") as script:
            script.write("#!/bin/sh\nhead -c 1073741824 /dev/zero\n")
        os.chmod(self.root.path("/tmp/flood"), 0o755)
        with open(self.root.path("/tmp/flood.yaml"), "w", encoding="utf-8") as config:
            config.write("listen: 127.0.0.1:9001\ncommands:\n  flood: [/tmp/flood]\n")
        os.chmod(self.root.path("/tmp/flood.yaml"), 0o644)

        def trace():
            with tempfile.TemporaryFile() as log:
                service = self.start_service("/usr/bin/jobhook /tmp/flood.yaml", log,
                                             limits=["prlimit", f"--as={768 * 1024 * 1024}", "--"])
                try:
                    self.wait_until_serving(service, "http://127.0.0.1:9001/")
                    status, _ = self.get("http://127.0.0.1:9001/flood", timeout=120)
                finally:
                    self.stop_service(service)
                log.seek(0)
                err = log.read().decode(errors="replace")
            self.assertEqual(status, 500, err[-4000:])
            self.assertIn("[Recovery]", err)
            return err

        # A frame of the program's own code: its source file, relative to the build tree, and line.
        own_frame = re.compile(r"^(\./)?src/\S+\.[ch]pp:[1-9][0-9]* \(0x[0-9a-f]+\)$", re.M)
        self.assertNotRegex(trace(), own_frame, "the installed binary carries no debug information")
        self.root.run("dpkg", "-i", self.root.copy_in(DBGSYM))
        self.assertRegex(trace(), own_frame)


class RemoveAndPurge(unittest.TestCase):
    ACCOUNT_FILES = {f"/etc/{name}{backup}" for name in ("passwd", "group", "shadow", "gshadow") for backup in ("", "-")}

    @classmethod
    def setUpClass(cls):
        build_package()

    def test_remove_keeps_the_configuration_and_purge_leaves_only_the_account(self):
        with scratch_root() as root:
            deb = root.copy_in(DEB)
            root.run("dpkg", "-i", deb)
            root.run("dpkg", "-i", deb)  # the maintainer scripts' upgrade path
            with open(root.path("/etc/jobhook/jobhook.yaml"), "a", encoding="utf-8") as config:
                config.write("# edited\n")

            root.run("dpkg", "--remove", "jobhook")
            self.assertFalse(os.path.exists(root.path("/usr/bin/jobhook")))
            self.assertTrue(read(root.path("/etc/jobhook/jobhook.yaml"), "r").endswith("# edited\n"))

            root.run("apt-get", "purge", "-y", "jobhook")
            left = [path for path in root.changed_paths() if "jobhook" in path]
            self.assertEqual(left, [], "nothing of the package's own stays, in /etc or elsewhere")
            mentions = {path for path in root.changed_paths()
                        if path.startswith("/etc/") and os.path.isfile(root.path(path))
                        and b"jobhook" in read(root.path(path))}
            self.assertLessEqual(mentions, self.ACCOUNT_FILES)
            self.assertEqual(root.run("getent", "passwd", "jobhook", check=False).returncode, 0, "the user stays")
            self.assertNotIn("jobhook", root.run("dpkg-statoverride", "--list").stdout)
            self.assertNotEqual(root.run("dpkg-query", "-W", "jobhook", check=False).returncode, 0)


if __name__ == "__main__":
    unittest.main()
