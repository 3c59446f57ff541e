#!/usr/bin/env python3
"""Turns a benchmark run into the results table, and the results into a plot.

  report.py table RAW.json RESULTS.json [--instructions IR.json] [--markdown]
      reads Google Benchmark's JSON output, prints the tables (operation,
      sets, median, the medians of both floors, ratios, growth exponent,
      peak memory; the codec per call; the instruction counts) and writes
      the condensed results.
  report.py instructions IR.json LABEL SETS DUMP...
      reads callgrind's dumps of rozeduzari_bench_ir on one registry (one
      case each, named by the dump's trigger) and adds their counts to
      IR.json under the registry's label.
  report.py irtable IR.json
      prints the instruction counts alone.
  report.py readme RESULTS.json
      prints the library's tables of bench/README.md (markdown).
  report.py fragments RESULTS.json DIR MEMORY_CAPTION DISK_CAPTION
      writes each of those tables to DIR/NAME.md under its caption.
  report.py irmarkdown IR.json
      prints the instruction counts as markdown.
  report.py syscalls N COMMIT_MORE COMMIT_LESS FLOOR_MORE FLOOR_LESS
      prints the system calls per commit of strace -c counts (-U name,calls)
      of a longer and a shorter run of each, N commits apart.
  report.py libsize LIBRARY SIZE_LINE NEEDED
      prints the size of the stripped library.
  report.py docs DIR FILE...
      puts DIR/NAME.md between "<!-- bench/run --all: NAME -->" and
      "<!-- end NAME -->" in each FILE (bench/run --all).
  report.py plot RESULTS.json PLOT.png
      draws time against sets, log-log, one line per operation and floor.

Times are the median over repetitions of the CPU time per call, in ms (wall
time for the disk cases), with the least and the greatest repetition and the
ratio of each repetition to its floor beside it.
"""

import json
import math
import os
import subprocess
import sys
import tempfile

# The floor each operation is timed beside, in the same iterations.
FLOORS = {
    "cert_set_init": "bare load",
    "commit_client": "bare rewrite",
    "commit_server": "bare rewrite",
    "cert_set_use_all_ca_certs_add": "bare rewrite per client set",
    "commit_long_ca_list": "codec rewrite and GHashTable comparison",
    "disk_commit": "fsync pair",
    "disk_ca_walk": "fsync pair per client set",
}
# The counter that holds each floor's time, by the row's field.
FLOOR_COUNTERS = (("floor", "floor_ms"), ("floor", "fsync_pair_ms"),
                  ("codec_floor", "codec_floor_ms"))
ORDER = [
    "cert_set_init", "commit_client", "commit_server", "cert_set_use_all_ca_certs_add",
    "cert_set_init_set", "cert_set_is_in_use", "cert_set_lookup", "cert_set_names",
    "commit_long_ca_list", "disk_commit", "disk_ca_walk",
]
# Sizes from which the tail exponent is fitted: below them fixed costs
# (process, lock, file open) hide the growth.
TAIL_FROM = 1000


def parse_name(run_name):
    parts = run_name.split("/")
    shape = {"client": 0}
    for part in parts[1:]:
        key, _, value = part.partition(":")
        if key in ("sets", "cas", "client"):
            shape[key] = int(value)
        elif key == "ids":
            shape["ids"] = value
    return parts[0], shape


def series_key(row):
    return (row["cas"], row["ids"], row["client"])


def fit_exponent(points, least=3):
    """Least squares slope of log(time) over log(sets)."""
    if len(points) < least:
        return None
    xs = [math.log(s) for s, _ in points]
    ys = [math.log(t) for _, t in points]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else None


def medians(raw):
    """The median of each benchmark, with its operation and registry."""
    for entry in raw["benchmarks"]:
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") == "median":
            op, shape = parse_name(entry["run_name"])
            yield entry, op, shape


