#!/usr/bin/env python3
"""The side-by-side benchmark behind scripts/bench (see docs/benchmarks.md).

Builds the corpora in build/bench/, runs every contender alternately (one
run of each per round, median of the rounds), reads each run's peak memory
(GNU time), and writes build/bench/results.md.
"""
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench")
NATIVE_BIN = os.path.join(ROOT, "build", "native", "bin")
WINDOWS_BIN = os.path.join(ROOT, "build", "windows", "bin")
VEXOPACK = os.path.join(NATIVE_BIN, "vexopack")
TOLVEX = os.path.join(WINDOWS_BIN, "Tolvex.exe")
UPDATER = os.path.join(WINDOWS_BIN, "VexoUpdater.exe")
BENCH_PROGRAM = os.path.join(ROOT, "build", "native", "bench", "vexo_bench")
CODEC_TIMING = os.path.join(ROOT, "build", "native", "tests", "codec", "codec_timing")
CODEC_TIMING_EXE = os.path.join(ROOT, "build", "windows", "tests", "codec", "codec_timing.exe")
CIPHER_TIMING_EXE = os.path.join(ROOT, "build", "windows", "tests", "cipher", "cipher_timing.exe")
# The platform's write limit: writes a listed tree from memory with the
# calls Tolvex.exe makes per file (bench/write_limit.cpp).
WRITE_LIMIT_EXE = os.path.join(ROOT, "build", "windows", "bench", "write_limit.exe")
KEY = "bench-key-2026"
MB = 1000 * 1000
CORES = os.cpu_count() or 1
# The threads of Tolvex.exe on this machine, as extractor/frame_workers.cpp
# and extractor/file_writers.cpp choose them: the main thread, one decoding
# worker per core up to their cap, and the file writers.
TOLVEX_DECODERS_CAP = 8
TOLVEX_WRITERS_CAP = 4
TOLVEX_THREAD_COUNT = 1 + (min(CORES, TOLVEX_DECODERS_CAP) if CORES >= 2 else 0) + \
    (min(CORES, TOLVEX_WRITERS_CAP) if CORES >= 2 else 0)

QUICK = "--quick" in sys.argv[1:]
# Only the self-extractor's rows against 7z x, for quick comparisons while
# changing Tolvex.exe; the table goes to build/bench/tolvex.md.
TOLVEX_ONLY = "--tolvex" in sys.argv[1:]
# Only the wineserver requests per file of Tolvex.exe and of the write limit
# on the 10,000 small files; the table goes to build/bench/requests.md.
REQUESTS_ONLY = "--requests" in sys.argv[1:]
ROUNDS = 5

# ---- Corpus ---------------------------------------------------------------

# Share of the corpus by kind, and where each kind comes from. Every source
# is a package-managed folder, so the files do not change between runs.
KINDS = [
    ("windows", 0.40, ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows"],
     (".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl", ".acm", ".ax", ".tlb")),
    ("linux", 0.20, ["/usr/lib/x86_64-linux-gnu", "/usr/bin"], None),
    ("text", 0.20, ["/usr/include", "/usr/share/doc", "/usr/share/common-licenses"],
     (".h", ".hpp", ".txt", ".md", "", ".html", ".rst", ".c", ".py", ".conf", ".json")),
    ("data", 0.10, ["/usr/share/locale", "/usr/share/zoneinfo", "/usr/share/icons",
                    "/usr/share/terminfo", "/usr/share/X11"], None),
    ("packed", 0.10, ["/usr/share"], (".gz", ".xz", ".bz2", ".zip", ".jar", ".png")),
]
FILE_LIMIT = 6 * MB  # no single file dominates a kind
# The installer maker's own files stay out of the corpora, so that installing
# it, a contender added after the corpora were chosen, leaves them as they were.
INSTALLER_PACKAGES = ("nsis", "nsis-common")
SAFE_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]{0,59}$")
DEVICE_NAMES = {"con", "prn", "aux", "nul"} | {f"{p}{d}" for p in ("com", "lpt") for d in range(1, 10)}


def PackageFiles(packages):
    listed = subprocess.run(["dpkg", "-L", *packages], capture_output=True, text=True).stdout
    return set(line for line in listed.splitlines() if line.startswith("/"))


def Candidates(folders, suffixes):
    seen = set()
    left_out = PackageFiles(INSTALLER_PACKAGES)
    found = []
    for top in folders:
        if not os.path.isdir(top):
            continue
        for folder, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__" and not os.path.islink(os.path.join(folder, d)))
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not SAFE_NAME.match(name):
                    continue
                if name.lower().split(".")[0] in DEVICE_NAMES:
                    continue
                if suffixes is not None and os.path.splitext(name)[1].lower() not in suffixes:
                    continue
                if suffixes is None and name.endswith((".gz", ".xz", ".pyc")):
                    continue
                try:
                    size = os.stat(path).st_size
                except OSError:
                    continue
                if size == 0 or size > FILE_LIMIT or path in seen or path in left_out or \
                        not os.access(path, os.R_OK):
                    continue
                seen.add(path)
                found.append((path, size))
    # A fixed pseudo-random order (by the path's digest), so that a kind
    # samples all its folders instead of the first ones in name order.
    found.sort(key=lambda item: hashlib.md5(item[0].encode()).hexdigest())
    return found


def BuildCorpus(total, target):
    """Copies about total bytes into target/Disk1 and returns the manifest."""
    manifest_path = target + ".manifest"
    manifest = []
    for kind, share, folders, suffixes in KINDS:
        budget = int(total * share)
        taken = 0
        names = set()
        for path, size in Candidates(folders, suffixes):
            if taken + size > budget:
                continue
            # Short paths (Wine's and Windows' path limits) and names unique
            # without case (the Windows file system ignores case).
            parts = os.path.dirname(path).strip("/").split("/")[-2:]
            parts = [p for p in parts if SAFE_NAME.match(p)]
            relative = "/".join(["Disk1", kind] + parts + [os.path.basename(path)])
            if relative.lower() in names:
                continue
            names.add(relative.lower())
            manifest.append((relative, path, size))
            taken += size
            if taken > budget - 4096:
                break
    text = "".join(f"{r}\t{p}\t{s}\n" for r, p, s in manifest)
    if os.path.isdir(target) and os.path.exists(manifest_path) and open(manifest_path).read() == text:
        return manifest
    shutil.rmtree(target, ignore_errors=True)
    for relative, path, size in manifest:
        destination = os.path.join(target, relative)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(path, destination)
        # A fixed time, so that the archives do not depend on when /usr was installed.
        os.utime(destination, (1700000000, 1700000000))
    with open(manifest_path, "w") as f:
        f.write(text)
    return manifest


