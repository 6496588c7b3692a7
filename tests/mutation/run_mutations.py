#!/usr/bin/env python3
"""The mutation pass: each one-line fault of mutations.txt, one at a time, in
a copy of the firmware sources; the image rebuilt (the firmware's own build
only) and the image tests run against it, in parallel, each batch stopping
at its first failure and all batches of a fault once one has failed.

    cmake --build <build> --target mutation
    tests/mutation/run_mutations.py --source . --build build [--jobs 4] [--only REGEX]

The working tree is never written: the copies and their builds live in
<build>/mutation/. The report (also <build>/mutation/report.txt) names every
survivor with the tests that ran over its line, from the per-test coverage
files <build>/coverage/tests/<test>.info that `--target coverage` writes.
Exit status: 0 when every fault not marked equivalent was caught, 1 when
one survived (or one marked equivalent was caught), 2 for a bad table or a
build or baseline that does not work.
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import subprocess
import sys
import textwrap
import threading
import time
import urllib.parse

FIELDS = ("id", "file", "find", "replace", "breaks", "equivalent")
REQUIRED = ("id", "file", "find", "replace", "breaks")
MAX_TABLE_BYTES = 1 << 20
MAX_OUTPUT_BYTES = 1 << 20  # kept of one batch's output
BUILD_TIMEOUT_S = 600
# "[  FAILED  ] Suite.name, where GetParam() = ... (12 ms)"; with
# --gtest_fail_fast the tests not run still get a "[ RUN ]" line.
GTEST_RESULT = re.compile(r"^\[\s+(OK|FAILED)\s+\] ([^\s,]+)(?:, where .*?)? \((\d+) ms\)\s*$", re.M)


class TableError(Exception):
    pass


def unescape(text, where):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            nxt = text[i + 1:i + 2]
            if nxt == "n":
                out.append("\n")
            elif nxt == "\\":
                out.append("\\")
            else:
                raise TableError(f"{where}: unknown escape '\\{nxt}' (\\n and \\\\ only)")
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_table(path):
    try:
        size = os.path.getsize(path)
        if size > MAX_TABLE_BYTES:
            raise TableError(f"{path}: {size} bytes, more than a table of faults should hold")
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except (OSError, UnicodeDecodeError) as e:
        raise TableError(f"{path}: {e}")
    blocks, cur = [], None
    for n, line in enumerate(lines, 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            cur = None
            continue
        m = re.match(r"^([a-z]+): ?(.*)$", line)
        if not m or m.group(1) not in FIELDS:
            raise TableError(f"{path}:{n}: expected one of {', '.join(FIELDS)} followed by ':'")
        key, value = m.group(1), m.group(2)
        if cur is None:
            if key != "id":
                raise TableError(f"{path}:{n}: a block begins with 'id:'")
            cur = {"line": n}
            blocks.append(cur)
        if key in cur:
            raise TableError(f"{path}:{n}: '{key}' given twice in one block")
        cur[key] = unescape(value, f"{path}:{n}") if key in ("find", "replace") else value
    seen = set()
    for b in blocks:
        where = f"{path}:{b['line']}"
        for k in REQUIRED:
            if not b.get(k):
                raise TableError(f"{where}: block '{b.get('id', '?')}' has no '{k}'")
        if not re.fullmatch(r"[A-Za-z0-9_.-]+", b["id"]):
            raise TableError(f"{where}: id '{b['id']}' is not a plain name")
        if b["id"] in seen:
            raise TableError(f"{where}: id '{b['id']}' given twice")
        seen.add(b["id"])
    return blocks


def locate(block, source, table):
    """Checks one fault against the sources: the file exists under firmware/,
    the text occurs once, the replacement changes one line. Adds the
    original and mutated file contents and the mutated line's number."""
    where = f"{table}:{block['line']} ({block['id']})"
    rel = block["file"]
    if not rel.startswith("firmware/") or ".." in rel.split("/"):
        raise TableError(f"{where}: '{rel}' is not a file under firmware/")
    path = os.path.join(source, rel)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise TableError(f"{where}: {e}")
    find, repl = block["find"], block["replace"]
    count = text.count(find)
    if count != 1:
        raise TableError(f"{where}: the text to find occurs {count} times in {rel}, not once")
    if find == repl:
        raise TableError(f"{where}: the replacement is the text itself")
    a, b = find.split("\n"), repl.split("\n")
    changed_a = changed_b = 0
    first = None
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if tag != "equal":
            changed_a += i2 - i1
            changed_b += j2 - j1
            if first is None:
                first = i1
    if changed_a > 1 or changed_b > 1:
        raise TableError(f"{where}: the fault changes more than one line")
    at = text.index(find)
    block["path"] = path
    block["original"] = text
    block["mutated"] = text[:at] + repl + text[at + len(find):]
    block["lineno"] = text.count("\n", 0, at) + 1 + min(first, len(a) - 1)