def repetitions(raw):
    """Each benchmark's repetitions, by run name."""
    runs = {}
    for entry in raw["benchmarks"]:
        if entry.get("run_type") == "iteration":
            runs.setdefault(entry["run_name"], []).append(entry)
    return runs


def spread(values):
    return [min(values), max(values)] if values else None


def add_spread(row, runs, time_key):
    """The least and greatest repetition, and of the ratios to each floor."""
    if not runs:
        return
    row["spread_ms"] = spread([e[time_key] for e in runs])
    for field, counter in FLOOR_COUNTERS:
        if all(counter in e and e[counter] > 0 for e in runs):
            ratio = "ratio" if field == "floor" else "codec_ratio"
            row[ratio + "_spread"] = spread([e[time_key] / e[counter] for e in runs])


CODEC_TARGETS = {"short": 1.3, "hex40": 1.3, "escaped": 2.0}


def load_codec_rows(raw):
    """keyfile_encode and keyfile_decode per call, beside their floor."""
    rows = []
    runs = repetitions(raw)
    for entry, op, shape in medians(raw):
        if not op.startswith("keyfile_"):
            continue
        reps = runs.get(entry["run_name"], [])
        rows.append({
            "operation": op,
            "ids": shape["ids"],
            "median_ns": entry["real_time"],
            "floor": "g_strdup" if shape["ids"] != "escaped" else
                     "allocation of the result, strlen and memcpy",
            "floor_median_ns": entry["floor_ns"],
            "ratio": entry["real_time"] / entry["floor_ns"],
            "target": CODEC_TARGETS[shape["ids"]],
            "ratio_spread": spread([e["real_time"] / e["floor_ns"] for e in reps]),
        })
    return rows


def load_rows(raw):
    rows = []
    runs = repetitions(raw)
    for entry, op, shape in medians(raw):
        if op.startswith("keyfile_"):
            continue
        # A paired benchmark's time is the thread CPU time (wall time on the
        # disk) of the operation alone (manual time); the others' is the
        # process CPU time.
        floor_counter = next((c for f, c in FLOOR_COUNTERS if f == "floor" and c in entry), None)
        paired = floor_counter is not None
        row = {
            "operation": op,
            "sets": shape["sets"],
            "cas": shape["cas"],
            "ids": shape["ids"],
            "client": shape["client"],
            "median_ms": entry["real_time"] if paired else entry["cpu_time"],
            "repetitions": entry["repetitions"],
        }
        row["clock"] = "wall" if op.startswith("disk_") else "thread CPU" if paired else "CPU"
        if paired:
            row["floor"] = FLOORS.get(op, "floor")
            row["floor_median_ms"] = entry[floor_counter]
            row["ratio"] = row["median_ms"] / row["floor_median_ms"]
        if "codec_floor_ms" in entry:
            row["codec_floor_median_ms"] = entry["codec_floor_ms"]
            row["codec_ratio"] = row["median_ms"] / row["codec_floor_median_ms"]
        if "commits" in entry:
            row["commits"] = int(entry["commits"])
        for counter in ("cpu_ms", "file_bytes"):
            if counter in entry:
                row[counter] = entry[counter]
        add_spread(row, runs.get(entry["run_name"], []), "real_time" if paired else "cpu_time")
        for prefix in ("rss", "floor_rss"):
            if prefix + "_peak_kib" in entry:
                for field in ("before", "peak"):
                    key = "%s_%s_kib" % (prefix, field)
                    row[key] = int(entry[key])
        if "rss_peak_kib" in row and "floor_rss_peak_kib" in row:
            grown = row["floor_rss_peak_kib"] - row["floor_rss_before_kib"]
            if grown > 0:
                row["rss_ratio"] = (row["rss_peak_kib"] - row["rss_before_kib"]) / grown
        rows.append(row)
    return rows