def BuildSmallFiles(target, source_manifest, count=10000):
    """count files of 200 to 4000 bytes in 100 folders, cut from corpus files."""
    stamp = target + ".done"
    if os.path.exists(stamp):
        return
    shutil.rmtree(target, ignore_errors=True)
    pool = b""
    for relative, path, size in source_manifest:
        if len(pool) > 24 * MB:
            break
        with open(path, "rb") as f:
            pool += f.read()
    at = 0
    for i in range(count):
        folder = os.path.join(target, "Disk1", f"part{i // 100:02d}")
        os.makedirs(folder, exist_ok=True)
        length = 200 + (i * 7919) % 3800
        name = os.path.join(folder, f"file{i:05d}.dat")
        with open(name, "wb") as f:
            f.write(pool[at:at + length])
        os.utime(name, (1700000000, 1700000000))
        at = (at + length) % (len(pool) - 4096)
    open(stamp, "w").close()


def TreeBytes(top):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(top) for f in fs)


# ---- Running --------------------------------------------------------------

def Run(command, cwd=None, stdin=b"", env=None):
    """Runs command (a shell line) and returns (seconds, peak KiB).

    GNU time reports the peak: the peak that wait4 gives this script for
    its own child would be the forked copy of this Python process."""
    memory_file = os.path.join(WORK, "peak.txt")
    timed = f"/usr/bin/time -f %M -o {Q(memory_file)} sh -c {Q(command)}"
    start = time.perf_counter()
    process = subprocess.Popen(timed, shell=True, cwd=cwd, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    process.stdin.write(stdin)
    process.stdin.close()
    error = process.stderr.read()
    process.wait()
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        raise RuntimeError(f"failed ({process.returncode}): {command}\n{error.decode(errors='replace')}")
    with open(memory_file) as f:
        kib = int(f.read().split()[-1])
    return seconds, kib


def Q(path):
    return "'" + path.replace("'", "'\\''") + "'"


class Case:
    """check, when given, looks at what the first timed run left and returns
    None or what is wrong; a case that fails it keeps its times but counts
    for no ratio, and the whole benchmark ends with exit 1."""

    def __init__(self, name, command, prepare=None, cwd=None, stdin=b"", check=None):
        self.name, self.command, self.prepare, self.cwd, self.stdin = name, command, prepare, cwd, stdin
        self.check, self.failure = check, None
        self.times, self.memory = [], []

    def Once(self):
        if self.prepare:
            self.prepare()
        seconds, kib = Run(self.command, self.cwd, self.stdin)
        self.times.append(seconds)
        self.memory.append(kib)
        if self.check and len(self.times) == 1:
            self.failure = self.check()
            if self.failure:
                FAILURES.append(f"{self.name}: {self.failure}")
                print(f"\n*** {self.name} FAILED: {self.failure}\n", file=sys.stderr, flush=True)

    @property
    def seconds(self):
        return statistics.median(self.times)

    @property
    def peak(self):
        return max(self.memory) / 1024.0


FAILURES = []


def TreeDifferences(expected, actual, limit=5):
    """None when the tree below actual has the folders and files of the one
    below expected, with the same bytes and write times; else a summary."""
    def Walk(top):
        folders, files = set(), {}
        for folder, dirs, names in os.walk(top):
            relative = os.path.relpath(folder, top)
            folders.update(os.path.normpath(os.path.join(relative, d)) for d in dirs)
            for name in names:
                files[os.path.normpath(os.path.join(relative, name))] = os.path.join(folder, name)
        return folders, files
    want_folders, want = Walk(expected)
    got_folders, got = Walk(actual)
    problems = [f"missing {p}" for p in sorted(set(want) - set(got))]
    problems += [f"missing folder {p}" for p in sorted(want_folders - got_folders)]
    problems += [f"unexpected {p}" for p in sorted((set(got) - set(want)) | (got_folders - want_folders))]
    for path in sorted(set(want) & set(got)):
        w, g = os.stat(want[path]), os.stat(got[path])
        if w.st_size != g.st_size:
            problems.append(f"{path}: {g.st_size} bytes, not {w.st_size}")
        elif int(w.st_mtime) != int(g.st_mtime):
            problems.append(f"{path}: written at {int(g.st_mtime)}, not {int(w.st_mtime)}")
        else:
            with open(want[path], "rb") as a, open(got[path], "rb") as b:
                if a.read() != b.read():
                    problems.append(f"{path}: other bytes")
    if not problems:
        return None
    return f"{len(problems)} differences from the corpus, such as " + "; ".join(problems[:limit])


def Alternate(cases, rounds=ROUNDS, label=""):
    for r in range(rounds):
        for case in cases:
            case.Once()
        print(f"  {label} round {r + 1}/{rounds}: " +
              ", ".join(f"{c.name} {c.times[-1]:.2f}s" for c in cases), flush=True)
    return {c.name: c for c in cases}


def FreshFolder(path):
    def prepare():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return prepare


def Removing(path):
    def prepare():
        if os.path.exists(path):
            os.remove(path)
    return prepare


def Wine(program):
    return f"wine {Q(program)}"


# ---- Archives of a tree ---------------------------------------------------

def WriteListing(package, listing):
    """The tree that package holds, as write_limit.exe reads it: its files in
    the package's order, each folder before the first file in it."""
    text = subprocess.run([VEXOPACK, "list", "--json", package], capture_output=True, check=True).stdout
    lines, made = [], set()
    for f in json.loads(text)["files"]:
        parts = f["path"].encode("utf-8", "surrogateescape").decode("latin-1").split("/")
        for i in range(1, len(parts)):
            folder = "\\".join(parts[:i])
            if folder not in made:
                made.add(folder)
                lines.append(f"D\t{folder}")
        path = "\\".join(parts)
        lines.append(f"F\t{f['size']}\t{f['modified']}\t{f['attributes']}\t{path}")
    with open(listing, "w", encoding="latin-1", newline="\n") as out:
        out.write("".join(line + "\n" for line in lines))

# The installers made by NSIS's makensis: (case name, key in the archives, compressor line).
INSTALLERS = [("NSIS installer, zlib", "nsis-zlib", "SetCompressor zlib"),
              ("NSIS installer, solid LZMA", "nsis-lzma", "SetCompressor /SOLID lzma")]


def WriteInstallerScript(package, tree, compressor, script, installer):
    """An installer script that installs the package's tree, file by file in
    the package's order, below the folder given with /D=."""
    text = subprocess.run([VEXOPACK, "list", "--json", package], capture_output=True, check=True).stdout
    lines = ["Unicode true", compressor, 'Name "bench"', f'OutFile "{installer}"',
             "RequestExecutionLevel user", 'InstallDir "$TEMP\\bench"', "Section"]
    folder = None
    for f in json.loads(text)["files"]:
        parts = f["path"].split("/")
        if parts[:-1] != folder:
            folder = parts[:-1]
            lines.append('SetOutPath "$INSTDIR\\' + "\\".join(folder) + '"')
        # Corpus names are plain ASCII without quotes or dollar signs (SAFE_NAME).
        lines.append(f'File "{os.path.join(tree, *parts)}"')
    lines.append("SectionEnd")
    with open(script, "w", encoding="utf-8", newline="\n") as out:
        out.write("".join(line + "\n" for line in lines))


def MakeArchives(tree, prefix, key_file, installers=False):
    """The archives every extraction case reads, made once."""
    a = {
        "pkg": prefix + ".exe", "pkgkey": prefix + "-key.exe", "zip": prefix + ".zip",
        "7z": prefix + ".7z", "tgz": prefix + ".tar.gz", "tzst": prefix + ".tar.zst",
    }
    if installers:
        a.update({key: f"{prefix}-{key}.exe" for _, key, _ in INSTALLERS})
    for path in a.values():
        if os.path.exists(path):
            os.remove(path)
    Run(f"{Q(VEXOPACK)} pack -q -o {Q(a['pkg'])} -C {Q(tree)} Disk1")
    a["listing"] = prefix + ".listing"
    WriteListing(a["pkg"], a["listing"])
    a["tree"] = tree
    Run(f"{Q(VEXOPACK)} pack -q --key-file {Q(key_file)} -o {Q(a['pkgkey'])} -C {Q(tree)} Disk1")
    Run(f"zip -6 -q -r {Q(a['zip'])} Disk1", cwd=tree)
    Run(f"7z a -mx5 -bd {Q(a['7z'])} Disk1", cwd=tree)
    Run(f"tar -czf {Q(a['tgz'])} Disk1", cwd=tree)
    Run(f"tar --zstd -cf {Q(a['tzst'])} Disk1", cwd=tree)
    if installers:
        for _, key, compressor in INSTALLERS:
            script = f"{prefix}-{key}.nsi"
            WriteInstallerScript(a["pkg"], tree, compressor, script, a[key])
            Run(f"makensis -V1 {Q(script)}")
    return a


def WriteLimitCases(a, out):
    return [Case(f"write limit, {n} thread{'s' if n > 1 else ''}", f"wine {Q(WRITE_LIMIT_EXE)} {Q(a['listing'])} {n}",
                 FreshFolder(out), cwd=out) for n in (1, CORES)]


WRITE_LIMIT_N = f"write limit, {CORES} threads"


def InstallerCases(a, out):
    """The NSIS installers of the tree, run silently into out under the same
    Wine server as Tolvex.exe; the first run of each is compared with the tree."""
    target = "Z:" + out.replace("/", "\\")
    return [Case(name, f"{Wine(a[key])} /S /D={Q(target)}", FreshFolder(out), cwd=out,
                 check=lambda: TreeDifferences(a["tree"], out))
            for name, key, _ in INSTALLERS if key in a]


def ExtractionCases(a, out, with_key=True, others=True):
    key_input = (KEY + "\r\n").encode()
    cases = [
        Case("Tolvex.exe", Wine(a["pkg"]), FreshFolder(out), cwd=out),
        Case("vexopack extract", f"{Q(VEXOPACK)} extract -q -C {Q(out)} {Q(a['pkg'])}", FreshFolder(out)),
    ] + InstallerCases(a, out)
    if with_key:
        cases += [
            Case("Tolvex.exe, key", Wine(a["pkgkey"]), FreshFolder(out), cwd=out, stdin=key_input),
            Case("vexopack extract, key",
                 f"{Q(VEXOPACK)} extract -q --key-file {Q(a['key_file'])} -C {Q(out)} {Q(a['pkgkey'])}",
                 FreshFolder(out)),
        ]
    cases += [
        Case("unzip -q", f"unzip -q -o {Q(a['zip'])} -d {Q(out)}", FreshFolder(out)),
        Case("7z x", f"7z x -bd -y -o{Q(out)} {Q(a['7z'])}", FreshFolder(out)),
    ]
    if others:
        cases.append(Case("tar -xzf", f"tar -xzf {Q(a['tgz'])} -C {Q(out)}", FreshFolder(out)))
    cases += [
        Case("tar --zstd -xf", f"tar --zstd -xf {Q(a['tzst'])} -C {Q(out)}", FreshFolder(out)),
        Case("cp -r", f"cp -r {Q(os.path.join(a['tree'], 'Disk1'))} {Q(out)}", FreshFolder(out)),
    ]
    return cases + WriteLimitCases(a, out)


# Ours against theirs in extraction: (reference, limit); a limit of None
# puts the ratio into the Targets table as reported only.
EXTRACTION_PAIRS = {"Tolvex.exe": [("7z x", 1.0), (WRITE_LIMIT_N, 1.10), ("NSIS installer, zlib", 0.30),
                                   ("NSIS installer, solid LZMA", None)],
                    "vexopack extract": [("tar --zstd -xf", 0.90), ("cp -r", 1.20)],
                    "Tolvex.exe, key": [("Tolvex.exe", 1.05)], "vexopack extract, key": [("vexopack extract", 1.05)]}


def ExtractionTargets(report, cases, label):
    """The targets of one extraction section; returns {name: ratio cells, target cells}."""
    cells = {}
    for name, pairs in EXTRACTION_PAIRS.items():
        if name not in cases:
            continue
        ratios, targets = [], []
        for other, limit in pairs:
            if other not in cases:
                continue
            what = f"{name} time / {other} time" + (f" <= {limit:.2f}" if limit is not None else "")
            if cases[other].failure:
                ratios.append(f"none vs {other}")
                targets.append(f"{other} FAILED")
                report.Target(f"{what} ({label})", "none", f"FAILED: {other}: {cases[other].failure}")
                continue
            r = cases[name].seconds / cases[other].seconds
            ratios.append(f"{r:.2f} vs {other}")
            verdict = Verdict(r, limit) if limit is not None else "reported"
            targets.append(f"<= {limit:.2f}: {verdict}" if limit is not None else verdict)
            report.Target(f"{what} ({label})", f"{r:.2f}", verdict)
        cells[name] = ("; ".join(ratios), "; ".join(targets))
    for name, case in cases.items():
        if case.failure:
            cells[name] = ("", f"FAILED: {case.failure}")
    return cells


def InstallerSizes(report, a, label, tree_bytes):
    """The size of each installer beside the package's, whole files."""
    report.Section(f"Installers of the {label} corpus: whole files",
                   ["installer", "bytes", "% of input", "package / it"])
    package = os.path.getsize(a["pkg"])
    report.Row("vexopack package (Tolvex.exe and archive)", package, f"{100.0 * package / tree_bytes:.1f}", "")
    for name, key, _ in INSTALLERS:
        size = os.path.getsize(a[key])
        report.Row(name, size, f"{100.0 * size / tree_bytes:.1f}", f"{package / size:.2f}")


def PackingCases(tree, out_prefix, others=True):
    pkg, z, s, t = out_prefix + ".exe", out_prefix + ".zip", out_prefix + ".7z", out_prefix + ".tar.gz"
    zs = out_prefix + ".tar.zst"
    cases = [
        Case("vexopack pack -j 1", f"{Q(VEXOPACK)} pack -q -j 1 -o {Q(pkg)} -C {Q(tree)} Disk1", Removing(pkg)),
        Case(f"vexopack pack -j {CORES}", f"{Q(VEXOPACK)} pack -q -o {Q(pkg)} -C {Q(tree)} Disk1", Removing(pkg)),
        Case("zip -6", f"zip -6 -q -r {Q(z)} Disk1", Removing(z), cwd=tree),
        Case("tar -I 'zstd -T0'", f"tar -I 'zstd -T0' -cf {Q(zs)} Disk1", Removing(zs), cwd=tree),
    ]
    if others:
        cases += [
            Case("7z a -mx1", f"7z a -mx1 -bd {Q(s)} Disk1", Removing(s), cwd=tree),
            Case("tar -czf", f"tar -czf {Q(t)} Disk1", Removing(t), cwd=tree),
        ]
    return cases


# ---- Component figures ----------------------------------------------------

def CodecFigures(program, wine=False):
    command = (Wine(program) if wine else Q(program)) + " 5 4"
    output = subprocess.run(command, shell=True, capture_output=True, text=True, check=True).stdout
    figures = {}
    for line in output.splitlines():
        m = re.match(r"(\w+)\s+ratio ([\d.]+)\s+decode\s+([\d.]+) MB/s\s+encode\s+([\d.]+) MB/s", line)
        if m:
            figures[m.group(1)] = (float(m.group(2)), float(m.group(3)), float(m.group(4)))
    return figures


def LiteralCounts():
    """Literals per sample (bytes of compressed frames coded one by one),
    from the Google Benchmark program, which builds the same samples."""
    output = subprocess.run([BENCH_PROGRAM, "--benchmark_filter=BM_Decode", "--benchmark_format=json",
                             "--benchmark_min_time=0.05"], capture_output=True, text=True, check=True).stdout
    counts = {}
    for b in json.loads(output)["benchmarks"]:
        name = b["name"].replace("BM_Decode", "").lower()
        counts[name] = b["literals"]
    return counts


def DecryptFigure():
    output = subprocess.run([BENCH_PROGRAM, "--benchmark_filter=BM_DecryptBlocks/65536$",
                             "--benchmark_format=json", "--benchmark_repetitions=5",
                             "--benchmark_report_aggregates_only=true"],
                            capture_output=True, text=True, check=True).stdout
    for b in json.loads(output)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            return b["bytes_per_second"] / MB
    raise RuntimeError("no DecryptBlocks figure")


def DecryptFigure32():
    output = subprocess.run(Wine(CIPHER_TIMING_EXE) + " 5", shell=True, capture_output=True, text=True,
                            check=True).stdout
    m = re.search(r"([\d.]+) MB/s", output)
    if not m:
        raise RuntimeError("no 32-bit DecryptBlocks figure")
    return float(m.group(1))


def OpensslFigure(mask):
    env = dict(os.environ, OPENSSL_ia32cap=mask)
    best = 0.0
    for _ in range(3):
        output = subprocess.run(["openssl", "speed", "-elapsed", "-evp", "aes-128-cbc", "-decrypt",
                                 "-bytes", "65536", "-seconds", "2"],
                                capture_output=True, text=True, env=env, check=True).stdout
        m = re.search(r"^aes-128-cbc\s+([\d.]+)k", output, re.M | re.I)
        if m:
            best = max(best, float(m.group(1)) * 1000 / MB)
    return best


# ---- Report ---------------------------------------------------------------

class Report:
    def __init__(self):
        self.lines = []
        self.targets = []  # (target, figure, verdict), gathered into the summary

    def Target(self, what, figure, verdict):
        self.targets.append((what, figure, verdict))
        return verdict

    def Section(self, title, header):
        self.lines += ["", f"### {title}", "", "| " + " | ".join(header) + " |",
                       "|" + "|".join("---" for _ in header) + "|"]

    def Row(self, *cells):
        self.lines.append("| " + " | ".join(str(c) for c in cells) + " |")

    def Note(self, text):
        self.lines += ["", text]

    def Text(self):
        # The summary of the targets goes right after the title and the note.
        summary = ["", "### Targets", "", "| target | measured | verdict |", "|---|---|---|"]
        summary += [f"| {w} | {f} | {v} |" for w, f, v in self.targets]
        return "\n".join(self.lines[:3] + summary + self.lines[3:]) + "\n"


def Verdict(ratio, limit):
    return "met" if ratio <= limit else f"not met ({ratio / limit:.2f}x the limit)"


def TolvexOnly(report, key_file):
    label = "20 MB" if QUICK else "150 MB"
    tree = os.path.join(WORK, "corpus-20" if QUICK else "corpus-150")
    manifest = BuildCorpus((20 if QUICK else 150) * MB, tree)
    many_tree = os.path.join(WORK, "files-10000")
    BuildSmallFiles(many_tree, manifest)
    out = os.path.join(WORK, "out")
    key_input = (KEY + "\r\n").encode()

    def Cases(a, with_key):
        cases = [Case("Tolvex.exe", Wine(a["pkg"]), FreshFolder(out), cwd=out)]
        if with_key:
            cases.append(Case("Tolvex.exe, key", Wine(a["pkgkey"]), FreshFolder(out), cwd=out, stdin=key_input))
        cases.append(Case("7z x", f"7z x -bd -y -o{Q(out)} {Q(a['7z'])}", FreshFolder(out)))
        return cases + WriteLimitCases(a, out)

    tiny = os.path.join(WORK, "tiny")
    shutil.rmtree(tiny, ignore_errors=True)
    os.makedirs(os.path.join(tiny, "Disk1"))
    with open(os.path.join(tiny, "Disk1", "one.txt"), "w") as f:
        f.write("x")
    tiny_pkg = os.path.join(WORK, "tiny.exe")
    Run(f"{Q(VEXOPACK)} pack -q -o {Q(tiny_pkg)} -C {Q(tiny)} Disk1")
    base = Case("Tolvex.exe (one 1-byte file)", Wine(tiny_pkg), FreshFolder(out), cwd=out)

    bytes_ = TreeBytes(tree)
    ex = Alternate(Cases(MakeArchives(tree, os.path.join(WORK, "main"), key_file), True) + [base],
                   label="extract")
    report.Section(f"Extraction of the {label} corpus ({bytes_ / MB:.1f} MB)",
                   ["case", "seconds", "MB/s", "peak MiB", "beyond the baseline MiB", "ratio vs 7z x",
                    f"ratio vs {WRITE_LIMIT_N}"])
    for name, case in ex.items():
        report.Row(name, f"{case.seconds:.2f}", f"{bytes_ / MB / case.seconds:.1f}", f"{case.peak:.1f}",
                   f"{case.peak - base.peak:.2f}", f"{case.seconds / ex['7z x'].seconds:.2f}",
                   f"{case.seconds / ex[WRITE_LIMIT_N].seconds:.2f}")
    count = sum(len(f) for _, _, f in os.walk(many_tree))
    me = Alternate(Cases(MakeArchives(many_tree, os.path.join(WORK, "many"), key_file), False), label="files")
    report.Section(f"A tree of {count} small files", ["case", "seconds", "us per file", "ratio vs 7z x",
                                                      f"ratio vs {WRITE_LIMIT_N}"])
    for name, case in me.items():
        report.Row(name, f"{case.seconds:.2f}", f"{case.seconds / count * 1e6:.0f}",
                   f"{case.seconds / me['7z x'].seconds:.2f}", f"{case.seconds / me[WRITE_LIMIT_N].seconds:.2f}")
    size = os.path.getsize(TOLVEX)
    report.Note(f"Tolvex.exe: {size} bytes.")
    shutil.rmtree(out, ignore_errors=True)


REQUEST_LINE = re.compile(r"^[0-9a-f]{4,8}: (\w+)\((?!\) = )")  # not the reply line "name() = "


def ServerRequests(log, start, end):
    """The requests logged between two offsets of a "wineserver -d2" log:
    {name: count} for the thread that started the new process first (its
    main thread) and for all other threads."""
    main, others, first = {}, {}, None
    with open(log, "rb") as f:
        f.seek(start)
        text = f.read(end - start).decode("latin-1")
    for line in text.splitlines():
        m = REQUEST_LINE.match(line)
        if not m:
            continue
        thread, name = line.split(":", 1)[0], m.group(1)
        if first is None and name == "init_first_thread":
            first = thread
        counts = main if thread == first else others
        counts[name] = counts.get(name, 0) + 1
    return main, others


def RequestCounts():
    """Tolvex.exe and the write limit on the 10,000 small files under a
    wineserver of their own that logs every request; each run's counts less
    those of the same program's run on nothing (Tolvex.exe on a package of
    one 1-byte file, the write limit on an empty listing: the start and the
    end of a process), per file, by request name."""
    manifest = BuildCorpus(20 * MB, os.path.join(WORK, "corpus-20"))
    many_tree = os.path.join(WORK, "files-10000")
    BuildSmallFiles(many_tree, manifest)
    count = sum(len(f) for _, _, f in os.walk(many_tree))
    many, tiny = os.path.join(WORK, "requests-many.exe"), os.path.join(WORK, "requests-tiny.exe")
    Run(f"{Q(VEXOPACK)} pack -q -o {Q(many)} -C {Q(many_tree)} Disk1")
    listing = os.path.join(WORK, "requests-many.listing")
    WriteListing(many, listing)
    tiny_tree = os.path.join(WORK, "tiny")
    shutil.rmtree(tiny_tree, ignore_errors=True)
    os.makedirs(os.path.join(tiny_tree, "Disk1"))
    with open(os.path.join(tiny_tree, "Disk1", "one.txt"), "w") as f:
        f.write("x")
    Run(f"{Q(VEXOPACK)} pack -q -o {Q(tiny)} -C {Q(tiny_tree)} Disk1")

    # A prefix of its own, so that no other program's requests reach the log.
    env = dict(os.environ, WINEPREFIX=os.path.join(WORK, "requests-prefix"), WINEDEBUG="-all")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        subprocess.run(["wineboot", "-i"], **quiet)
        subprocess.run(["wineserver", "-w"], **quiet)
    log = os.path.join(WORK, "requests.log")
    out = os.path.join(WORK, "out")
    empty = os.path.join(WORK, "empty.listing")
    open(empty, "w").close()
    runs = [("Tolvex.exe", ["wine", many]), ("Tolvex.exe baseline", ["wine", tiny]),
            (WRITE_LIMIT_N, ["wine", WRITE_LIMIT_EXE, listing, str(CORES)]),
            (WRITE_LIMIT_N + " baseline", ["wine", WRITE_LIMIT_EXE, empty, str(CORES)])]
    counts = {}
    with open(log, "wb") as server_log:
        server = subprocess.Popen(["wineserver", "-f", "-d2", "-p"], stderr=server_log, env=env)
    try:
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)
        for name, command in runs:
            FreshFolder(out)()
            time.sleep(1)  # the services' own requests after a start settle
            start = os.path.getsize(log)
            subprocess.run(command, cwd=out, check=True, **quiet)
            time.sleep(1)
            counts[name] = ServerRequests(log, start, os.path.getsize(log))
    finally:
        subprocess.run(["wineserver", "-k"], **quiet)
        server.wait()
    shutil.rmtree(out, ignore_errors=True)
    os.remove(log)

    columns = []
    for name in ("Tolvex.exe", WRITE_LIMIT_N):
        (main_counts, other_counts), (base_main, base_others) = counts[name], counts[name + " baseline"]
        columns.append((f"{name}, main thread", main_counts, base_main))
        columns.append((f"{name}, other threads", other_counts, base_others))
    names = sorted({n for _, c, b in columns for n in list(c) + list(b)})
    per_file = {n: [(c.get(n, 0) - b.get(n, 0)) / count for _, c, b in columns] for n in names}
    shown = [n for n in names if any(abs(v) >= 0.005 for v in per_file[n])]
    shown.sort(key=lambda n: -sum(per_file[n]))
    lines = [f"## Wineserver requests per file ({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())})", "",
             f"{count} small files; each run's requests less those of the same program's run on nothing "
             "(a package of one 1-byte file, an empty listing), divided by the files; requests of fewer "
             "than 0.005 per file in every column left out.", "",
             "| request | " + " | ".join(c[0] for c in columns) + " |", "|---|" + "---|" * len(columns)]
    lines += [f"| {n} | " + " | ".join(f"{v:.2f}" for v in per_file[n]) + " |" for n in shown]
    totals = [sum(per_file[n][i] for n in names) for i in range(len(columns))]
    lines.append("| all | " + " | ".join(f"{v:.2f}" for v in totals) + " |")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(WORK, "requests.md"), "w") as f:
        f.write(text)
    print(text)


