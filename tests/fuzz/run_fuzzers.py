#!/usr/bin/env python3
"""Runs the fuzz targets side by side for a bounded time and writes what they did.

Each target runs in its own process for SECONDS, over its kept corpus
(BUILD/corpus/TARGET, where the inputs that reach new code are added) and its seeds
(SEEDS/record, SEEDS/delta, SEEDS/journal, SEEDS/recovery). A crash, a broken expectation, a leak, a
timeout or running out of memory leaves the input in BUILD/findings/TARGET/ and fails the
run.

BUILD/summary.json, per target: executions, executions per second, coverage at the start
(the corpus loaded) and at the end as libFuzzer counts it (cov: code edges, ft:
features), the corpus (inputs and size as libFuzzer holds it), the inputs added, seconds,
peak memory and the findings; BUILD/logs/TARGET.log holds libFuzzer's own output.
"""
import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Each target and the directory of its seeds, as make_seeds.py writes them.
TARGETS = {"fuzz_record": "record", "fuzz_delta": "delta", "fuzz_journal": "journal", "fuzz_recovery": "recovery"}
DICTIONARIES = {"fuzz_record": ROOT / "tests/fuzz/record.dict", "fuzz_journal": ROOT / "tests/fuzz/journal.dict",
                "fuzz_recovery": ROOT / "tests/fuzz/recovery.dict"}
FINDING_PREFIXES = ("crash-", "leak-", "timeout-", "oom-")

# "#123	DONE   cov: 133 ft: 259 corp: 52/42Kb lim: ..." and the "INITED" line like it
STATUS_LINE = re.compile(r"^#(\d+)\s+(\w+)\s+cov: (\d+) ft: (\d+) corp: (\d+)/(\d+)(b|Kb|Mb)\b")
FINAL_STAT = re.compile(r"^stat::(\w+):\s+(\d+)")
UNIT = {"b": 1, "Kb": 1 << 10, "Mb": 1 << 20}


def parse_log(text):
    figures = {"executions": None, "exec_per_second": None, "coverage_at_start": None, "coverage": None,
               "corpus": None, "inputs_added": None, "peak_rss_mb": None}
    for line in text.splitlines():
        status = STATUS_LINE.match(line)
        if status:
            runs, event, cov, ft, inputs, size, unit = status.groups()
            coverage = {"cov": int(cov), "ft": int(ft)}
            if event == "INITED":
                figures["coverage_at_start"] = coverage
            figures["coverage"] = coverage
            figures["corpus"] = {"inputs": int(inputs), "bytes": int(size) * UNIT[unit], "as_printed": f"{size}{unit}"}
            continue
        stat = FINAL_STAT.match(line)
        if stat:
            name, value = stat.group(1), int(stat.group(2))
            key = {"number_of_executed_units": "executions", "average_exec_per_sec": "exec_per_second",
                   "new_units_added": "inputs_added", "peak_rss_mb": "peak_rss_mb"}.get(name)
            if key:
                figures[key] = value
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build/fuzz", help="the fuzz preset's build directory")
    parser.add_argument("--seeds", type=Path, help="the seed corpora (default BUILD/seeds)")
    parser.add_argument("--seconds", type=int, default=600, help="fuzzing time per target")
    args = parser.parse_args()
    seeds = args.seeds or args.build / "seeds"

    runs = {}
    for target, seed_directory in TARGETS.items():
        executable = args.build / "tests/fuzz" / target
        corpus = args.build / "corpus" / target
        findings = args.build / "findings" / target
        log = args.build / "logs" / f"{target}.log"
        if findings.exists():
            shutil.rmtree(findings)  # this run's findings only
        for directory in (corpus, findings, log.parent):
            directory.mkdir(parents=True, exist_ok=True)
        command = [str(executable), f"-max_total_time={args.seconds}", "-print_final_stats=1", "-timeout=25",
                   f"-artifact_prefix={findings}/"]
        if target in DICTIONARIES:
            command.append(f"-dict={os.path.relpath(DICTIONARIES[target])}")
        command += [str(corpus), str(seeds / seed_directory)]
        handle = log.open("w")
        runs[target] = (command, findings, log, handle, time.monotonic(),
                        subprocess.Popen(command, stdout=handle, stderr=subprocess.STDOUT))
        print(f"fuzz: {target} for {args.seconds} s, log {log.relative_to(ROOT) if log.is_relative_to(ROOT) else log}")

    summary = {"listing": 1, "seconds_per_target": args.seconds,
               "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
               "commit": subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True,
                                        text=True).stdout.strip(),
               "targets": {}}
    failed = False
    for target, (command, findings, log, handle, started, process) in runs.items():
        exit_code = process.wait()
        seconds = round(time.monotonic() - started, 1)
        handle.close()
        figures = parse_log(log.read_text(errors="replace"))
        found = sorted(str(p.relative_to(ROOT) if p.is_relative_to(ROOT) else p) for p in findings.iterdir()
                       if p.name.startswith(FINDING_PREFIXES))
        figures.update({"seconds": seconds, "exit_code": exit_code, "findings": found,
                        "command": " ".join(command)})
        summary["targets"][target] = figures
        failed |= exit_code != 0 or bool(found)

    summary["findings"] = sum(len(t["findings"]) for t in summary["targets"].values())
    summary["ok"] = not failed
    path = args.build / "summary.json"
    path.write_text(json.dumps(summary, indent=2) + "\n")

    def shown(value):
        return "-" if value is None else value

    print(f"{'target':<14} {'executions':>12} {'exec/s':>8} {'cov':>6} {'ft':>6} {'corpus':>14} {'seconds':>8}  findings")
    for target, t in summary["targets"].items():
        corpus = f"{t['corpus']['inputs']}/{t['corpus']['as_printed']}" if t["corpus"] else "-"
        cov = t["coverage"] or {"cov": "-", "ft": "-"}
        print(f"{target:<14} {shown(t['executions']):>12} {shown(t['exec_per_second']):>8} {cov['cov']:>6} "
              f"{cov['ft']:>6} {corpus:>14} {t['seconds']:>8}  {len(t['findings'])}")
        if t["exit_code"] != 0 or t["findings"]:
            print(f"fuzz: {target} exited with {t['exit_code']}; findings: {', '.join(t['findings']) or 'none saved'}; "
                  f"see {t['command'].split()[0]}'s log {args.build / 'logs' / (target + '.log')}")
    print(f"fuzz: summary in {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
