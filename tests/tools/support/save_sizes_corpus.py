#!/usr/bin/env python3
"""Plain save and compress of every corpus file: sizes and qpdf's verdict.

save_sizes_corpus.py PROBE CORPUS_DIR [--jobs N] [--report FILE]

For every PDF under CORPUS_DIR:
  save      `pdfprobe save IN OUT`: at most 1.05 times the input's size;
  compress  `pdfprobe optimize IN OUT` (the compress command): never larger
            than the input;
  qpdf      `qpdf --check` of both outputs, judged against the input's.
            An output is clean when qpdf finds nothing in it, or when qpdf
            already flagged the input and finds no more in the output: its
            verdict is better (warnings rank below errors), or the same
            with no more lines of warnings and errors than for the input. A
            damaged stream that a save copies as stored is still damaged,
            and a file that qpdf can only read by reconstructing its
            cross-references is still read from what is left; neither is a
            fault of the save. A clean input must give a clean output.
Files the probe cannot open (a password, no PDF at all) are listed and left
out; a file that opens but does not save or compress is a failure.

Prints one line a file and a summary; exits 0 when every file holds the bar,
1 otherwise, naming the files that do not.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

SAVE_BAR = 1.05
TIMEOUT = 300


def run(args):
    try:
        p = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    text = (p.stdout + p.stderr).decode("utf-8", "replace")
    return p.returncode, text


# qpdf --check exits 0 when clean, 3 with warnings only, 2 with errors.
RANK = {0: 0, 3: 1, 2: 2}


def qpdf_check(path):
    code, text = run(["qpdf", "--check", path])
    rank = RANK.get(code, 3)
    faults = sum(1 for line in text.splitlines()
                 if "WARNING" in line or "error" in line.lower())
    return rank, faults


def verdict(output, source):
    """clean, or what is worse in the output than in the input."""
    rank, faults = output
    if rank == 0:
        return None
    if source[0] == 0:
        return "qpdf flags it, not the input"
    if rank > source[0]:
        return "qpdf's verdict is worse than the input's"
    if rank == source[0] and faults > source[1]:
        return f"qpdf reports {faults} faults, {source[1]} in the input"
    return None


def measure(probe, path, scratch):
    name = os.path.relpath(path, scratch["corpus"])
    base = os.path.join(scratch["dir"], name.replace(os.sep, "_"))
    saved, packed = base + ".save.pdf", base + ".compress.pdf"
    result = {"name": name, "input": os.path.getsize(path)}
    try:
        code, text = run([probe, "save", path, saved])
        if code != 0:
            info_code, _ = run([probe, "info", path])
            if info_code != 0:
                result["refused"] = text.strip().splitlines()[-1] if text.strip() else f"exit {code}"
                return result
            result["problems"] = [f"save failed: {text.strip()}"]
            return result
        problems = []
        result["save"] = os.path.getsize(saved)
        code, text = run([probe, "optimize", path, packed])
        if code != 0:
            problems.append(f"compress failed: {text.strip()}")
        else:
            result["compress"] = os.path.getsize(packed)
        source = qpdf_check(path)
        result["qpdf_input"] = source[0]
        checks = [("save", saved)] + ([("compress", packed)] if "compress" in result else [])
        for label, out in checks:
            check = qpdf_check(out)
            result[f"qpdf_{label}"] = check[0]
            fault = verdict(check, source)
            if fault:
                problems.append(f"{label}: {fault}")
        if result["save"] > SAVE_BAR * result["input"]:
            problems.append(f"save is {result['save'] / result['input']:.3f} times the input")
        if result.get("compress", 0) > result["input"]:
            problems.append(f"compress is {result['compress'] / result['input']:.3f} times the input")
        result["problems"] = problems
        return result
    finally:
        for out in (saved, packed):
            if os.path.exists(out):
                os.remove(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("corpus")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--report", help="writes the per-file lines to this file as well")
    options = parser.parse_args()

    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(options.corpus) for f in fs
                   if f.lower().endswith(".pdf"))
    if not files:
        print(f"no PDF files under {options.corpus}")
        return 1
    with tempfile.TemporaryDirectory(prefix="save-sizes.") as scratch_dir:
        scratch = {"dir": scratch_dir, "corpus": options.corpus}
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            results = list(pool.map(lambda p: measure(options.probe, p, scratch), files))

    verdicts = {0: "clean", 1: "warnings", 2: "errors"}
    lines = []
    for r in results:
        if "refused" in r:
            lines.append(f"{r['name']}: {r['input']} bytes; not opened: {r['refused']}")
            continue
        sizes = f"{r['input']} bytes; save {r.get('save', '-')}; compress {r.get('compress', '-')}"
        checks = "; ".join(f"qpdf {label} {verdicts[r[f'qpdf_{label}']]}"
                           for label in ("input", "save", "compress") if f"qpdf_{label}" in r)
        line = f"{r['name']}: {sizes}; {checks}"
        if r["problems"]:
            line += " -- FAIL: " + "; ".join(r["problems"])
        lines.append(line)
    print("\n".join(lines))
    if options.report:
        with open(options.report, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    opened = [r for r in results if "refused" not in r]
    refused = len(results) - len(opened)
    over_save = [r for r in opened if r.get("save", 0) > SAVE_BAR * r["input"]]
    over_compress = [r for r in opened if r.get("compress", 0) > r["input"]]
    qpdf_faults = [r for r in opened if any(p.split(":")[0] in ("save", "compress") and "qpdf" in p
                                            for p in r["problems"])]
    failing = [r for r in opened if r["problems"]]
    total_in = sum(r["input"] for r in opened if "save" in r)
    total_save = sum(r["save"] for r in opened if "save" in r)
    total_compress = sum(r["compress"] for r in opened if "compress" in r)
    total_compress_in = sum(r["input"] for r in opened if "compress" in r)
    print(f"{len(opened)} files opened, {refused} not opened; saves over {SAVE_BAR}x the input: {len(over_save)}"
          "; "
          f"compressed copies larger than the input: {len(over_compress)}; qpdf --check faults: {len(qpdf_faults)}; "
          f"saved {total_save} of {total_in} bytes, compressed {total_compress} of {total_compress_in}")
    if failing:
        print("files over the bar:")
        for r in failing:
            print(f"  {r['name']}: " + "; ".join(r["problems"]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
