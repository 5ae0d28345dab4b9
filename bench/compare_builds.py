#!/usr/bin/env python3
"""Times the benchmarks of two builds of one benchmark program side by side.

A benchmark, not a test: each round runs both programs once, in turns (A B,
then B A), so a change in the machine's load falls on both; the report gives
each benchmark's median real time in either build and the ratio B / A.

  bench/compare_builds.py A/bin/kernel_bench B/bin/kernel_bench [--rounds N]
      [--filter REGEX] [--min-time SECONDS] [--time real|cpu]
  CPUS=2 bench/compare_builds.py ...      (both pinned with taskset)

On a busy machine the processor time (--time cpu) leaves out the time the
programs wait for a processor, which real time counts.

For example the hardened native build against one made with
-DSUND_HARDENING=OFF (docs/benchmarks.md).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def run_once(program, args, pin, clock):
    """{benchmark name: `clock` ("real" or "cpu") time in ns} of one run of `program`."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = pin + [program, "--benchmark_out=" + out.name,
                         "--benchmark_out_format=json"] + args
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name))
    times = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
        times[entry["name"]] = entry[clock + "_time"] * scale
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("a", help="the first build's benchmark program")
    parser.add_argument("b", help="the second build's benchmark program")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--filter", default="", help="--benchmark_filter for both")
    parser.add_argument("--min-time", default="0.2", help="--benchmark_min_time for both")
    parser.add_argument("--time", choices=("real", "cpu"), default="real",
                        help="which time to compare")
    options = parser.parse_args()
    pin = ["taskset", "-c", os.environ["CPUS"]] if os.environ.get("CPUS") else []
    args = ["--benchmark_min_time=" + options.min_time]
    if options.filter:
        args.append("--benchmark_filter=" + options.filter)

    samples = {"a": {}, "b": {}}
    for round_index in range(options.rounds):
        order = ("a", "b") if round_index % 2 == 0 else ("b", "a")
        for side in order:
            program = options.a if side == "a" else options.b
            for name, ns in run_once(program, args, pin, options.time).items():
                samples[side].setdefault(name, []).append(ns)
        print("round %d of %d done" % (round_index + 1, options.rounds), file=sys.stderr)

    names = [name for name in samples["a"] if name in samples["b"]]
    if not names:
        sys.exit("the two programs ran no benchmark of the same name")
    width = max(len(name) for name in names)
    print("A: %s\nB: %s\n%s time, %d rounds, interleaved%s" % (
        options.a, options.b, options.time, options.rounds,
        ", pinned to CPUs " + os.environ["CPUS"] if pin else ""))
    print("%-*s %14s %14s %9s" % (width, "benchmark", "A median ns", "B median ns", "B / A"))
    ratios = []
    for name in names:
        a = statistics.median(samples["a"][name])
        b = statistics.median(samples["b"][name])
        ratios.append(b / a)
        print("%-*s %14.0f %14.0f %9.3f" % (width, name, a, b, b / a))
    print("ratios B / A: median %.3f, from %.3f to %.3f" % (
        statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