def condense(raw, instructions=None):
    rows = load_rows(raw)
    series = {}
    for row in rows:
        key = (row["operation"], series_key(row))
        series.setdefault(key, {"op": [], "floor": []})
        series[key]["op"].append((row["sets"], row["median_ms"]))
        if "floor_median_ms" in row:
            series[key]["floor"].append((row["sets"], row["floor_median_ms"]))
    for row in rows:
        points = series[(row["operation"], series_key(row))]
        for name, prefix in (("op", ""), ("floor", "floor_")):
            if name == "floor" and "floor_median_ms" not in row:
                continue
            pts = sorted(points[name])
            row[prefix + "exponent"] = fit_exponent(pts)
            # Two sizes make a slope when the registry stops at 10,000 sets.
            row[prefix + "tail_exponent"] = fit_exponent([p for p in pts if p[0] >= TAIL_FROM], 2)
    rows.sort(key=lambda r: (r["cas"], r["ids"] != "mixed", r["ids"], r["client"],
                             ORDER.index(r["operation"]) if r["operation"] in ORDER else 99,
                             r["sets"]))
    context = raw["context"]
    return {
        "date": context["date"],
        "command": "bench/run",
        "machine": {
            "cpus": context["num_cpus"],
            "mhz_per_cpu": context["mhz_per_cpu"],
            "load_avg": context.get("load_avg"),
        },
        "time": "median over the repetitions of the CPU time per call, ms; an operation with "
                "a floor is timed in the same iterations as the floor, each on the thread's "
                "CPU clock (disk_*: wall clock, on a disk-backed file system); spread_ms and "
                "*ratio_spread are the least and the greatest over the repetitions",
        "exponent": "least squares slope of log(time) over log(sets): over every size, "
                    "and over sizes from %d (tail)" % TAIL_FROM,
        "rss_ratio": "peak resident growth of cert_set_init over that of the bare load, "
                     "each in a fresh process",
        "codec_floor": "the bare floor with every id passed through keyfile_decode (load: "
                       "each properties group name and list element) or keyfile_encode "
                       "(save: each list element), each result freed",
        "results": rows,
        "codec": load_codec_rows(raw),
        "instructions": instructions or [],
    }


def fmt_ms(value):
    if value is None:
        return ""
    if value >= 100:
        return "%.0f" % value
    if value >= 1:
        return "%.2f" % value
    if value >= 0.01:
        return "%.4f" % value
    return "%.2e" % value


def fmt_exp(value):
    return "" if value is None else "%.2f" % value


def shape_text(r):
    text = "%d CA, %s" % (r["cas"], r["ids"])
    if r["client"]:
        text += ", %d client sets" % r["client"]
    return text


def table(results, markdown):
    header = ["operation", "registry", "sets", "median ms", "bare floor ms", "ratio",
              "codec floor ms", "ratio", "exponent (tail)", "floor exp. (tail)",
              "peak RSS MiB init / floor (growth ratio)"]
    lines = []
    last_in_series = {}
    for r in results:
        last_in_series[(r["operation"], r["cas"], r["ids"], r["client"])] = r["sets"]
    for r in results:
        last = last_in_series[(r["operation"], r["cas"], r["ids"], r["client"])] == r["sets"]
        exponent = floor_exponent = ""
        if last and r["exponent"] is not None:
            exponent = "%s (%s)" % (fmt_exp(r["exponent"]), fmt_exp(r["tail_exponent"]))
            if r.get("floor_exponent") is not None:
                floor_exponent = "%s (%s)" % (fmt_exp(r["floor_exponent"]),
                                              fmt_exp(r["floor_tail_exponent"]))
        rss = ""
        if "rss_peak_kib" in r and "floor_rss_peak_kib" in r:
            rss = "%.1f / %.1f (%.2f)" % (r["rss_peak_kib"] / 1024, r["floor_rss_peak_kib"] / 1024,
                                          r.get("rss_ratio", float("nan")))
        name = r["operation"]
        if "commits" in r:
            name += " (%d commits)" % r["commits"]
        lines.append([name, shape_text(r), "{:,}".format(r["sets"]), fmt_ms(r["median_ms"]),
                      fmt_ms(r.get("floor_median_ms")),
                      "%.2f" % r["ratio"] if "ratio" in r else "",
                      fmt_ms(r.get("codec_floor_median_ms")),
                      "%.2f" % r["codec_ratio"] if "codec_ratio" in r else "",
                      exponent, floor_exponent, rss])
    return layout(header, lines, markdown)


