"""How a job's lines start: the account they run as, their directory, their environment and their
resource limits; and, for every job, no service manager variable and no descriptor of the service."""
import os
import pwd
import re
import signal
import socket
import subprocess
import tempfile
import unittest
import uuid

from harness import (BINARY, Service, free_port, get_from_port, port_accepts, read_file, run_binary,
                     show_stderr_on_failure, wait_until, write_file)

AS_ROOT = os.geteuid() == 0
needs_root = unittest.skipUnless(AS_ROOT, "switching a job's account needs the tests to run as root")


def job(settings, lines, name="job"):
    """A configuration of one job with its lines and its job_settings entry (YAML flow text)."""
    listed = "".join(f"\n    - {line}" for line in lines)
    return f"commands:\n  {name}:{listed}\njob_settings:\n  {name}: {settings}\n"


def outputs(body):
    """The OUT section of each line's report."""
    return [m.group(1) for m in re.finditer(rb"OUT: \n(.*?)(?:ERR:.*?)?---\n", body, re.S)]


def check(config_text, wrapper=()):
    """Runs --check on the configuration, under the wrapper command when given; (status, out, err)."""
    with tempfile.TemporaryDirectory(prefix="jobhook-e2e-") as d:
        os.chmod(d, 0o755)
        path = write_file(d, "jobs.yaml", config_text)
        if not wrapper:
            return run_binary(["--check", path])
        done = subprocess.run([*wrapper, BINARY, "--check", path], env=dict(os.environ, JOBHOOK_MODE="release"),
                              capture_output=True, timeout=20)
        return done.returncode, done.stdout, done.stderr


class TestAccount:
    """A user and a group of its own made for one test, with the group as a supplementary one."""

    def __init__(self, test):
        suffix = uuid.uuid4().hex[:8]
        self.user, self.group = f"jh{suffix}", f"jhg{suffix}"
        self.home = f"/nonexistent/{self.user}"
        subprocess.run(["groupadd", self.group], check=True)
        test.addCleanup(subprocess.run, ["groupdel", self.group], check=False)
        subprocess.run(["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/usr/sbin/nologin",
                        "--groups", self.group, self.user], check=True)
        test.addCleanup(subprocess.run, ["userdel", self.user], check=False)
        entry = pwd.getpwnam(self.user)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid


@needs_root
class Accounts(unittest.TestCase):
    maxDiff = None

    def test_a_job_runs_as_its_user_with_its_groups_and_variables(self):
        account = TestAccount(self)
        config = ("commands:\n  nobody: [/usr/bin/id, /usr/bin/env]\n  made: [/usr/bin/id, /usr/bin/env]\n"
                  f"job_settings:\n  nobody: {{user: nobody}}\n  made: {{user: {account.user}}}\n")
        with Service(config, env={"HOME": "/root", "USER": "root", "LOGNAME": "root"}) as s:
            status, _, body = s.get("/nobody")
            self.assertEqual(status, 200, body)
            ids, env = outputs(body)
            self.assertEqual(ids, b"uid=65534(nobody) gid=65534(nogroup) groups=65534(nogroup)\n")
            for entry in (b"HOME=/nonexistent\n", b"USER=nobody\n", b"LOGNAME=nobody\n"):
                self.assertIn(entry, env)
            self.assertNotIn(b"HOME=/root", env)

            status, _, body = s.get("/made")
            self.assertEqual(status, 200, body)
            ids, env = outputs(body)
            supplementary = subprocess.run(["getent", "group", account.group], capture_output=True,
                                           text=True).stdout.split(":")[2]
            self.assertEqual(ids.decode(), f"uid={account.uid}({account.user}) gid={account.gid}({account.user}) "
                             f"groups={account.gid}({account.user}),{supplementary}({account.group})\n")
            for entry in (f"HOME={account.home}\n", f"USER={account.user}\n", f"LOGNAME={account.user}\n"):
                self.assertIn(entry.encode(), env)

    def test_a_group_takes_the_place_of_the_primary_one(self):
        account = TestAccount(self)
        with Service(job(f"{{user: {account.user}, group: nogroup}}", ["/usr/bin/id"])) as s:
            status, _, body = s.get("/job")
            self.assertEqual(status, 200, body)
            self.assertRegex(outputs(body)[0].decode(),
                             rf"^uid={account.uid}\({account.user}\) gid=65534\(nogroup\) groups=65534\(nogroup\),"
                             rf"\d+\({account.group}\)\n$")

    def test_no_capability_is_left_to_a_job(self):
        # The service as a plain user given CAP_SETUID and CAP_SETGID, as a drop-in would give them.
        account = TestAccount(self)
        wrapper = ["setpriv", f"--reuid={account.uid}", f"--regid={account.gid}", "--clear-groups",
                   "--inh-caps=+setuid,+setgid", "--ambient-caps=+setuid,+setgid"]
        config = job("{user: nobody}", ["/bin/grep ^Cap /proc/self/status", "/usr/bin/id -u"])
        # A job without a user runs as the service's own account, but without its ambient set:
        # what the drop-in gives the service to switch users is no job's to use.
        config = config.replace("commands:\n", "commands:\n  own:\n    - /bin/grep ^Cap /proc/self/status\n", 1)
        d = tempfile.TemporaryDirectory(prefix="jobhook-e2e-")
        self.addCleanup(d.cleanup)
        os.chmod(d.name, 0o755)
        port = free_port()
        path = write_file(d.name, "jobs.yaml", config + f'listen: "127.0.0.1:{port}"\n')
        stderr_path = os.path.join(d.name, "stderr")
        with open(stderr_path, "wb") as err:
            process = subprocess.Popen([*wrapper, BINARY, path], env=dict(os.environ, JOBHOOK_MODE="release"),
                                       stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL, cwd=d.name)
        show_stderr_on_failure(path, lambda: read_file(stderr_path))
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.terminate)
        wait_until(lambda: process.poll() is not None or port_accepts("127.0.0.1", port))
        self.assertIsNone(process.poll())
        status, body = get_from_port(port, "/job")
        self.assertEqual(status, 200, body)
        caps, uid = outputs(body)
        self.assertEqual(caps, b"CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
                               b"CapBnd:\t" + re.search(rb"CapBnd:\t(\w+)", caps).group(1) +
                               b"\nCapAmb:\t0000000000000000\n")
        self.assertEqual(uid, b"65534\n")
        status, body = get_from_port(port, "/own")
        self.assertEqual(status, 200, body)
        self.assertEqual(re.findall(rb"Cap(?:Prm|Eff|Amb):\t(\w+)", outputs(body)[0]), [b"0000000000000000"] * 3)

    def test_unknown_accounts_stop_the_start(self):
        cases = [
            ("{user: wwwdata}", 'job_settings.job.user: no user "wwwdata"'),
            ("{user: nobody, group: dockr}", 'job_settings.job.group: no group "dockr"'),
            ("{user: '4000000000'}", 'job_settings.job.user: no user "4000000000"'),
        ]
        for settings, error in cases:
            status, out, err = check(job(settings, ["/bin/true"]))
            self.assertEqual((status, out), (1, b""), settings)
            self.assertRegex(err.decode(), "^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + re.escape(error) + "\n$")

    def test_a_service_that_may_not_switch_refuses_the_job(self):
        plain = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        status, _, err = check(job("{user: daemon}", ["/bin/true"]), plain)
        self.assertEqual(status, 1)
        self.assertIn(b"job_settings.job.user: the service runs as nobody and may not start commands as daemon\n", err)
        # Its own account needs no switch.
        status, out, err = check(job("{user: nobody}", ["/bin/true"]), plain)
        self.assertEqual((status, out, err), (0, b"/job\t1 command line, as nobody\n", b""))

    def test_check_shows_the_account_and_the_limits(self):
        config = job("{user: nobody, group: nogroup, directory: /tmp, limits: {open_files: 64, cpu_seconds: 5}}",
                     ["/bin/true"])
        self.assertEqual(check(config), (0, b"/job\t1 command line, as nobody:nogroup, open_files 64, cpu_seconds 5\n",
                                         b""))

    def test_a_reload_with_an_unknown_user_keeps_the_old_configuration(self):
        with Service(job("{user: nobody}", ["/usr/bin/id -u"])) as s:
            with open(s.config_path, "w", encoding="utf-8") as f:
                f.write(f'listen: "{s.listen}"\n' + "commands:\n  job: [/usr/bin/id -u]\n"
                        "job_settings:\n  job: {user: wwwdata}\n")
            s.process.send_signal(signal.SIGHUP)
            self.assertTrue(s.wait_for(lambda: b"Reload failed: " in s.stderr()), s.stderr())
            self.assertIn(b'Reload failed: job_settings.job.user: no user "wwwdata"\n', s.stderr())
            status, _, body = s.get("/job")
            self.assertEqual((status, outputs(body)), (200, [b"65534\n"]))


class Directory(unittest.TestCase):
    maxDiff = None

    def test_lines_run_in_the_directory(self):
        with Service(job("{directory: '{dir}/site'}", ["/bin/pwd", "./here.sh"])) as s:
            os.mkdir(os.path.join(s.dir.name, "site"))
            write_file(os.path.join(s.dir.name, "site"), "here.sh", "#!/bin/sh\necho here\n", mode=0o755)
            status, _, body = s.get("/job")
            self.assertEqual((status, outputs(body)), (200, [f"{s.dir.name}/site\n".encode(), b"here\n"]))

    def test_a_missing_directory_fails_the_line(self):
        with Service(job("{directory: '{dir}/missing'}", ["/bin/pwd"])) as s:
            status, _, body = s.get("/job")
            self.assertEqual((status, body), (500, b"Command: /bin/pwd\nExit code: -1\nOUT:\nERR: \ncannot start: chdir "
                                              + s.dir.name.encode() + b"/missing: No such file or directory\n---\n"))

    def test_a_relative_directory_stops_the_start(self):
        status, _, err = check(job("{directory: srv/site}", ["/bin/true"]))
        self.assertEqual(status, 1)
        self.assertIn(b'job_settings.job.directory: "srv/site" is not an absolute path\n', err)


class Environment(unittest.TestCase):
    maxDiff = None

    def test_variables_are_set_over_the_inherited_ones(self):
        with Service(job("{environment: {FOO: job, BAR: 'two words'}}", ["/usr/bin/env"]),
                     env={"FOO": "service", "KEPT": "yes"}) as s:
            status, _, body = s.get("/job")
            env = outputs(body)[0].split(b"\n")
            self.assertEqual(status, 200)
            self.assertEqual([e for e in env if e.split(b"=")[0] in (b"FOO", b"BAR", b"KEPT")],
                             [b"KEPT=yes", b"FOO=job", b"BAR=two words"])

    def test_refused_names_stop_the_start(self):
        for name, error in (("A=B", '"A=B" is not a variable name'),
                            ("JOBHOOK_REF", '"JOBHOOK_REF" is set by push_variables only')):
            status, _, err = check(job(f"{{environment: {{'{name}': x}}}}", ["/bin/true"]))
            self.assertEqual(status, 1, name)
            self.assertIn(f"job_settings.job.environment: {error}\n".encode(), err)

    def test_without_inheritance_the_environment_is_small_and_fixed(self):
        config = job("{inherit_environment: false, push_variables: true, environment: {A: b, PATH: /opt/bin}}",
                     ["/usr/bin/env"])
        with Service(config, env={"LANG": "C.UTF-8", "SECRET": "s", "HOME": "/x", "JOBHOOK_REF": "no"}) as s:
            status, _, body = s.get("/job")
            self.assertEqual(status, 200, body)
            self.assertEqual(outputs(body)[0], b"HOME=/root\nUSER=root\nLOGNAME=root\nLANG=C.UTF-8\nA=b\n"
                                               b"PATH=/opt/bin\nJOBHOOK_JOB=job\n")

    def test_programs_are_found_in_the_lines_own_path(self):
        config = ("commands:\n  own: [true]\n  plain: [true]\n"
                  "job_settings:\n  own: {environment: {PATH: /nonexistent}}\n  plain: {inherit_environment: false}\n")
        with Service(config, env={"PATH": "/nonexistent"}) as s:
            self.assertEqual(s.get("/own")[:3:2], (500, b"Command: true\nExit code: -1\nOUT:\nERR: \n"
                                                        b"cannot start: true: executable file not found in PATH\n---\n"))
            self.assertEqual(s.get("/plain")[:3:2], (200, b"Command: true\nExit code: 0\nOUT:\n---\n"))

    @needs_root
    def test_without_inheritance_a_user_gets_its_own_variables(self):
        config = job("{user: nobody, inherit_environment: false}", ["/usr/bin/env"])
        with Service(config, env={"LANG": "C.UTF-8"}) as s:
            status, _, body = s.get("/job")
            self.assertEqual((status, outputs(body)), (200, [b"PATH=/usr/local/bin:/usr/bin:/bin\nHOME=/nonexistent\n"
                                                             b"USER=nobody\nLOGNAME=nobody\nLANG=C.UTF-8\n"]))


class Limits(unittest.TestCase):
    maxDiff = None

    @needs_root
    def test_each_limit_is_set_for_the_lines(self):
        config = job("{user: nobody, limits: {memory_mib: 512, open_files: 64, processes: 32, cpu_seconds: 60,"
                     " file_mib: 1}}",
                     ["/usr/bin/prlimit --noheadings --raw --output=RESOURCE,SOFT,HARD --as --nofile --nproc --cpu"
                      " --fsize"])
        with Service(config) as s:
            status, _, body = s.get("/job")
            self.assertEqual((status, outputs(body)), (200, [b"AS 536870912 536870912\nNOFILE 64 64\nNPROC 32 32\n"
                                                             b"CPU 60 61\nFSIZE 1048576 1048576\n"]))

    def test_a_line_past_a_limit_is_killed_by_its_signal(self):
        script = 'exec /usr/bin/head -c 2000000 /dev/zero > "$0.out"\n'
        with Service(job("{limits: {file_mib: 1}}", ["{dir}/write.sh"]), scripts={"write.sh": script}) as s:
            status, _, body = s.get("/job")
            self.assertEqual(status, 500, body)
            self.assertIn(b"Exit code: -1\n", body)
            self.assertEqual(os.path.getsize(os.path.join(s.dir.name, "write.sh.out")), 1024 * 1024)

    def test_a_limit_above_the_services_hard_limit_stops_the_start(self):
        status, _, err = check(job("{limits: {open_files: 5000}}", ["/bin/true"]),
                               ["prlimit", "--nofile=1024:4096"])
        self.assertEqual(status, 1)
        self.assertIn(b"job_settings.job.limits.open_files: 5000 is above the service's hard limit of 4096\n", err)


class EveryJob(unittest.TestCase):
    """No job, with settings or without, gets the service manager's variables or the service's descriptors."""

    def test_manager_variables_and_descriptors_stay_with_the_service(self):
        manager_env = {"WATCHDOG_USEC": "1000000", "WATCHDOG_PID": "1", "CREDENTIALS_DIRECTORY": "/run/credentials/x",
                       "LISTEN_FDS": "1", "LISTEN_PID": "1", "LISTEN_FDNAMES": "x", "KEPT": "yes"}
        settings = "{user: nobody}" if AS_ROOT else "{environment: {A: b}}"
        config = ("commands:\n  plain: [/usr/bin/env, /bin/ls /proc/self/fd]\n"
                  "  set: [/usr/bin/env, /bin/ls /proc/self/fd]\n"
                  f"job_settings:\n  set: {settings}\n"
                  "runs:\n  database: '{dir}/runs.sqlite'\n")
        with tempfile.TemporaryDirectory(prefix="jobhook-notify-") as d:
            path = os.path.join(d, "notify")
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
                manager.bind(path)
                with Service(config, env=dict(manager_env, NOTIFY_SOCKET=path)) as s:
                    held = s.connection()
                    held.connect()  # one more socket of the service's, open during the runs
                    for name in ("plain", "set"):
                        status, _, body = s.get(f"/{name}")
                        self.assertEqual(status, 200, body)
                        env, fds = outputs(body)
                        names = {e.split(b"=")[0] for e in env.split(b"\n") if e}
                        self.assertIn(b"KEPT", names, name)
                        self.assertEqual(names & {k.encode() for k in (*manager_env, "NOTIFY_SOCKET")} - {b"KEPT"},
                                         set(), name)
                        # ls's own descriptor of the directory it lists is the 3.
                        self.assertEqual(fds, b"0\n1\n2\n3\n", name)
                    held.close()


if __name__ == "__main__":
    unittest.main()