def main():
    os.makedirs(WORK, exist_ok=True)
    if REQUESTS_ONLY:
        RequestCounts()
        return
    key_file = os.path.join(WORK, "key.txt")
    with open(key_file, "w") as f:
        f.write(KEY + "\n")
    report = Report()
    started = time.time()
    report.lines.append(f"## Benchmark results ({'quick, ' if QUICK else ''}{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())})")
    report.Note(f"Machine: {CORES} cores; {ROUNDS} rounds per case, contenders alternating; "
                "times are medians, memory the largest peak RSS of the rounds. Ratio = ours / theirs.")
    if TOLVEX_ONLY:
        TolvexOnly(report, key_file)
        text = report.Text()
        with open(os.path.join(WORK, "tolvex.md"), "w") as f:
            f.write(text)
        print(text)
        return

    print("corpus ...", flush=True)
    small_tree = os.path.join(WORK, "corpus-20")
    small_manifest = BuildCorpus(20 * MB, small_tree)
    trees = [("20 MB", small_tree)]
    if not QUICK:
        big_tree = os.path.join(WORK, "corpus-150")
        BuildCorpus(150 * MB, big_tree)
        trees.append(("150 MB", big_tree))
    main_label, main_tree = trees[-1]
    many_tree = os.path.join(WORK, "files-10000")
    BuildSmallFiles(many_tree, small_manifest)
    out = os.path.join(WORK, "out")

    # Extraction of the main corpus.
    print(f"archives of the {main_label} corpus ...", flush=True)
    main_bytes = TreeBytes(main_tree)
    archives = MakeArchives(main_tree, os.path.join(WORK, "main"), key_file, installers=True)
    archives["key_file"] = key_file
    ex = Alternate(ExtractionCases(archives, out), label="extract")
    report.Section(f"Extraction of the {main_label} corpus ({main_bytes / MB:.1f} MB, "
                   f"{sum(len(f) for _, _, f in os.walk(main_tree))} files)",
                   ["case", "seconds", "MB/s", "peak MiB", "ratio", "target"])
    cells = ExtractionTargets(report, ex, main_label)
    for name, case in ex.items():
        ratio, target = cells.get(name, ("", ""))
        report.Row(name, f"{case.seconds:.2f}", f"{main_bytes / MB / case.seconds:.1f}", f"{case.peak:.1f}",
                   ratio, target)
    InstallerSizes(report, archives, main_label, main_bytes)

    # Packing of the main corpus.
    print(f"packing the {main_label} corpus ...", flush=True)
    pk = Alternate(PackingCases(main_tree, os.path.join(WORK, "packed")), label="pack")
    report.Section(f"Packing of the {main_label} corpus", ["case", "seconds", "MB/s", "peak MiB", "ratio", "target"])
    zip_seconds = pk["zip -6"].seconds
    for name, case in pk.items():
        ratio, target = "", ""
        if name.startswith("vexopack"):
            r = case.seconds / zip_seconds
            limit = 1.5 if name.endswith("-j 1") else 1.0
            ratio = f"{r:.2f} vs zip -6"
            target = f"<= {limit:.2f}: {Verdict(r, limit)}"
            report.Target(f"{name} time / zip -6 time <= {limit:.2f} ({main_label})", f"{r:.2f}", Verdict(r, limit))
            if not name.endswith("-j 1"):
                z = case.seconds / pk["tar -I 'zstd -T0'"].seconds
                ratio += f"; {z:.2f} vs tar -I 'zstd -T0'"
                target += f"; aim <= 1.00: {Verdict(z, 1.0)}"
                report.Target(f"{name} time / tar -I 'zstd -T0' time, aim <= 1.00 ({main_label})", f"{z:.2f}",
                              "reported, " + Verdict(z, 1.0))
        report.Row(name, f"{case.seconds:.2f}", f"{main_bytes / MB / case.seconds:.1f}", f"{case.peak:.1f}",
                   ratio, target)

    # Sizes.
    report.Section(f"Compressed size of the {main_label} corpus", ["archive", "bytes", "% of input", "ours / it"])
    ours = os.path.getsize(archives["pkg"]) - os.path.getsize(TOLVEX)
    rows = [("vexopack package (archive only)", ours), ("vexopack package, key (archive only)",
             os.path.getsize(archives["pkgkey"]) - os.path.getsize(TOLVEX)),
            ("zip -6", os.path.getsize(archives["zip"])), ("7z a -mx5", os.path.getsize(archives["7z"])),
            ("7z a -mx1", os.path.getsize(os.path.join(WORK, "packed.7z"))),
            ("tar -czf", os.path.getsize(archives["tgz"])), ("tar --zstd", os.path.getsize(archives["tzst"]))]
    for name, size in rows:
        report.Row(name, size, f"{100.0 * size / main_bytes:.1f}", "" if name.startswith("vexopack")
                   else f"{ours / size:.2f}")

    # How cost grows: the other corpus, and many small files.
    growth = {}
    for label, tree in trees:
        if tree == main_tree:
            growth[label] = (main_bytes, ex, pk)
            continue
        print(f"the {label} corpus ...", flush=True)
        b = TreeBytes(tree)
        a = MakeArchives(tree, os.path.join(WORK, "growth"), key_file, installers=True)
        a["key_file"] = key_file
        e = Alternate(ExtractionCases(a, out, others=False), label="extract " + label)
        report.Section(f"Extraction of the {label} corpus ({b / MB:.1f} MB)",
                       ["case", "seconds", "MB/s", "peak MiB", "ratio", "target"])
        cells = ExtractionTargets(report, e, label)
        for name, case in e.items():
            ratio, target = cells.get(name, ("", ""))
            report.Row(name, f"{case.seconds:.2f}", f"{b / MB / case.seconds:.1f}", f"{case.peak:.1f}", ratio, target)
        InstallerSizes(report, a, label, b)
        p = Alternate(PackingCases(tree, os.path.join(WORK, "growth-packed"), others=False), label="pack " + label)
        growth[label] = (b, e, p)
    report.Section("How cost grows with the corpus: ns per input byte", ["case"] + list(growth) + ["last / first"])
    for name in ["Tolvex.exe", "vexopack extract", "unzip -q", "7z x", "vexopack pack -j 1",
                 f"vexopack pack -j {CORES}", "zip -6"]:
        values = []
        for label in growth:
            b, e, p = growth[label]
            case = e.get(name) or p.get(name)
            values.append(case.seconds / b * 1e9)
        report.Row(name, *[f"{v:.1f}" for v in values], f"{values[-1] / values[0]:.2f}")
        if len(values) > 1 and name.startswith(("Tolvex", "vexopack")):
            # Flat within the noise of a shared machine.
            growth_ratio = values[-1] / values[0]
            report.Target(f"{name}: time per byte flat from {list(growth)[0]} to {list(growth)[-1]} (<= 1.25)",
                          f"{growth_ratio:.2f}", "met" if growth_ratio <= 1.25 else "not met")

    print("10,000 small files ...", flush=True)
    many_count = sum(len(f) for _, _, f in os.walk(many_tree))
    ma = MakeArchives(many_tree, os.path.join(WORK, "many"), key_file)
    ma["key_file"] = key_file
    me = Alternate(ExtractionCases(ma, out, with_key=False, others=False), label="extract files")
    mp = Alternate(PackingCases(many_tree, os.path.join(WORK, "many-packed"), others=False), label="pack files")
    report.Section(f"A tree of {many_count} small files ({TreeBytes(many_tree) / MB:.1f} MB): microseconds per file",
                   ["case", "seconds", "us per file", "ratio"])
    for cases, reference in ((me, "unzip -q"), (mp, "zip -6")):
        for name, case in cases.items():
            report.Row(name, f"{case.seconds:.2f}", f"{case.seconds / many_count * 1e6:.0f}",
                       f"{case.seconds / cases[reference].seconds:.2f} vs {reference}")
    r = me["Tolvex.exe"].seconds / me[WRITE_LIMIT_N].seconds
    report.Target(f"{many_count} small files: Tolvex.exe per file / {WRITE_LIMIT_N} per file <= 1.10",
                  f"{r:.2f} ({me['Tolvex.exe'].seconds / many_count * 1e6:.0f} vs "
                  f"{me[WRITE_LIMIT_N].seconds / many_count * 1e6:.0f} us)", Verdict(r, 1.10))

    # A 1 GiB file through vexopack: streaming keeps the peak small.
    print("a 1 GiB file ...", flush=True)
    giant = os.path.join(WORK, "giant")
    shutil.rmtree(giant, ignore_errors=True)
    os.makedirs(os.path.join(giant, "Disk1"))
    with open(os.path.join(giant, "Disk1", "giant.bin"), "wb") as f:
        # Corpus bytes every 64 MiB, zeros (sparse) between them.
        chunk = open(small_manifest[0][1], "rb").read(4 * 1024 * 1024)
        for i in range(16):
            f.seek(i * 64 * 1024 * 1024)
            f.write(chunk)
        f.truncate(1024 * 1024 * 1024)
    giant_pkg = os.path.join(WORK, "giant.exe")
    gp = Case("vexopack pack (1 GiB file)", f"{Q(VEXOPACK)} pack -q -o {Q(giant_pkg)} -C {Q(giant)} Disk1",
              Removing(giant_pkg))
    gp.Once()
    gx = Case("vexopack extract (1 GiB file)", f"{Q(VEXOPACK)} extract -q -C {Q(out)} {Q(giant_pkg)}",
              FreshFolder(out))
    gx.Once()
    shutil.rmtree(giant, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    os.remove(giant_pkg)
    report.Section("Memory of vexopack on one 1 GiB file", ["case", "seconds", "peak MiB", "target"])
    for case in (gp, gx):
        report.Row(case.name, f"{case.seconds:.2f}", f"{case.peak:.1f}",
                   f"< 64 MiB: " + report.Target(f"{case.name}: peak < 64 MiB", f"{case.peak:.1f} MiB",
                                                 "met" if case.peak < 64 else "not met"))

    # Tolvex.exe's memory beyond Wine's own: the baseline is a program that
    # does nothing but start as many threads as Tolvex.exe runs (each thread
    # costs Wine memory of its own), write_limit.exe on an empty listing.
    tiny = os.path.join(WORK, "tiny")
    shutil.rmtree(tiny, ignore_errors=True)
    os.makedirs(os.path.join(tiny, "Disk1"))
    with open(os.path.join(tiny, "Disk1", "one.txt"), "w") as f:
        f.write("x")
    tiny_pkg = os.path.join(WORK, "tiny.exe")
    Run(f"{Q(VEXOPACK)} pack -q -o {Q(tiny_pkg)} -C {Q(tiny)} Disk1")
    empty = os.path.join(WORK, "empty.listing")
    open(empty, "w").close()
    idle_name = f"do-nothing program with {TOLVEX_THREAD_COUNT} threads"
    tx = Alternate([Case(idle_name, f"wine {Q(WRITE_LIMIT_EXE)} {Q(empty)} {TOLVEX_THREAD_COUNT}", FreshFolder(out),
                         cwd=out),
                    Case("Tolvex.exe (one 1-byte file)", Wine(tiny_pkg), FreshFolder(out), cwd=out)], label="idle")
    base = tx[idle_name]
    report.Section("Memory of Tolvex.exe beyond Wine's own", ["case", "seconds", "peak MiB",
                                                              "beyond the baseline MiB", "target"])
    report.Row(base.name + ", the baseline", f"{base.seconds:.2f}", f"{base.peak:.1f}", "", "")
    rows = [(f"{name} on the {label} corpus", growth[label][1][name]) for label in growth
            for name in ("Tolvex.exe", "Tolvex.exe, key")]
    rows += [(f"Tolvex.exe on {many_count} small files", me["Tolvex.exe"]),
             ("Tolvex.exe on one 1-byte file", tx["Tolvex.exe (one 1-byte file)"])]
    for name, case in rows:
        extra = case.peak - base.peak
        report.Row(name, f"{case.seconds:.2f}", f"{case.peak:.1f}", f"{extra:.2f}",
                   "<= 4 MiB: " + report.Target(f"{name}: peak beyond Wine's cost of its threads <= 4 MiB",
                                                f"{extra:.2f} MiB", "met" if extra <= 4 else "not met"))

    # The codec and the cipher alone.
    print("codec and cipher ...", flush=True)
    report.Section("The block codec alone (2 MiB samples of 32768-byte frames, best of 5 rounds)",
                   ["build", "sample", "ratio", "decode MB/s", "frames decoded/s", "ns per byte", "ns per literal",
                    "encode MB/s", "frames encoded/s"])
    literals = LiteralCounts()
    sample_bytes = 64 * 32768
    for build, program, wine in (("native x86-64", CODEC_TIMING, False), ("32-bit .exe, Wine", CODEC_TIMING_EXE, True)):
        if not os.path.exists(program):
            continue
        for sample, (ratio, decode, encode) in CodecFigures(program, wine).items():
            per_literal = sample_bytes / (decode * MB) * 1e9 / literals[sample] if sample in literals else 0.0
            report.Row(build, sample, f"{ratio:.3f}", f"{decode:.1f}", f"{decode * MB / 32768:.0f}",
                       f"{1000.0 / decode:.1f}", f"{per_literal:.1f}", f"{encode:.1f}", f"{encode * MB / 32768:.0f}")
    report.Note("A literal is a byte coded by a walk down its tree; the rest of the output is copied. "
                "ns per literal charges the whole decoding time to the literals.")
    decrypt = DecryptFigure()
    decrypt32 = DecryptFigure32()
    ssse3 = OpensslFigure("~0x200000200000000")
    tables = OpensslFigure("~0x200020200000000")
    report.Section("AES-128-CBC decryption, 64 KiB chunks", ["code", "MB/s", "vs openssl SSSE3", "vs openssl tables",
                                                             "target (>= 2x tables)"])
    for name, figure in (("DecryptBlocks, native x86-64", decrypt), ("DecryptBlocks, 32-bit .exe under Wine", decrypt32)):
        report.Row(name, f"{figure:.1f}", f"{figure / ssse3:.2f}", f"{figure / tables:.2f}",
                   report.Target(f"{name} >= 2x openssl's table code", f"{figure / tables:.2f}x",
                                 "met" if figure >= 2 * tables else f"not met: {2 * tables / figure:.2f}x short"))
    report.Row("openssl, AES-NI off (its SSSE3 code)", f"{ssse3:.1f}", "", "", "")
    report.Row("openssl, AES-NI and SSSE3 off (its tables)", f"{tables:.1f}", "", "", "")

    report.Section("Program sizes", ["program", "bytes", "KiB", "target"])
    for program in (TOLVEX, UPDATER):
        size = os.path.getsize(program)
        report.Row(os.path.basename(program), size, f"{size / 1024:.1f}",
                   "<= 40 KiB: " + report.Target(f"{os.path.basename(program)} <= 40 KiB", f"{size} bytes",
                                                 "met" if size <= 40960 else "not met (%d bytes over)" % (size - 40960)))

    report.Note(f"Whole run: {(time.time() - started) / 60:.1f} minutes.")
    text = report.Text()
    with open(os.path.join(WORK, "results.md"), "w") as f:
        f.write(text)
    print(text)
    if FAILURES:
        print("scripts/bench: cases that did not do their work:\n  " + "\n  ".join(FAILURES), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