def layout(header, lines, markdown):
    if markdown:
        out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        out += ["| " + " | ".join(line) + " |" for line in lines]
        return "\n".join(out)
    widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]
    out = ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip()
           for row in [header] + lines]
    out.insert(1, "-" * len(out[0]))
    return "\n".join(out)


def codec_table(rows, markdown):
    header = ["call", "ids", "ns per call", "floor", "floor ns", "ratio", "target"]
    lines = [[r["operation"], r["ids"], "%.1f" % r["median_ns"], r["floor"],
              "%.1f" % r["floor_median_ns"],
              "%.2f" % r["ratio"] + (" (%.2f–%.2f)" % tuple(r["ratio_spread"])
                                     if r.get("ratio_spread") else ""),
              "%s %.1f" % ("met," if r["ratio"] <= r["target"] else "missed,", r["target"])]
             for r in rows]
    return layout(header, lines, markdown)


# The cases of rozeduzari_bench_ir, each with its floors.
IR_CASES = [
    ("cert_set_init", "init", "init.floor", "init.codec_floor"),
    ("commit_client", "commit_client", "commit.floor", "commit.codec_floor"),
    ("commit_server", "commit_server", "commit.floor", "commit.codec_floor"),
    ("cert_set_init_set", "cert_set_init_set", None, None),
    ("cert_set_use_all_ca_certs_add", "ca_walk", "ca_walk.floor", "ca_walk.codec_floor"),
    ("cert_set_write, one id of a long CA list", "commit_long_list", None,
     "commit_long_list.floor"),
]


def instruction_table(registries, markdown):
    header = ["operation", "registry", "sets", "instructions", "bare floor", "ratio",
              "codec floor", "ratio"]
    lines = []
    for name, case, floor, codec in IR_CASES:
        for reg in registries:
            counts = reg["counts"]
            if case not in counts:
                continue
            line = [name, reg["label"], "{:,}".format(reg["sets"]), "{:,}".format(counts[case])]
            for key in (floor, codec):
                if key in counts:
                    line += ["{:,}".format(counts[key]), "%.3f" % (counts[case] / counts[key])]
                else:
                    line += ["", ""]
            lines.append(line)
    return layout(header, lines, markdown)


def fmt_readme_ms(value):
    if value is None:
        return ""
    if value < 0.01:
        return "%.1e" % value
    if value >= 1000:
        return "{:,.0f}".format(value)
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    if value >= 1:
        return "%.2f" % value
    return "%.3f" % value


def fmt_ratio(r, ratio):
    """The median's ratio, and the least and greatest of the repetitions'."""
    if ratio not in r:
        return ""
    text = "%.2f" % r[ratio]
    if r.get(ratio + "_spread"):
        text += " (%.2f–%.2f)" % tuple(r[ratio + "_spread"])
    return text


def ratio_cells(r):
    cells = []
    for floor, ratio in (("floor_median_ms", "ratio"), ("codec_floor_median_ms", "codec_ratio")):
        cells += [fmt_readme_ms(r.get(floor)), fmt_ratio(r, ratio)]
    return cells


def median_cell(r):
    text = fmt_readme_ms(r["median_ms"])
    if r.get("spread_ms"):
        text += " (%s–%s)" % tuple(fmt_readme_ms(x) for x in r["spread_ms"])
    return text


