#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every command the README and the manual pages give, run as written.

The README's command blocks (lines indented by four spaces) and the manual
pages' EXAMPLES (tab-indented lines of the scdoc sources) are read, and each
command is run in a copy of the tree (a folder of its own: a build the
README makes lands in the copy's build/), in README order, as a new user
would: an empty home, a session folder of the test's own, the compiler
cache when installed.  A command that opens a window or runs until stopped
runs in the bounded form given in RULES; a command that would change the
system (sudo) or needs a lab's server names the test that runs its
equivalent.  A command without a rule fails the test: a new command in the
README needs a line here saying how it is run.

    documented_commands_test.py SOURCE_DIR [--list] [--only REGEX]

--list prints each command and how it is run; --only runs just the commands
matching REGEX (and the ones before them that it may need are not run: for
commands that need no build, e.g. --only 'scripts/test-all').
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# command as written -> how it runs.  Keys of a rule:
#   run      the bounded form (default: the command as written)
#   status   the exit status it must end with (default 0)
#   output   a regular expression its output must hold
#   sim      a simulator runs as COM7 in $TVM_PORTS meanwhile
#   skip     why it is not run here, naming the test that runs it instead
#   needs    a path in the copy the skipped command relies on (checked)
RULES = {
    "scripts/test-all": {
        "run": "JOBS=none scripts/test-all", "status": 2, "output": "JOBS must be a whole number",
        "why": "the suite this test is part of: only started, refusing a bad JOBS"},
    "scripts/run-station": {
        "run": "scripts/run-station --console 8", "output": r"connected COM7 ",
        "why": "opens a window: the console form the README gives"},
    "build/bin/tvmstation": {
        "run": "QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM 3 build/bin/tvmstation",
        "why": "opens a window: offscreen, ended by SIGTERM"},
    'mkdir -p -m 0700 "$XDG_RUNTIME_DIR/tvm/ports"': {},
    'ln -s /dev/serial/by-id/usb-<adapter> "$XDG_RUNTIME_DIR/tvm/ports/COM3"': {
        "run": 'ln -s /dev/serial/by-id/usb-example "$XDG_RUNTIME_DIR/tvm/ports/COM3"',
        "why": "<adapter> stands for the adapter's name"},
    'ln -sf /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0 '
    '"$XDG_RUNTIME_DIR/tvm/ports/COM3"': {},
    "scripts/package": {
        "skip": "deb_package runs it as written, in a copy of its own", "needs": "scripts/package"},
    "sudo apt-get install ./build-deb/tvmstation_*.deb": {
        "skip": "changes the system: deb_package installs the package with dpkg into a root of its own"},
    "sudo usermod -aG dialout $USER": {
        "skip": "changes the system's accounts: installed_copy runs the programs as a user outside dialout"},
    "tvmstation": {
        "run": "PATH=$PWD/build/bin:$PATH QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM 3 tvmstation",
        "why": "the installed program opens a window: the build's, offscreen, ended by SIGTERM"},
    "tvmsim": {
        "run": "echo quit | PATH=$PWD/build/bin:$PATH TVM_PORTS=$TVM_PORTS tvmsim", "output": "COM7 at ",
        "why": "the installed program runs until 'quit': the build's, told to quit"},
    "scripts/install-deps": {},
    "cmake -S . -B build && cmake --build build -j2": {},
    "(cd build && ctest --output-on-failure)": {
        "run": "(cd build && ctest --output-on-failure -R '^SpdxLines$')",
        "why": "the suite this test is part of: one test of it"},
    "build/bin/tvmdiag": {
        "run": "timeout --preserve-status -s INT 2 build/bin/tvmdiag", "output": "listening on ",
        "why": "runs until Ctrl-C: ended by SIGINT"},
    "build/bin/tvmsim [--com N] [--ports DIR] [scenario.ini]": {
        "run": 'build/bin/tvmsim --print-scenario > scenario.ini && '
               'echo quit | build/bin/tvmsim --com 8 --ports "$TVM_PORTS" scenario.ini',
        "output": "COM8 at ", "why": "the usage line: with each part given, told to quit"},
    "build/bin/tvmsim --print-scenario": {"output": r"\[simulator\]"},
    "build/bin/tvmmon [SECONDS]": {
        "run": "build/bin/tvmmon 6", "sim": True, "output": "connected COM7 ",
        "why": "the usage line: for six seconds against the simulator"},
    "build/bin/tvmrun --check examples/verification.ini": {"output": "fit to run"},
    "mkdir -p out && build/bin/tvmrun examples/verification.ini --protocol out/ --json": {
        "run": "sed -e 's/^hold = .*/hold = 10/' -e 's/^ready_time = .*/ready_time = 1/' "
               "-e '/^point = \\(25\\|50\\|75\\|100\\)$/d' examples/verification.ini > verification-short.ini && "
               "mkdir -p out && build/bin/tvmrun verification-short.ini --protocol out/ --json",
        "sim": True, "output": '"event":"ended","outcome":"pass"',
        "why": "the example's five points of 20 s take minutes: its first point for 10 s, "
               "against the simulator"},
    "build/bin/tvmhistory list --sn 12345 --from 2026-01-01 --verdict fail": {},
    "build/bin/tvmhistory show 42": {
        "status": 1, "output": "42", "why": "the history made here holds one run: run 42 is named missing"},
    'build/bin/tvmhistory export --csv runs.csv --owner "Водоканал" --complete': {},
    "build/bin/tvmhistory drift 12345": {},
    "build/bin/tvmhistory --db /path/to/history.sqlite3 list --limit 20 --offset 40": {
        "run": 'build/bin/tvmhistory --db "$HOME/.local/share/tvm/history.sqlite3" list --limit 20 --offset 40',
        "why": "/path/to stands for a folder"},
    "build/bin/tvmhistory --db old.sqlite3 upgrade": {
        "run": 'cp "$HOME/.local/share/tvm/history.sqlite3" old.sqlite3 && '
               "build/bin/tvmhistory --db old.sqlite3 upgrade", "output": "schema version",
        "why": "old.sqlite3 stands for an older file: a copy of the history made here"},
    "sudo -u postgres createuser --pwprompt tvm_owner": {
        "skip": "the lab's server: the history server tests make their roles on a server of their own"},
    "sudo -u postgres createdb --owner tvm_owner tvm_history": {
        "skip": "the lab's server: the history server tests make their database on a server of their own"},
    "sudo -u postgres createuser --pwprompt tvm_station": {
        "skip": "the lab's server: the history server tests make their roles on a server of their own"},
    "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO tvm_station;": {
        "skip": "typed in psql on the lab's server: history_outbox_test grants the same to its station role"},
    "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO tvm_station;": {
        "skip": "typed in psql on the lab's server: history_outbox_test grants the same to its station role"},
    'export TVM_HISTORY_DB="postgresql://tvm_station@server.lab/tvm_history?sslmode=verify-full"': {},
    'build/bin/tvmhistory --db "host=server.lab dbname=tvm_history user=quality" list --owner Водоканал': {
        "skip": "needs the lab's server: history_server_test reads a server of its own"},
    'build/bin/tvmhistory push --to "postgresql://tvm_station@server.lab/tvm_history"': {
        "skip": "needs the lab's server: history_server_test pushes to a server of its own",
        "needs": "build/bin/tvmhistory"},
    "build/bin/tvmhistory --db ~/.local/share/tvm/history.sqlite3 status": {"output": "1 runs?, 0 waiting"},
    'build/bin/tvmhistory --db ~/.local/share/tvm/history.sqlite3 send --to '
    '"postgresql://tvm_station@server.lab/tvm_history"': {
        "skip": "needs the lab's server: history_outbox_test sends to a server of its own",
        "needs": "build/bin/tvmhistory"},
}


def strip_comment(line):
    """A shell line without its trailing '# ...' comment (not one inside quotes)."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] in " \t"):
            return line[:i].rstrip()
    return line.rstrip()


def commands_of(lines, indent):
    """(line number, command) of each command in the indented blocks."""
    found, pending, start = [], "", 0
    in_block, prev_blank = False, True
    for n, raw in enumerate(lines, 1):
        blank = raw.strip() == ""
        if raw.startswith(indent) and not blank and (in_block or prev_blank):
            in_block = True
            text = raw[len(indent):]
            if not pending:
                start = n
            if text.rstrip().endswith("\\"):
                pending += text.rstrip()[:-1].rstrip() + " "
                continue
            command = strip_comment(pending + text.strip())
            pending = ""
            if command:
                found.append((start, command))
        elif not blank:
            in_block = False
        prev_blank = blank
    return found


def readme_commands(source):
    lines = open(os.path.join(source, "README.md"), encoding="utf-8").read().split("\n")
    return [("README.md", n, c) for n, c in commands_of(lines, "    ")]


def man_commands(source):
    """The commands of each page's EXAMPLES section: its tab-indented
    paragraphs, a command a line (scdoc's '++' ends a line within one)."""
    found = []
    man = os.path.join(source, "man")
    for name in sorted(os.listdir(man)):
        if not name.endswith(".scd"):
            continue
        lines = open(os.path.join(man, name), encoding="utf-8").read().split("\n")
        inside = in_paragraph = False
        for n, line in enumerate(lines, 1):
            if line.startswith("# "):
                inside = line.strip() == "# EXAMPLES"
                continue
            if not line.strip():
                in_paragraph = False
                continue
            if inside and (line.startswith("\t") or in_paragraph):
                in_paragraph = True
                command = strip_comment(line.strip().removesuffix("++").rstrip())
                if command:
                    found.append(("man/" + name, n, command))
    return found


def machine_ccache():
    """CCACHE_DIR and CCACHE_CONFIGPATH as ccache finds them for this user
    (ccache's own order), to keep them when HOME changes."""
    home = os.path.expanduser("~")
    cache_dir = subprocess.run(["ccache", "-k", "cache_dir"], capture_output=True, text=True).stdout.strip()
    config = os.environ.get("CCACHE_CONFIGPATH")
    if not config and os.environ.get("CCACHE_DIR"):
        config = os.path.join(os.environ["CCACHE_DIR"], "ccache.conf")
    if not config and os.path.isdir(os.path.join(home, ".ccache")):
        config = os.path.join(home, ".ccache", "ccache.conf")
    if not config:
        config = os.path.join(os.environ.get("XDG_CONFIG_HOME", os.path.join(home, ".config")), "ccache", "ccache.conf")
    found = {"CCACHE_CONFIGPATH": config}
    if cache_dir:
        found["CCACHE_DIR"] = cache_dir
    return found


class Copy:
    """A copy of the tree and a new user's surroundings."""

    def __init__(self, source):
        self.work = tempfile.mkdtemp(prefix="tvm-commands.")
        os.chmod(self.work, 0o755)
        self.src = os.path.join(self.work, "src")
        subprocess.run(["bash", "-c", '. "$0"; source_copy "$1" "$2"',
                        os.path.join(HERE, "source_copy.sh"), source, self.src], check=True)
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "run")
        ports = os.path.join(self.work, "ports")
        for d in (home, runtime, ports):
            os.mkdir(d, 0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TVM_", "XDG_", "CMAKE_", "CCACHE_BASEDIR", "QT_")) and k != "JOBS"}
        # The caller's locale stays: the compiler cache counts it in, and the
        # build it serves ran in it.
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, TVM_NO_SHOW="1", JOBS=os.environ.get("JOBS", "2"))
        # A build by hand uses the compiler cache as the scripts do: the
        # machine's cache and its configuration, not the new home's.
        if shutil.which("ccache"):
            env.update(CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache",
                       CCACHE_BASEDIR=self.src, CCACHE_NOHASHDIR="true", **machine_ccache())
        self.env = env
        self.ports = ports

    def simulator(self):
        sim = subprocess.Popen([os.path.join(self.src, "build/bin/tvmsim"), "--com", "7", "--ports", self.ports],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=self.env, cwd=self.src)
        for _ in range(100):
            if os.path.exists(os.path.join(self.ports, "COM7")):
                break
            time.sleep(0.05)
        return sim

    def run(self, command, rule):
        env = dict(self.env, TVM_PORTS=self.ports) if rule.get("sim") or "TVM_PORTS" in command else self.env
        sim = self.simulator() if rule.get("sim") else None
        try:
            done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=self.src, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=900)
            return done.returncode, done.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as e:
            return "timeout", (e.stdout or b"").decode("utf-8", "replace")
        finally:
            if sim:
                sim.send_signal(signal.SIGTERM)
                sim.wait(timeout=10)

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    source = os.path.abspath(sys.argv[1])
    found = readme_commands(source) + man_commands(source)
    unique = {}
    for where, line, command in found:
        unique.setdefault(command, []).append(f"{where}:{line}")
    missing = [f"{places[0]}: {c}" for c, places in unique.items() if c not in RULES]
    if "--list" in sys.argv:
        for c, places in unique.items():
            rule = RULES.get(c, {})
            how = "skip: " + rule["skip"] if "skip" in rule else rule.get("run", "as written")
            print(f"{', '.join(places)}\n    {c}\n    -> {how}")
        return 0
    if missing:
        print("commands in the documentation without a rule in " + os.path.basename(__file__)
              + " (say how each is run):\n  " + "\n  ".join(missing))
        return 1
    if not shutil.which("git") and not os.path.isdir(os.path.join(source, ".git")):
        print("no git: the copy would take the build folders too; skipped")
        return 77
    only = re.compile(sys.argv[sys.argv.index("--only") + 1]) if "--only" in sys.argv else None
    copy = Copy(source)
    failures = []
    try:
        for command, places in unique.items():
            if only and not only.search(command):
                continue
            rule = RULES[command]
            if "skip" in rule:
                need = rule.get("needs")
                if need and not os.access(os.path.join(copy.src, need), os.X_OK):
                    failures.append(f"{places[0]}: {command}: {need} is not there")
                print(f"-- {command}\n   not run: {rule['skip']}")
                continue
            line = rule.get("run", command)
            started = time.monotonic()
            status, output = copy.run(line, rule)
            seconds = time.monotonic() - started
            want = rule.get("status", 0)
            ok = status == want and re.search(rule.get("output", ""), output) is not None
            print(f"-- {command}" + (f"\n   as: {line}" if line != command else "")
                  + f"\n   status {status} in {seconds:.1f} s: {'ok' if ok else 'FAILED'}")
            if not ok:
                failures.append(f"{places[0]}: {command}")
                print("   " + "\n   ".join(output.rstrip().split("\n")[-30:]))
    finally:
        copy.remove()
    if failures:
        print("FAILED, as written in the documentation:\n  " + "\n  ".join(failures))
        return 1
    print(f"{len(unique)} documented commands: every one " + ("matching --only " if only else "")
          + "run or accounted for")
    return 0


if __name__ == "__main__":
    sys.exit(main())
