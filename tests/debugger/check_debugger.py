# SPDX-License-Identifier: Apache-2.0
"""The `velkor` debugger command, run every way a developer runs it, against the
scenario program's own view of what it holds.

The scenario's files are copied as an app ships them (stripped, no debug
information) and again with separate debug files beside them; then, natively:
gdb and LLDB running the program, attached to it, reading gdb's gcore and the
kernel's core of an abort; under an emulator (qemu-user): gdb-multiarch and LLDB on
qemu's gdb stub, and both reading the core qemu writes. Each way's lines must equal
the view the program wrote. A way the machine cannot run (no ptrace, a debugger
without Python, cores piped elsewhere) is skipped with the reason; when every way is,
the test is.
"""

import argparse
import glob
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SKIP = 77
TIMEOUT = 180


class Skip(Exception):
    pass


def run(command, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    kwargs.setdefault("timeout", TIMEOUT)
    return subprocess.run(command, text=True, errors="replace", **kwargs)


def allow_cores():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


class Checker:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.failures = []
        self.skips = []
        self.passed = []
        self.gdb_script = os.path.join(args.tools, "velkor_gdb.py")
        self.lldb_script = os.path.join(args.tools, "velkor_lldb.py")

    # -- the trees ------------------------------------------------------------
    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.trees = {}
        for tree in ("stripped", "debuglink"):
            folder = os.path.join(self.work, tree)
            os.makedirs(folder)
            for pair in self.args.file:
                source, name = pair.split("=", 1)
                target = os.path.join(folder, name)
                shutil.copy2(source, target)
                if tree == "debuglink":
                    subprocess.run([self.args.objcopy, "--only-keep-debug", target,
                                    target + ".debug"], check=True)
                subprocess.run([self.args.strip, "--strip-all", target], check=True)
                if tree == "debuglink":
                    subprocess.run([self.args.objcopy, "--add-gnu-debuglink=" + name + ".debug",
                                    name], check=True, cwd=folder)
            self.trees[tree] = folder
        self.program = os.path.basename(self.args.file[0].split("=", 1)[1])

    def scenario(self, tree, mode, view):
        command = [os.path.join(self.trees[tree], self.program), view, mode]
        if tree == "debuglink":
            command.append("--symbols")
        if self.args.emulator:
            command = [self.args.emulator] + command
        return command

    # -- comparing --------------------------------------------------------------
    def check(self, way, output, view, stderr=""):
        with open(view) as f:
            expected = f.read().splitlines()
        lines = output.splitlines()
        starts = [i for i, line in enumerate(lines) if line.startswith("velkor: ")]
        if not starts:
            self.fail(way, "no output of the command", output, stderr)
            return
        got = lines[starts[0]:starts[0] + len(expected)]
        if got != expected:
            diff = ["expected:"] + expected + ["got:"] + got
            self.fail(way, "the lines differ", "\n".join(diff), stderr)
            return
        self.passed.append(way)
        print("ok    " + way, flush=True)

    def readme_sample(self, readme):
        """The README's sample output, against this build's view where it is of the
        same runtime and data model: the same lines but for addresses and offsets."""
        view = os.path.join(self.work, "stripped-view.txt")
        with open(view) as f:
            expected = f.read().splitlines()
        with open(readme) as f:
            text = f.read()
        match = re.search(r"<!-- debugger output -->\n```\n(.*?)```", text, re.S)
        if not match:
            self.fail("the README's sample", "no block after <!-- debugger output -->")
            return
        sample = match.group(1).splitlines()
        if sample[0] != expected[0]:
            self.skip("the README's sample", "it is of " + sample[0][len("velkor: "):])
            return
        hide = re.compile(r"0x[0-9a-f]{3,}")
        if [hide.sub("0x...", line) for line in sample] != [hide.sub("0x...", line)
                                                             for line in expected]:
            self.fail("the README's sample", "its lines are not the command's",
                      "\n".join(["README:"] + sample + ["command:"] + expected))
            return
        self.passed.append("the README's sample")
        print("ok    the README's sample", flush=True)

    def fail(self, way, what, output="", stderr=""):
        self.failures.append(way)
        print("FAIL  {}: {}\n{}\n{}".format(way, what, output, stderr[-3000:]), flush=True)

    def skip(self, way, reason):
        self.skips.append(way)
        print("skip  {}: {}".format(way, reason), flush=True)

    # -- the debuggers ------------------------------------------------------------
    def gdb(self, arguments, after=()):
        command = [self.args.gdb, "--batch", "-nx", "-iex", "set debuginfod enabled off",
                   "-iex", "set auto-load safe-path /"]
        if self.args.sysroot:
            command += ["-iex", "set sysroot " + self.args.sysroot]
        command += ["-ex", "source " + self.gdb_script]
        command += arguments[0]
        for step in after:
            command += ["-ex", step]
        command += arguments[1]
        return run(command, stdin=subprocess.DEVNULL)

    def lldb(self, before, steps, after_crash=(), program=()):
        command = [self.args.lldb, "--batch", "--no-lldbinit"]
        command += before
        command += ["-o", "command script import " + self.lldb_script]
        for step in steps:
            command += ["-o", step]
        for step in after_crash:
            command += ["-k", step]
        if program:
            command += ["--"] + list(program)
        return run(command, stdin=subprocess.DEVNULL)

    def gdb_ready(self):
        if not self.args.gdb:
            return "no gdb"
        result = run([self.args.gdb, "--batch", "-nx", "-ex", "python print('py-ok')"])
        if "py-ok" not in result.stdout:
            return "{} has no Python".format(self.args.gdb)
        return None

    def lldb_ready(self):
        if not self.args.lldb:
            return "no LLDB"
        result = run([self.args.lldb, "--batch", "--no-lldbinit", "-o", "script print('py-ok')"])
        if "py-ok" not in result.stdout:
            return "{} has no Python".format(self.args.lldb)
        return None

    # -- a process to attach to ------------------------------------------------------
    def start_waiting(self, tree, view):
        process = subprocess.Popen(self.scenario(tree, "wait", view), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        # A scenario that never gets ready is killed, and says so below.
        watchdog = threading.Timer(TIMEOUT, process.kill)
        watchdog.start()
        line = process.stdout.readline()
        watchdog.cancel()
        if line.strip() != "ready":
            process.kill()
            process.wait()
            raise RuntimeError("the scenario did not get ready: " + line)
        return process

    def stop(self, process):
        process.kill()
        process.wait()

    # -- the ways -------------------------------------------------------------------
    def native(self):
        gdb_reason = self.gdb_ready()
        lldb_reason = self.lldb_ready()
        ptrace_reason = self.ptrace_reason()
        for tree in ("stripped", "debuglink"):
            view = os.path.join(self.work, tree + "-view.txt")
            prefix = tree + ": "
            # Running it.
            if gdb_reason or ptrace_reason:
                self.skip(prefix + "gdb runs it", gdb_reason or ptrace_reason)
            else:
                result = self.gdb((["-ex", "run", "-ex", "velkor"],
                                   ["--args"] + self.scenario(tree, "trap", view)))
                self.check(prefix + "gdb runs it", result.stdout, view, result.stderr)
            if lldb_reason or ptrace_reason:
                self.skip(prefix + "LLDB runs it", lldb_reason or ptrace_reason)
            else:
                command = self.scenario(tree, "trap", view)
                result = self.lldb([], ["run"], ["velkor", "process kill"], command)
                self.check(prefix + "LLDB runs it", result.stdout, view, result.stderr)
            if tree == "debuglink":
                continue
            # Stopped inside the library, and with memory it cannot read.
            self.inside_a_lookup(prefix, tree, view, gdb_reason or ptrace_reason,
                                 lldb_reason or ptrace_reason)
            self.unreadable_table(prefix, tree, view, gdb_reason or ptrace_reason,
                                  lldb_reason or ptrace_reason)
            # Attaching.
            for name, reason, attach in (
                    ("gdb", gdb_reason, lambda pid: self.gdb((["-p", str(pid), "-ex", "velkor"],
                                                              []))),
                    ("LLDB", lldb_reason, lambda pid: self.lldb(
                        ["-p", str(pid)], ["velkor", "process detach"]))):
                way = prefix + name + " attaches"
                if reason or ptrace_reason:
                    self.skip(way, reason or ptrace_reason)
                    continue
                process = self.start_waiting(tree, view)
                try:
                    result = attach(process.pid)
                finally:
                    self.stop(process)
                self.check(way, result.stdout, view, result.stderr)
            # gdb's gcore, read by either debugger.
            if gdb_reason or ptrace_reason:
                self.skip(prefix + "gcore", gdb_reason or ptrace_reason)
            else:
                core = os.path.join(self.work, "gcore")
                process = self.start_waiting(tree, view)
                try:
                    result = self.gdb((["-p", str(process.pid), "-ex", "gcore " + core], []))
                finally:
                    self.stop(process)
                if not os.path.exists(core):
                    self.fail(prefix + "gcore", "gdb wrote no core", result.stdout, result.stderr)
                else:
                    self.read_core(prefix + "gcore", tree, core, view, gdb_reason, lldb_reason)
                    self.core_under_sysroot(prefix, tree, core, view)
            # The kernel's core of an abort.
            self.kernel_core(prefix, tree, view, gdb_reason, lldb_reason)

    def inside_a_lookup(self, prefix, tree, view, gdb_reason, lldb_reason):
        """Stopped at a findProvider's first instruction, in libvelkor.so's code."""
        command = self.scenario(tree, "lookup", view)
        way = prefix + "gdb stops it inside findProvider"
        if gdb_reason:
            self.skip(way, gdb_reason)
        else:
            result = self.gdb((["-ex", "break scenarioViewWritten", "-ex", "run",
                                "-ex", "break velkor::Configuration<velkor::R>::findProvider",
                                "-ex", "continue",
                                # The program's PLT entry is a location of it too: on, into
                                # the library.
                                "-ex", "python (gdb.selected_frame().name() or '').endswith("
                                       "'@plt') and gdb.execute('continue')",
                                "-ex", "velkor"], ["--args"] + command))
            self.check_stopped_in_lookup(way, result, view)
        way = prefix + "LLDB stops it inside findProvider"
        if lldb_reason:
            self.skip(way, lldb_reason)
        else:
            result = self.lldb([], ["breakpoint set -n scenarioViewWritten", "run",
                                    "breakpoint set -r 'Configuration<velkor::R>::findProvider'",
                                    "continue", "velkor", "process kill"], [], command)
            self.check_stopped_in_lookup(way, result, view)

    def check_stopped_in_lookup(self, way, result, view):
        # What the debugger said of its last stop, before the command's lines.
        before = result.stdout.split("\nvelkor: ")[0]
        last = before[max(before.rfind("Breakpoint 2"), before.rfind("stop reason")):]
        if "findProvider" not in last[:400] or "@plt" in last[:400]:
            self.fail(way, "it did not stop in findProvider", result.stdout, result.stderr)
            return
        self.check(way, result.stdout, view, result.stderr)

    def unreadable_table(self, prefix, tree, view, gdb_reason, lldb_reason):
        """Kind C's table with its root where no memory is: the command says so for
        that table and goes on with the rest."""
        with open(view) as f:
            expected = f.read().splitlines()
        runtime, bits = re.match(r"velkor: (\S+), (\d+)-bit", expected[0]).groups()
        sys.path.insert(0, self.args.tools)
        import velkor_reader
        size = int(bits) // 8
        offset = velkor_reader.Layout(runtime, size, 8)["map.root"]
        symbol = velkor_reader.instances_symbol("C")
        start = expected.index("kind C") + 2  # its registry's lines, then "  instances: N"
        while not expected[start].startswith("  instances: "):
            start += 1
        end = expected.index("kind W")
        pattern = re.compile(r"  instances: cannot read the table at 0x[0-9a-f]+: \S.*$")
        command = self.scenario(tree, "trap", view)
        for name, reason in (("gdb", gdb_reason), ("LLDB", lldb_reason)):
            way = prefix + name + " with kind C's table unreadable"
            if reason:
                self.skip(way, reason)
                continue
            if name == "gdb":
                # The table the command reads: found as it finds it.
                write = ("python gdb.selected_inferior().write_memory(GdbTarget("
                         "gdb.selected_inferior()).symbol('{}') + {}, (8).to_bytes({}, "
                         "'little'))").format(symbol, offset, size)
                result = self.gdb((["-ex", "run", "-ex", write, "-ex", "velkor"],
                                   ["--args"] + command))
            else:
                # The table the command reads: found as it finds it.
                write = ("script lldb.process.WriteMemory(velkor_lldb.LldbTarget(lldb.target, "
                         "lldb.process).symbol('{}') + {}, (8).to_bytes({}, 'little'), "
                         "lldb.SBError())").format(symbol, offset, size)
                result = self.lldb([], ["run"], [write, "velkor", "process kill"], command)
            lines = result.stdout.splitlines()
            starts = [i for i, line in enumerate(lines) if line.startswith("velkor: ")]
            got = lines[starts[0]:starts[0] + len(expected) - (end - start) + 1] if starts else []
            if (len(got) == len(expected) - (end - start) + 1 and got[:start] == expected[:start]
                    and pattern.match(got[start]) and got[start + 1:] == expected[end:]):
                self.passed.append(way)
                print("ok    " + way, flush=True)
            else:
                self.fail(way, "expected kind C's table said unreadable, the rest as it is",
                          "\n".join(["expected:"] + expected + ["got:"] + got), result.stderr)

    def read_core(self, way, tree, core, view, gdb_reason, lldb_reason):
        program = os.path.join(self.trees[tree], self.program)
        if not gdb_reason and "No shared libraries loaded" in self.gdb(
                (["-ex", "info sharedlibrary"], [program, core])).stdout:
            # As with qemu's cores of 32-bit ARM programs: gdb says the core may not
            # match the program, cannot place it, and so finds none of its libraries.
            gdb_reason = "gdb loads none of the program's libraries from this core"
        if gdb_reason:
            self.skip(way + " read by gdb", gdb_reason)
        else:
            result = self.gdb((["-ex", "velkor"], [program, core]))
            self.check(way + " read by gdb", result.stdout, view, result.stderr)
        if lldb_reason:
            self.skip(way + " read by LLDB", lldb_reason)
        else:
            result = self.lldb(["--core", core, program], ["velkor"])
            self.check(way + " read by LLDB", result.stdout, view, result.stderr)

    def core_under_sysroot(self, prefix, tree, core, view):
        """A core read on another machine: gdb finds the libraries under a sysroot,
        so their paths there are not the process's."""
        way = prefix + "gcore read by gdb with the libraries under a sysroot"
        sysroot = os.path.join(self.work, "sysroot")
        shutil.rmtree(sysroot, ignore_errors=True)
        shutil.copytree(self.trees[tree], sysroot + self.trees[tree])
        command = [self.args.gdb, "--batch", "-nx", "-iex", "set debuginfod enabled off",
                   "-iex", "set sysroot " + sysroot, "-ex", "source " + self.gdb_script,
                   "-ex", "info sharedlibrary", "-ex", "velkor",
                   os.path.join(sysroot + self.trees[tree], self.program), core]
        result = run(command, stdin=subprocess.DEVNULL)
        if sysroot + self.trees[tree] not in result.stdout:
            self.fail(way, "gdb did not take the libraries from the sysroot", result.stdout,
                      result.stderr)
            return
        self.check(way, result.stdout, view, result.stderr)

    def kernel_core(self, prefix, tree, view, gdb_reason, lldb_reason):
        way = prefix + "the kernel's core"
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        if pattern.startswith("|") or "/" in pattern:
            self.skip(way, "cores go to " + pattern)
            return
        folder = os.path.join(self.work, "kernel-core")
        os.makedirs(folder, exist_ok=True)
        result = run(self.scenario(tree, "abort", view), cwd=folder, preexec_fn=allow_cores)
        cores = [c for c in glob.glob(os.path.join(folder, "*")) if os.path.isfile(c)]
        if result.returncode != -signal.SIGABRT or not cores:
            self.fail(way, "no core (status {}, pattern {})".format(result.returncode, pattern),
                      result.stdout, result.stderr)
            return
        self.read_core(way, tree, cores[0], view, gdb_reason, lldb_reason)

    def ptrace_reason(self):
        """Why this process may not trace its children, or None."""
        if getattr(self, "_ptrace", None) is not None:
            return self._ptrace or None
        reason = ""
        if self.args.gdb and not self.gdb_ready():
            result = run([self.args.gdb, "--batch", "-nx", "-ex", "run", "--args", "/bin/true"])
            if "ptrace" in (result.stdout + result.stderr) and "ermitted" in (
                    result.stdout + result.stderr):
                reason = "no ptrace here: " + (result.stdout + result.stderr).strip()[:200]
        self._ptrace = reason
        return reason or None

    def emulated(self):
        gdb_reason = self.gdb_ready()
        lldb_reason = self.lldb_ready()
        tree = "stripped"
        view = os.path.join(self.work, "emulated-view.txt")
        program = os.path.join(self.trees[tree], self.program)
        for name, reason in (("gdb", gdb_reason), ("LLDB", lldb_reason)):
            way = "emulated: {} on qemu's gdb stub".format(name)
            if reason:
                self.skip(way, reason)
                continue
            port = free_port()
            command = [self.args.emulator, "-g", str(port)] + self.scenario(tree, "trap", view)[1:]
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                wait_for_port(port)
                if name == "gdb":
                    result = self.gdb((["-ex", "target remote localhost:{}".format(port),
                                        "-ex", "continue", "-ex", "velkor", "-ex", "kill"],
                                       [program]))
                else:
                    result = self.lldb([program], ["gdb-remote localhost:{}".format(port),
                                                   "continue"], ["velkor", "process kill"])
            finally:
                self.stop(process)
            self.check(way, result.stdout, view, result.stderr)
        # The core qemu writes of an abort.
        way = "emulated: qemu's core"
        folder = os.path.join(self.work, "qemu-core")
        os.makedirs(folder, exist_ok=True)
        result = run(self.scenario(tree, "abort", view), cwd=folder, preexec_fn=allow_cores)
        cores = sorted(glob.glob(os.path.join(folder, "qemu_*.core")))
        # qemu then aborts itself, and the kernel may write qemu's own core too.
        for other in set(glob.glob(os.path.join(folder, "*"))) - set(cores):
            os.remove(other)
        if not cores:
            self.fail(way, "qemu wrote no core (status {})".format(result.returncode),
                      result.stdout, result.stderr)
            return
        self.read_core(way, tree, cores[0], view, gdb_reason, lldb_reason)

    def no_process(self):
        for name, reason, command in (
                ("gdb", self.gdb_ready(), lambda: self.gdb((["-ex", "velkor"], []))),
                ("LLDB", self.lldb_ready(), lambda: self.lldb([], ["velkor"]))):
            way = name + " with no process"
            if reason:
                self.skip(way, reason)
                continue
            result = command()
            lines = [line for line in result.stdout.splitlines() if line.startswith("velkor")]
            if lines != ["velkor: no process"] or "Traceback" in result.stdout + result.stderr:
                self.fail(way, "expected only 'velkor: no process'", result.stdout, result.stderr)
            else:
                self.passed.append(way)
                print("ok    " + way, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether a socket listens on the port. Read from /proc: qemu's stub takes one
    connection only, so a probe that connected would be that one."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "0A":
                return True
    return False


def wait_for_port(port):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if listening(port):
            return
        time.sleep(0.1)
    raise RuntimeError("qemu's gdb stub did not open port {}".format(port))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--file", action="append", required=True,
                        help="SOURCE=NAME, the program first, then its libraries")
    parser.add_argument("--strip", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--gdb", default="")
    parser.add_argument("--lldb", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--sysroot", default="")
    parser.add_argument("--readme", default="")
    parser.add_argument("--flags", default="", help="the build's compiler flags")
    args = parser.parse_args()
    if "-fsanitize" in args.flags:
        # Its runtime turns cores off, and a debugger would trace it too.
        print("skip  every way: the program is built with a sanitizer ({})".format(
            " ".join(f for f in args.flags.split() if f.startswith("-fsanitize"))))
        return SKIP
    checker = Checker(args)
    checker.prepare()
    checker.no_process()
    if args.emulator:
        checker.emulated()
    else:
        checker.native()
        if args.readme:
            checker.readme_sample(args.readme)
    print("{} passed, {} failed, {} skipped".format(
        len(checker.passed), len(checker.failures), len(checker.skips)))
    if checker.failures:
        return 1
    if not [way for way in checker.passed if "no process" not in way and "README" not in way]:
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