def op_name(r):
    name = r["operation"]
    if "commits" in r:
        name += " (%d commits%s)" % (r["commits"], ", sparse registry" if r["client"] else "")
    return name


def readme_fragments(condensed):
    """The tables of bench/README.md, by fragment name: (clock kind, markdown),
    the kind "memory" for the thread CPU tables and "disk" for wall time."""
    results = condensed["results"]
    out = {}
    rows = [r for r in results if "ratio" in r and r["ids"] == "mixed" and r["sets"] >= 1000
            and r["operation"] in FLOORS and not r["operation"].startswith(("disk_", "commit_long"))]
    lines = []
    for r in rows:
        rss = ""
        if "rss_peak_kib" in r and "floor_rss_peak_kib" in r:
            rss = "%d / %d" % (round(r["rss_peak_kib"] / 1024), round(r["floor_rss_peak_kib"] / 1024))
        lines.append([op_name(r), str(r["cas"]), "{:,}".format(r["sets"]),
                      median_cell(r)] + ratio_cells(r) + [rss])
    out["library-times"] = ("memory", layout(
        ["operation", "CA ids", "sets", "median ms", "bare floor ms", "ratio",
         "codec floor ms", "ratio", "peak RSS MiB, init / bare load"], lines, True))
    lines = [[r["operation"], r["ids"], median_cell(r)] + ratio_cells(r)
             for r in results if "ratio" in r and r["ids"] in ("short", "hex40") and r["cas"] == 100
             and r["sets"] == 10000]
    out["library-id-forms"] = ("memory", layout(
        ["operation (10,000 sets, 100 CA ids)", "ids", "median ms", "bare floor ms", "ratio",
         "codec floor ms", "ratio"], lines, True))
    lines = [[op_name(r), median_cell(r)] + ratio_cells(r)
             for r in results if "ratio" in r and r["cas"] == 150 and r["sets"] == 30
             and not r["operation"].startswith("disk_")]
    out["library-device"] = ("memory", layout(
        ["operation (device: 30 sets, 150 CA ids of 40 hex digits)", "median ms",
         "bare floor ms", "ratio", "codec floor ms", "ratio"], lines, True))
    lines = [["{:,}".format(r["cas"]), median_cell(r), fmt_readme_ms(r["floor_median_ms"]),
              fmt_ratio(r, "ratio")]
             for r in results if r["operation"] == "commit_long_ca_list"]
    out["library-long-list"] = ("memory", layout(
        ["CA ids in the changed list (30 sets)", "cert_set_write ms",
         "codec rewrite + GHashTable comparison ms", "ratio"], lines, True))
    lines = [[shape_text(r) + ", %s sets" % "{:,}".format(r["sets"]),
              "{:,}".format(int(r["file_bytes"])), median_cell(r),
              fmt_readme_ms(r.get("cpu_ms")), fmt_readme_ms(r.get("codec_floor_median_ms")),
              fmt_ratio(r, "codec_ratio"), fmt_readme_ms(r["floor_median_ms"]),
              fmt_ratio(r, "ratio")]
             for r in results if r["operation"] == "disk_commit"]
    out["disk-commit"] = ("disk", layout(
        ["commit_client on disk", "set file bytes", "wall ms", "of it thread CPU ms",
         "codec rewrite ms", "ratio", "fsync pair ms", "ratio"], lines, True))
    lines = []
    for r in results:
        if r["operation"] != "disk_ca_walk":
            continue
        wall = r["median_ms"]
        passes = "over 1 s" if wall > 1000 else "over 0.1 s" if wall > 100 else ""
        lines.append(["{:,}".format(r["sets"]), str(r["commits"]),
                      "{:,}".format(int(r["file_bytes"])), median_cell(r),
                      fmt_readme_ms(wall / r["commits"]), fmt_readme_ms(r["floor_median_ms"]),
                      fmt_ratio(r, "ratio"), passes])
    out["disk-ca-walk"] = ("disk", layout(
        ["sets (150 CA ids of 40 hex digits)", "client event sets: commits", "set file bytes",
         "cert_set_use_all_ca_certs_add wall ms", "ms per commit", "fsync pairs ms", "ratio", ""],
        lines, True))
    out["codec"] = ("memory", codec_table(condensed["codec"], True))
    lines = []
    seen = set()
    for r in results:
        key = (r["operation"], r["cas"], r["ids"], r["client"])
        if (r["ids"] != "mixed" or key in seen or r["cas"] == 150 or
                r["operation"].startswith(("disk_", "commit_long"))):
            continue
        seen.add(key)
        series = {x["sets"]: x["median_ms"] for x in results
                  if (x["operation"], x["cas"], x["ids"], x["client"]) == key}
        last = [x for x in results if (x["operation"], x["cas"], x["ids"], x["client"]) == key][-1]
        exp = "%s (%s)" % (fmt_exp(last.get("exponent")) or "–",
                           fmt_exp(last.get("tail_exponent")) or "–")
        floor_exp = ""
        if last.get("floor_exponent") is not None:
            floor_exp = "%s (%s)" % (fmt_exp(last["floor_exponent"]),
                                     fmt_exp(last.get("floor_tail_exponent")) or "–")
        at = " / ".join(fmt_readme_ms(series[n]) if n in series else "–"
                        for n in (10, 1000, 10000))
        name = r["operation"] + (" (%d client sets)" % r["client"] if r["client"] else "")
        lines.append([name, str(r["cas"]), exp, floor_exp, at])
    out["growth"] = ("memory", layout(
        ["operation", "CA ids", "exponent, all sizes (from 1,000)",
         "bare floor exponent (from 1,000)", "at 10 / 1,000 / 10,000 sets, ms"], lines, True))
    return out