def read_coverage(build):
    """{file suffix 'firmware/...': {line: [tests]}} from the per-test lcov
    files, or None where there are none."""
    root = os.path.join(build, "coverage", "tests")
    if not os.path.isdir(root):
        return None
    cov, found = {}, False
    for dirpath, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".info"):
                continue
            found = True
            full = os.path.join(dirpath, name)
            # The files are named by the ctest name, '/' written as %2F.
            test = urllib.parse.unquote(os.path.relpath(full, root)[:-len(".info")])
            sf = None
            try:
                with open(full, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        if line.startswith("SF:"):
                            p = line[3:].strip().replace("\\", "/")
                            k = p.rfind("/firmware/")
                            sf = p[k + 1:] if k >= 0 else (p if p.startswith("firmware/") else None)
                        elif line.startswith("DA:") and sf:
                            parts = line[3:].split(",")
                            line_no, hits = parts[0].strip(), parts[1].strip() if len(parts) >= 2 else ""
                            # A line number or count of more than 18 digits is no line of ours.
                            if (line_no.isdigit() and hits.isdigit() and len(line_no) < 19
                                    and len(hits) < 19 and int(hits) > 0):
                                cov.setdefault(sf, {}).setdefault(int(line_no), set()).add(test)
                        elif line.startswith("end_of_record"):
                            sf = None
            except OSError:
                continue
    return cov if found else None


def list_tests(image_tests):
    out = subprocess.run([image_tests, "--gtest_list_tests"], capture_output=True, text=True,
                         timeout=120, check=True).stdout
    tests, suite = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        elif suite:
            tests.append(suite + line.split("#")[0].strip())
    return tests


def run(cmd, cwd, log, timeout=BUILD_TIMEOUT_S):
    with open(log, "w") as f:
        try:
            return subprocess.run(cmd, cwd=cwd, stdout=f, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            f.write(f"\n(stopped after {timeout} s)\n")
            return -1


def sync_tree(src, dst):
    """Makes dst a copy of src, writing only the files that differ, with a
    fresh time stamp, so that the copy's build sees exactly those as changed
    (a copy that kept the sources' time stamps could look older than its
    objects)."""
    for dirpath, dirnames, files in os.walk(src):
        rel = os.path.relpath(dirpath, src)
        os.makedirs(os.path.join(dst, rel), exist_ok=True)
        for name in files:
            a, b = os.path.join(dirpath, name), os.path.join(dst, rel, name)
            with open(a, "rb") as f:
                data = f.read()
            try:
                with open(b, "rb") as f:
                    if f.read() == data:
                        continue
            except OSError:
                pass
            with open(b, "wb") as f:
                f.write(data)


class Slot:
    """A copy of firmware/ and its own firmware build."""

    def __init__(self, index, args):
        self.dir = os.path.join(args.work, f"slot{index}")
        self.src = os.path.join(self.dir, "src")
        self.fw = os.path.join(self.dir, "fw")
        self.cwd = os.path.join(self.dir, "run")
        self.args = args

    def prepare(self):
        os.makedirs(self.cwd, exist_ok=True)
        sync_tree(os.path.join(self.args.source, "firmware"), os.path.join(self.src, "firmware"))
        if not os.path.exists(os.path.join(self.fw, "CMakeCache.txt")):
            s = self.args.source
            cmd = ["cmake", "-S", os.path.join(self.src, "firmware"), "-B", self.fw,
                   f"-DCMAKE_TOOLCHAIN_FILE={s}/cmake/arm-none-eabi.cmake",
                   "-DCMAKE_BUILD_TYPE=Release", f"-DBOOT_SOURCE_DIR={s}/sim/boot",
                   f"-DTEST_FIRMWARE_DIR={s}/tests/firmware"]
            if shutil.which("ninja"):
                cmd[1:1] = ["-G", "Ninja"]
            if run(cmd, self.dir, os.path.join(self.dir, "configure.log")) != 0:
                raise RuntimeError(f"configuring the firmware copy failed: {self.dir}/configure.log")

    def write(self, rel, text):
        with open(os.path.join(self.src, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def build(self, log):
        return run(["cmake", "--build", self.fw, "-j", "2"], self.dir, log) == 0


class Runner:
    def __init__(self, args, tests, times):
        self.args = args
        self.tests = tests
        self.times = times
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
        self.lock = threading.Lock()

    def batches(self, first):
        """The tests in about as many batches as jobs, longest first, each
        batch's share of the time about equal; the tests in `first` lead
        their batches."""
        order = sorted(self.tests, key=lambda t: -self.times.get(t, 1000))
        longest = max(self.times.get(order[0], 1000), 1) if order else 1
        total = sum(self.times.get(t, 1000) for t in order)
        n = max(1, min(self.args.jobs, -(-total // longest)))
        bins = [[0, []] for _ in range(n)]
        for t in order:
            b = min(bins, key=lambda x: x[0])
            b[0] += self.times.get(t, 1000)
            b[1].append(t)
        out = []
        for cost, names in bins:
            if names:
                names.sort(key=lambda t: 0 if t in first else 1)
                out.append((cost, names))
        return out

    def run_batch(self, env, cwd, cost, names, stop, log):
        """Returns ('pass'|'fail'|'timeout'|'crash'|'skipped', first failing
        test, {test: ms})."""
        if stop.is_set():
            return "skipped", None, {}
        cmd = [self.args.image_tests, "--gtest_filter=" + ":".join(names), "--gtest_fail_fast",
               "--gtest_color=no"]
        limit = max(60.0, 5 * cost / 1000.0)
        with open(log, "w+b") as out:
            p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT)
            start = time.monotonic()
            status = None
            while True:
                try:
                    p.wait(timeout=0.2)
                    break
                except subprocess.TimeoutExpired:
                    if stop.is_set():
                        status = "skipped"
                    elif time.monotonic() - start > limit:
                        status = "timeout"
                    if status:
                        p.kill()
                        p.wait()
                        break
            out.seek(0)
            text = out.read(MAX_OUTPUT_BYTES).decode("utf-8", "replace")
        times, failed = {}, None
        for m in GTEST_RESULT.finditer(text):
            times[m.group(2)] = int(m.group(3))
            if m.group(1) == "FAILED" and failed is None:
                failed = m.group(2)
        if status is None:
            if p.returncode == 0:
                status = "pass"
            elif p.returncode < 0:
                status = "crash"
            else:
                status = "fail"
        if status in ("fail", "crash") and failed is None:
            m = re.findall(r"^\[ RUN      \] (\S+)", text, re.M)
            failed = m[-1] if m else names[0]
        if status == "timeout":
            m = re.findall(r"^\[ RUN      \] (\S+)", text, re.M)
            failed = m[-1] if m else names[0]
        return status, failed, times

    def run_tests(self, slot, first, tag):
        # The emulator's fast path, and never a golden picture rewritten
        # from a mutated image.
        env = {k: v for k, v in os.environ.items() if k not in ("KIOSK_NO_SKIP", "KIOSK_UPDATE_GOLDEN")}
        env["KIOSK_FIRMWARE_DIR"] = slot.fw
        stop = threading.Event()
        futures = []
        for i, (cost, names) in enumerate(self.batches(first)):
            log = os.path.join(slot.dir, f"{tag}.batch{i}.log")

            def one(cost=cost, names=names, log=log):
                r = self.run_batch(env, slot.cwd, cost, names, stop, log)
                if r[0] in ("fail", "timeout", "crash"):
                    stop.set()
                return r

            futures.append(self.pool.submit(one))
        results = [f.result() for f in futures]
        times = {}
        for r in results:
            times.update(r[2])
        for status in ("fail", "crash", "timeout"):
            for r in results:
                if r[0] == status:
                    return status, r[1], times
        return "pass", None, times


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--source", required=True, help="the repository's root")
    ap.add_argument("--build", required=True, help="a configured build folder (image_tests built)")
    ap.add_argument("--table", help="default: <source>/tests/mutation/mutations.txt")
    ap.add_argument("--jobs", type=int,
                    default=int(os.environ.get("KIOSK_MUTATION_JOBS", "0") or 0) or os.cpu_count() or 2)
    ap.add_argument("--only", help="run the faults whose id matches this regular expression")
    ap.add_argument("--skip-tests", help="leave out the image tests whose name matches this regular expression")
    ap.add_argument("--check", action="store_true", help="check the table against the sources only")
    args = ap.parse_args()
    args.source = os.path.abspath(args.source)
    args.build = os.path.abspath(args.build)
    args.table = os.path.abspath(args.table or os.path.join(args.source, "tests/mutation/mutations.txt"))
    args.jobs = max(1, min(args.jobs, 256))
    args.work = os.path.join(args.build, "mutation")
    args.image_tests = os.path.join(args.build, "tests", "image_tests")

    try:
        table = parse_table(args.table)
        for b in table:
            locate(b, args.source, args.table)
        if args.only:
            try:
                only = re.compile(args.only)
            except re.error as e:
                raise TableError(f"--only: {e}")
            table = [b for b in table if only.search(b["id"])]
        if args.skip_tests:
            try:
                re.compile(args.skip_tests)
            except re.error as e:
                raise TableError(f"--skip-tests: {e}")
    except TableError as e:
        print(f"mutation: {e}", file=sys.stderr)
        return 2
    if args.check:
        print(f"mutation: {len(table)} faults, each found once")
        return 0
    if not os.access(args.image_tests, os.X_OK):
        print(f"mutation: no {args.image_tests}: build the image tests first", file=sys.stderr)
        return 2

    started = time.monotonic()
    slots_n = max(1, min(len(table), (args.jobs + 1) // 2))
    slots = [Slot(i, args) for i in range(slots_n)]
    def prepare(s):
        s.prepare()
        if not s.build(os.path.join(s.dir, "build.log")):
            raise RuntimeError(f"the unmutated firmware copy does not build: {s.dir}/build.log")

    try:
        tests = list_tests(args.image_tests)
        if args.skip_tests:
            tests = [t for t in tests if not re.search(args.skip_tests, t)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(slots)) as pool:
            for f in [pool.submit(prepare, s) for s in slots]:
                f.result()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print(f"mutation: {e}", file=sys.stderr)
        return 2
    coverage = read_coverage(args.build)
    stale = ""
    if coverage is not None:
        info = os.path.join(args.build, "coverage", "firmware.info")
        newest = max(os.path.getmtime(b["path"]) for b in table) if table else 0
        if os.path.exists(info) and os.path.getmtime(info) < newest:
            stale = " (older than the sources: its line numbers may be off)"

    # The unmutated copy first: every test must pass on it, and its run
    # gives each test's time for the batches.
    # Image tests built before the harness knew KIOSK_FIRMWARE_DIR would
    # test the build's own image every time, and every fault would survive.
    probe = [t for t in tests if t.startswith("Image.")][:1]
    if probe:
        env = dict(os.environ, KIOSK_FIRMWARE_DIR=os.path.join(args.work, "no-such-folder"))
        r = subprocess.run([args.image_tests, "--gtest_filter=" + probe[0]], env=env, cwd=slots[0].cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if r.returncode == 0:
            print(f"mutation: {args.image_tests} does not take its images from KIOSK_FIRMWARE_DIR: "
                  "rebuild it", file=sys.stderr)
            return 2
    runner = Runner(args, tests, {})
    status, failed, times = runner.run_tests(slots[0], set(), "baseline")
    if status != "pass":
        print(f"mutation: the unmutated image fails {failed} ({status}); logs in {slots[0].dir}",
              file=sys.stderr)
        return 2
    runner.times = times
    print(f"mutation: {len(table)} faults, {len(tests)} image tests, {args.jobs} jobs, "
          f"{len(slots)} builds; baseline {time.monotonic() - started:.0f} s; "
          f"{'coverage from ' + args.build + '/coverage/tests' + stale if coverage else 'no coverage data'}",
          flush=True)

    queue = list(table)
    qlock = threading.Lock()
    done = [0]

    def covering(b):
        if coverage is None:
            return None
        return sorted(coverage.get(b["file"], {}).get(b["lineno"], ()))

    def work(slot):
        while True:
            with qlock:
                if not queue:
                    return
                b = queue.pop(0)
            t0 = time.monotonic()
            slot.write(b["file"], b["mutated"])
            try:
                if not slot.build(os.path.join(slot.dir, f"{b['id']}.build.log")):
                    b["result"], b["by"] = "no-compile", None
                else:
                    first = set(covering(b) or ())
                    b["result"], b["by"], _ = runner.run_tests(slot, first, b["id"])
            finally:
                slot.write(b["file"], b["original"])
            b["seconds"] = time.monotonic() - t0
            with qlock:
                done[0] += 1
                verdict = {"pass": "SURVIVED", "fail": "killed", "crash": "killed (host crash)",
                           "timeout": "killed (time-out)", "no-compile": "does not compile"}[b["result"]]
                by = f" by {b['by']}" if b["by"] else ""
                print(f"[{done[0]:>3}/{len(table)}] {verdict:<20} {b['id']}{by} ({b['seconds']:.0f} s)",
                      flush=True)

    threads = [threading.Thread(target=work, args=(s,)) for s in slots]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # The copies are left unmutated for the next pass.
    for s in slots:
        s.build(os.path.join(s.dir, "build.log"))
    runner.pool.shutdown()
    elapsed = time.monotonic() - started

    killed = [b for b in table if b["result"] in ("fail", "crash", "timeout")]
    survived = [b for b in table if b["result"] == "pass"]
    nocompile = [b for b in table if b["result"] == "no-compile"]
    real = [b for b in survived if not b.get("equivalent")]
    equivalent = [b for b in survived if b.get("equivalent")]
    caught_equivalent = [b for b in killed if b.get("equivalent")]
    lines = [f"mutation pass: {len(table)} faults: {len(killed)} killed, {len(real)} survived, "
             f"{len(equivalent)} equivalent, {len(nocompile)} do not compile; "
             f"{elapsed:.0f} s with {args.jobs} jobs"]

    def describe(b, with_tests):
        out = [f"  {b['id']}  {b['file']}:{b['lineno']}", f"      breaks: {b['breaks']}"]
        if with_tests:
            tests_over = covering(b)
            if tests_over is None:
                out.append("      no coverage data")
            elif not tests_over:
                out.append("      no test runs this line")
            else:
                out += textwrap.wrap(f"{len(tests_over)} tests run this line: " + ", ".join(tests_over),
                                     width=100, initial_indent="      ", subsequent_indent="        ",
                                     break_on_hyphens=False)
        return out

    if real:
        lines.append("survivors:")
        for b in real:
            lines += describe(b, True)
    if equivalent:
        lines.append("equivalent (survive by design):")
        for b in equivalent:
            lines += describe(b, False) + [f"      why: {b['equivalent']}"]
    if caught_equivalent:
        lines.append("marked equivalent but caught (the table is wrong):")
        for b in caught_equivalent:
            lines += describe(b, False) + [f"      caught by {b['by']}"]
    if nocompile:
        lines.append("do not compile (neither killed nor survived):")
        for b in nocompile:
            lines.append(f"  {b['id']}  {b['file']}:{b['lineno']}  ({slots[0].args.work}/slot*/{b['id']}.build.log)")
    report = "\n".join(lines) + "\n"
    print(report, end="")
    try:
        with open(os.path.join(args.work, "report.txt"), "w") as f:
            f.write(report)
    except OSError:
        pass
    return 1 if real or caught_equivalent else 0


if __name__ == "__main__":
    sys.exit(main())
