#!/usr/bin/python3
"""The x86 kernels' speed without the hardware: llvm-mca's model of the loop
that runs one chained compression step, for

  * the avx2 tier's eight_lane kernel as GCC compiles it (the file's own
    flags, read from src/core/simd_mining/CMakeLists.txt), 8 lanes a step;
  * the avx2 tier's sixteen_lane_asm kernel, the assembly written by the
    generator, 16 lanes a step;
  * the avx512 tier's wide kernel as GCC compiles it, 32 lanes a step;
  * the avx512 tier's wide_generated kernel, the generator's AVX-512 loop,
    32 lanes a step;

on the cores each is meant for. Prints, per kernel and core: the vector
operations, loads and stores of the loop body, llvm-mca's cycles per
iteration, cycles per lane-compression (cycles per iteration over lanes per
iteration), the vector-port bound (vector operations over vector ports over
lanes: 3 ports on Skylake and Ice Lake client, 4 on Zen 2 and 3, 2 for
512-bit operations on the Intel server cores) and the ratio of the two.
Goals for the sixteen_lane_asm kernel: ratio at most 1.15 on skylake and
icelake-client, at most 1.35 on znver3.

Vector operations are the instructions that take a vector pipe: arithmetic,
logic, shifts and shuffles (also when one operand is in memory, which then
counts as a load too) and moves between general and vector registers. Pure
vector loads and stores use the memory ports and are counted apart, as are
register-to-register vector moves (renamed away on these cores).

    kernel_model.py [--repo DIR] [--generator FILE] [--iterations N]

Needs g++, llvm-mca-14 and python3. Nothing is written outside a temporary
folder.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

AVX2_CORES = (("skylake", 3), ("icelake-client", 3), ("znver2", 4), ("znver3", 4))
# 512-bit operations issue on port 0 (fused with port 1) and port 5. llvm-mca
# 14 puts them on ports 0, 1 and 5, so its cycles may fall below this bound;
# the last column gives the ratio against its own three ports as well.
AVX512_CORES = (("skylake-avx512", 2), ("icelake-server", 2), ("sapphirerapids", 2))
GOALS = {("sixteen_lane_asm", "skylake"): 1.15, ("sixteen_lane_asm", "icelake-client"): 1.15,
         ("sixteen_lane_asm", "znver3"): 1.35}


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        sys.exit("kernel_model.py: %s failed:\n%s" % (" ".join(cmd), result.stderr))
    return result.stdout


def kernel_flags(repo, source):
    """The per-file COMPILE_OPTIONS the build gives `source`."""
    cmake = open(os.path.join(repo, "src/core/simd_mining/CMakeLists.txt")).read()
    for m in re.finditer(r"set_source_files_properties\(([^)]*?)\bPROPERTIES\s+"
                         r"COMPILE_OPTIONS\s+\"([^\"]*)\"", cmake):
        if source in m.group(1).split():
            return m.group(2).split(";")
    sys.exit("kernel_model.py: no COMPILE_OPTIONS for %s in the CMake files" % source)


def compile_kernel(repo, source, work):
    out = os.path.join(work, os.path.splitext(source)[0] + ".s")
    # Release builds add -O3 -DNDEBUG before the file's own options.
    run(["g++", "-std=c++20", "-O3", "-DNDEBUG"] + kernel_flags(repo, source) +
        ["-I", os.path.join(repo, "src"), "-S",
         os.path.join(repo, "src/core/simd_mining", source), "-o", out])
    return out


def generated_kernel(generator, kernel, work):
    source = os.path.join(work, kernel + ".S")
    run([sys.executable, generator, "--kernel", kernel, "-o", source])
    out = os.path.join(work, kernel + ".s")
    # The .S goes through the C preprocessor, as the build assembles it.
    run(["gcc", "-E", "-P", "-x", "assembler-with-cpp", source, "-o", out])
    return out


LABEL = re.compile(r"^\s*([.\w$]+):")
JUMP = re.compile(r"^\s*j[a-z]+\s+([.\w$]+)\s*$")


def instructions(lines):
    """(index, text) of the instruction lines among `lines`."""
    for i, line in enumerate(lines):
        text = line.split("#")[0].strip()
        if not text or text.startswith(".") or LABEL.match(text):
            continue
        yield i, text


def mark_loop(path):
    """Puts llvm-mca region markers around the innermost loop with the most
    vector instructions: from its label to its backward jump."""
    lines = open(path).read().split("\n")
    labels = {}
    for i, line in enumerate(lines):
        m = LABEL.match(line)
        if m:
            labels[m.group(1)] = i
    loops = []
    for i, line in enumerate(lines):
        m = JUMP.match(line.split("#")[0])
        if m and m.group(1) in labels and labels[m.group(1)] < i:
            loops.append((labels[m.group(1)], i))
    innermost = [(s, e) for s, e in loops
                 if not any(s < s2 and e2 < e for s2, e2 in loops if (s2, e2) != (s, e))]
    if not innermost:
        sys.exit("kernel_model.py: no loop found in " + path)

    def vector_count(loop):
        s, e = loop
        return sum(1 for _, t in instructions(lines[s + 1:e + 1]) if t.startswith("v"))

    start, end = max(innermost, key=vector_count)
    body = [t for _, t in instructions(lines[start + 1:end + 1])]
    marked = (lines[:start + 1] + ["# LLVM-MCA-BEGIN loop"] + lines[start + 1:end + 1] +
              ["# LLVM-MCA-END"] + lines[end + 1:])
    with open(path, "w") as f:
        f.write("\n".join(marked) + "\n")
    return body


MOVES = re.compile(r"^v(movdq[au](8|16|32|64)?|mov[au]p[sd])$")
BROADCAST = re.compile(r"^vpbroadcast[bwdq]$")


def classify(body, intel):
    """Counts of vector operations, loads, stores and register moves."""
    counts = {"vector": 0, "loads": 0, "stores": 0, "moves": 0, "other": 0}
    for text in body:
        parts = text.split(None, 1)
        mnemonic = parts[0]
        rest = parts[1].strip() if len(parts) > 1 else ""
        operands = [o.strip() for o in re.split(r",(?![^\[(]*[\])])", rest)] if rest else []
        is_mem = (lambda o: "[" in o) if intel else (lambda o: "(" in o)
        memory = [o for o in operands if is_mem(o)]
        if not mnemonic.startswith("v"):
            counts["other"] += 1
            continue
        destination = operands[0] if intel else (operands[-1] if operands else "")
        if MOVES.match(mnemonic) or (mnemonic in ("vmovd", "vmovq") and memory):
            if is_mem(destination):
                counts["stores"] += 1
            elif memory:
                counts["loads"] += 1
            else:
                counts["moves"] += 1
        elif BROADCAST.match(mnemonic) and memory:
            counts["loads"] += 1
        else:
            counts["vector"] += 1
            if memory:
                counts["loads"] += 1
    return counts


def cycles(path, cpu, iterations):
    report = run(["llvm-mca-14", "-mtriple=x86_64-unknown-linux-gnu", "-mcpu=" + cpu,
                  "-iterations=%d" % iterations, path])
    if "Code Region" not in report:
        sys.exit("kernel_model.py: no marked region in " + path)
    i = int(re.search(r"^Iterations:\s+(\d+)", report, re.M).group(1))
    c = int(re.search(r"^Total Cycles:\s+(\d+)", report, re.M).group(1))
    return c / i


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--repo", default=os.path.dirname(HERE),
                   help="checkout of varnholt-cpu-miner (default: the folder above this script's)")
    p.add_argument("--generator", default=os.path.join(HERE, "generate_avx2_chain.py"))
    p.add_argument("--iterations", type=int, default=200)
    args = p.parse_args()
    for tool in ("g++", "gcc", "llvm-mca-14"):
        if shutil.which(tool) is None:
            sys.exit("kernel_model.py: %s not found" % tool)

    work = tempfile.mkdtemp(prefix="kernel_model.py-")
    try:
        kernels = [
            ("eight_lane", compile_kernel(args.repo, "eight_lane_chain_avx2.cpp", work),
             8, AVX2_CORES, False),
            ("sixteen_lane_asm", generated_kernel(args.generator, "avx2", work), 16, AVX2_CORES,
             True),
            ("wide", compile_kernel(args.repo, "wide_lane_chain_avx512.cpp", work),
             32, AVX512_CORES, False),
            ("wide_generated", generated_kernel(args.generator, "avx512", work), 32,
             AVX512_CORES, True),
        ]
        print("%-22s %-15s %5s %6s %5s %6s %5s %9s %9s %7s %6s %5s" % (
            "kernel", "core", "lanes", "vector", "loads", "stores", "moves",
            "cyc/iter", "cyc/lane", "bound", "ratio", "goal"))
        for name, path, lanes, cores, intel in kernels:
            counts = classify(mark_loop(path), intel)
            for cpu, ports in cores:
                per_iteration = cycles(path, cpu, args.iterations)
                per_lane = per_iteration / lanes
                bound = counts["vector"] / ports / lanes
                ratio = per_lane / bound
                goal = GOALS.get((name, cpu))
                verdict = "" if goal is None else ("%.2f %s" % (goal, "met" if ratio <= goal
                                                                else "MISSED"))
                if (cpu, ports) in AVX512_CORES:
                    verdict = "(%.2f against 3 ports)" % (per_lane / (counts["vector"] / 3 / lanes))
                print("%-22s %-15s %5d %6d %5d %6d %5d %9.1f %9.2f %7.2f %6.2f %s" % (
                    name, cpu, lanes, counts["vector"], counts["loads"], counts["stores"],
                    counts["moves"], per_iteration, per_lane, bound, ratio, verdict))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
