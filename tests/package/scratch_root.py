"""A throwaway root to install a package in, as on a machine of its own.

It is this machine's file system seen through an overlay whose upper layer lives in memory, in a
mount and network namespace of its own, with a loopback interface of its own. Whatever dpkg and
the maintainer scripts change there lands in the upper layer and vanishes with the namespace when
the holder process ends, so the machine itself is never changed, even by a test that is killed.
Needs root (CAP_SYS_ADMIN) and util-linux, mount and iproute2."""
import os
import shutil
import subprocess
import tempfile

# Runs in the new namespaces; ends as the holder process, chrooted into the scratch root, so that
# /proc/<holder>/root is that root and nsenter can take others there. "ready" comes from inside
# the chroot: before it, nsenter would take a command to this machine's own root. The holder ends
# by itself after $2 seconds should nobody end it.
SETUP = r"""
set -eu
scratch=$1
mount -t tmpfs -o mode=0755 jobhook-scratch "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
for d in proc sys dev; do mount --rbind "/$d" "$scratch/root/$d"; done
mount -t tmpfs -o mode=1777 scratch-tmp "$scratch/root/tmp"
ip link set lo up
exec chroot "$scratch/root" sh -c 'echo ready && exec sleep "$1"' sh "$2"
"""


class ScratchRoot:
    def __init__(self, lifetime=1800):
        self._mount_point = tempfile.TemporaryDirectory(prefix="jobhook-scratch-")
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--net", "--propagation", "private",
             "sh", "-c", SETUP, "sh", self._mount_point.name, str(lifetime)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Either "ready" or the end of the output when a step failed.
        if self.holder.stdout.readline() != b"ready\n":
            self.holder.wait(timeout=30)
            error = self.holder.stderr.read().decode(errors="replace")
            self._mount_point.cleanup()
            raise RuntimeError(f"cannot make a scratch root: {error}")
        if os.stat(self.path("/")).st_dev == os.stat("/").st_dev:
            self.close()
            raise RuntimeError("the scratch root is this machine's own root")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait(timeout=30)
        self.holder.stdout.close()
        self.holder.stderr.close()
        self._mount_point.cleanup()

    def command(self, *args):
        """The command line that runs args inside the scratch root and its network."""
        return ["nsenter", f"--target={self.holder.pid}", "--mount", "--net", "--root", "--wd", "--", *args]

    def run(self, *args, check=True, timeout=300):
        done = subprocess.run(self.command(*args), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(args)} exited with {done.returncode}:\n{done.stdout}{done.stderr}")
        return done

    def path(self, name):
        """Where a path of the scratch root is seen from this machine."""
        return f"/proc/{self.holder.pid}/root/{name.lstrip('/')}"

    def copy_in(self, path):
        """Copies a file of this machine into the scratch root's /tmp; gives its path there."""
        inside = "/tmp/" + os.path.basename(path)
        shutil.copyfile(path, self.path(inside))
        return inside

    def changed_paths(self):
        """Every path the scratch root holds that this machine's file system does not have as it is."""
        upper = os.path.join(self._mount_point.name, "upper")
        listing = subprocess.run(["nsenter", f"--target={self.holder.pid}", "--mount", "--",
                                  "find", upper, "-mindepth", "1", "-printf", "/%P\n"],
                                 check=True, capture_output=True, text=True, timeout=60).stdout
        return listing.splitlines()