def readme(condensed):
    return "\n\n".join(md for _, md in readme_fragments(condensed).values())


def syscall_counts(path):
    """strace -c -U name,calls output: calls by system call name."""
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and parts[1].isdigit() and parts[0] != "total":
                counts[parts[0]] = int(parts[1])
    return counts


SYNC_CALLS = ("fsync", "fdatasync", "syncfs", "sync_file_range", "msync")


def syscalls_table(commits, commit_more, commit_less, floor_more, floor_less):
    """Per commit: the syncs and the other system calls of a commit through
    certsvc (client and service together) and of its floor, each the calls
    of the longer run less those of the shorter one."""
    def per_commit(more, less):
        a, b = syscall_counts(more), syscall_counts(less)
        # A call that the start-up makes a varying number of times can come
        # out a little below zero: none per commit.
        return {name: max(0, (a.get(name, 0) - b.get(name, 0)) / commits)
                for name in set(a) | set(b)}
    commit = per_commit(commit_more, commit_less)
    floor = per_commit(floor_more, floor_less)
    names = sorted((n for n in set(commit) | set(floor)
                    if commit.get(n, 0) >= 0.05 or floor.get(n, 0) >= 0.05),
                   key=lambda n: (n not in SYNC_CALLS, -commit.get(n, 0), n))
    def cell(v):
        return "%.2f" % v if v % 1 else "%d" % v
    lines = [[n, cell(commit.get(n, 0)), cell(floor.get(n, 0))] for n in names]
    sync = [sum(c.get(n, 0) for n in SYNC_CALLS) for c in (commit, floor)]
    total = [sum(v for v in c.values() if v > 0) for c in (commit, floor)]
    lines.append(["**syncs**", cell(sync[0]), cell(sync[1])])
    lines.append(["**all system calls**", cell(total[0]), cell(total[1])])
    return layout(["system call, per commit of two ops", "commit through certsvc (client and "
                   "service)", "sync floor"], lines, True)


def libsize(path, size_line, needed):
    text, data, bss = (int(x) for x in size_line.split()[:3])
    libs = ", ".join("`%s`" % n for n in needed.split())
    return layout(["stripped bytes", "text", "data", "bss", "NEEDED"],
                  [["{:,}".format(os.path.getsize(path)), "{:,}".format(text),
                    "{:,}".format(data), "{:,}".format(bss), libs]], True)


BEGIN = "<!-- bench/run --all: "
END = "<!-- end "


def fill_docs(fragment_dir, paths):
    """Replaces the text between each "<!-- bench/run --all: NAME -->" and
    "<!-- end NAME -->" with fragment_dir/NAME.md; fails on a name that has
    no fragment, so that no table is left from another run."""
    missing = []
    for path in paths:
        with open(path) as f:
            lines = f.read().split("\n")
        out, i = [], 0
        while i < len(lines):
            line = lines[i]
            out.append(line)
            i += 1
            if not line.startswith(BEGIN):
                continue
            name = line[len(BEGIN):].rstrip(" ->")
            end = END + name + " -->"
            while i < len(lines) and lines[i] != end:
                i += 1
            if i == len(lines):
                raise SystemExit("%s: no %r" % (path, end))
            fragment = os.path.join(fragment_dir, name + ".md")
            if not os.path.exists(fragment):
                missing.append(name)
                continue
            with open(fragment) as f:
                out += ["", f.read().strip("\n"), ""]
        with open(path, "w") as f:
            f.write("\n".join(out))
    if missing:
        raise SystemExit("no fragment for: " + ", ".join(sorted(set(missing))))



def read_dumps(paths):
    """Ir of each callgrind dump, by the name its client request gave."""
    counts = {}
    for path in paths:
        name = total = None
        with open(path) as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split(": ")[-1].strip()
                elif line.startswith("summary: ") or (total is None and
                                                      line.startswith("totals: ")):
                    total = int(line.split()[1])
        if name is not None and total is not None:
            counts[name] = total
    return counts


# The plot shows the series of the 10-CA mixed registries, and the CA walk
# over the sparse registries; (operation, with its floor, registry).
# Each line has its colour; a floor is drawn dashed in its operation's.
PLOTTED = [
    ("cert_set_init", True, 0, "#1f77b4"),
    ("commit_client", True, 0, "#2ca02c"),
    ("commit_server", False, 0, "#17becf"),
    ("cert_set_use_all_ca_certs_add", True, 0, "#ff7f0e"),
    ("cert_set_use_all_ca_certs_add", True, "sparse", "#d62728"),
    ("cert_set_init_set", False, 0, "#9467bd"),
    ("cert_set_is_in_use", False, 0, "#8c564b"),
    ("cert_set_names", False, 0, "#e377c2"),
    ("cert_set_lookup", False, 0, "#7f7f7f"),
]


def plot(results, png):
    def points(op, key, use_floor):
        rows = [r for r in results if r["operation"] == op and r["cas"] == 10 and
                r["ids"] == "mixed" and (r["client"] != 0) == (key == "sparse")]
        rows.sort(key=lambda r: r["sets"])
        field = "floor_median_ms" if use_floor else "median_ms"
        return [(r["sets"], r[field]) for r in rows if field in r]

    data_dir = tempfile.mkdtemp(prefix="rozeduzari-plot-")
    plots = []
    for index, (op, floor, key, colour) in enumerate(PLOTTED):
        suffix = " (%d client sets)" % next(
            (r["client"] for r in results if r["operation"] == op and r["client"]), 0) \
            if key == "sparse" else ""
        for use_floor in (False, True) if floor else (False,):
            pts = points(op, key, use_floor)
            if not pts:
                continue
            path = os.path.join(data_dir, "%d-%d.dat" % (index, use_floor))
            with open(path, "w") as f:
                f.writelines("%d %g\n" % p for p in pts)
            title = ("floor: " + FLOORS[op] if use_floor else op) + suffix
            style = "dt 2 lw 1.5" if use_floor else "dt 1 lw 2"
            plots.append("'%s' using 1:2 with linespoints lc rgb '%s' %s pt %d title '%s'"
                         % (path, colour, style, 7 if not use_floor else 6,
                            title.replace("_", "\\_")))
    script = "\n".join([
        "set terminal pngcairo size 1000,900 font 'sans,10'",
        "set output '%s'" % png,
        "set logscale xy",
        "set format y '10^{%L}'",
        "set xlabel 'sets in the registry'",
        "set ylabel 'median CPU time per call (ms)'",
        "set title 'rozeduzari: cost against registry size (10 CA ids, short and 40-hex ids)'",
        "set bmargin 12",
        "set key at screen 0.5, screen 0.145 center top horizontal maxcols 2 width -4",
        "set grid",
        "set xrange [7:140000]",
        "plot " + ", \\\n  ".join(plots),
    ])
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    for name in os.listdir(data_dir):
        os.remove(os.path.join(data_dir, name))
    os.rmdir(data_dir)


def main(argv):
    if len(argv) >= 4 and argv[1] == "table":
        instructions = None
        if "--instructions" in argv:
            with open(argv[argv.index("--instructions") + 1]) as f:
                instructions = json.load(f)
        with open(argv[2]) as f:
            condensed = condense(json.load(f), instructions)
        with open(argv[3], "w") as f:
            json.dump(condensed, f, indent=1)
            f.write("\n")
        markdown = "--markdown" in argv
        print(table(condensed["results"], markdown))
        if condensed["codec"]:
            print("\nThe name codec per call (median ns):\n")
            print(codec_table(condensed["codec"], markdown))
        if condensed["instructions"]:
            print("\nInstructions executed (callgrind Ir), one run of each case:\n")
            print(instruction_table(condensed["instructions"], markdown))
        return 0
    if len(argv) >= 4 and argv[1] == "instructions":
        # IR.json LABEL SETS DUMP... ; appends one registry's counts.
        out, label, sets = argv[2], argv[3], int(argv[4])
        registries = []
        if os.path.exists(out):
            with open(out) as f:
                registries = json.load(f)
        registries.append({"label": label, "sets": sets, "counts": read_dumps(argv[5:])})
        with open(out, "w") as f:
            json.dump(registries, f, indent=1)
            f.write("\n")
        return 0
    if len(argv) == 3 and argv[1] == "irtable":
        with open(argv[2]) as f:
            print(instruction_table(json.load(f), False))
        return 0
    if len(argv) == 6 and argv[1] == "fragments":
        # RESULTS.json DIR MEMORY_CAPTION DISK_CAPTION: one file per table.
        with open(argv[2]) as f:
            condensed = json.load(f)
        captions = {"memory": argv[4], "disk": argv[5]}
        for name, (kind, markdown) in readme_fragments(condensed).items():
            with open(os.path.join(argv[3], name + ".md"), "w") as f:
                f.write(captions[kind].rstrip("\n") + "\n\n" + markdown + "\n")
        return 0
    if len(argv) == 3 and argv[1] == "irmarkdown":
        with open(argv[2]) as f:
            print(instruction_table(json.load(f), True))
        return 0
    if len(argv) == 7 and argv[1] == "syscalls":
        print(syscalls_table(int(argv[2]), *argv[3:7]))
        return 0
    if len(argv) == 5 and argv[1] == "libsize":
        print(libsize(argv[2], argv[3], argv[4]))
        return 0
    if len(argv) >= 4 and argv[1] == "docs":
        fill_docs(argv[2], argv[3:])
        return 0
    if len(argv) == 3 and argv[1] == "readme":
        with open(argv[2]) as f:
            print(readme(json.load(f)))
        return 0
    if len(argv) == 4 and argv[1] == "plot":
        with open(argv[2]) as f:
            plot(json.load(f)["results"], argv[3])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
