#!/usr/bin/env python3
"""The fleet's table for one scenario (bench/fleet/fleet.sh runs it).

Reads, under the work folder: each client's launch files (c/<i>/<scenario>.{rc,out,trace,time,
start}) and data folder, the edge's and the origin's access logs of the scenario
(<scenario>.edge.log, <scenario>.origin.log), the relay's counts, and the main app's list of every
version published (lists/<version>.txt). Checks every data folder against those lists: a folder
whose mainapp.txt is no published list, or whose files differ from its list, is a mixed install.
"""
import argparse
import collections
import glob
import hashlib
import os
import re
import statistics
import sys

CLASSES = ["probe", "list", "packages", "files", "config", "ads", "trust", "other"]


def url_class(uri):
    path, _, query = uri.partition("?")
    if "/trust/" in path:
        return "trust"
    if path.endswith(".zip") or path.endswith(".zip.txt"):
        return "packages"
    if re.search(r"(^|&)ran=[0-9a-f]{32}(&|$)", query):
        return "files"
    if path.endswith(".txt"):
        return "list" if "ran=" in query else "probe"
    if path.endswith("remote_config.json"):
        return "config"
    if path.startswith("/config/") or path.startswith("/ads/"):
        return "ads"
    return "other"


def read(path, default=""):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return default


def pct(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    k = (len(v) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()


def parse_list(text):
    out = {}
    for line in text.splitlines():
        if "|" in line:
            p, _, d = line.partition("|")
            out[p.strip()] = d.strip()
    return out


def check_data(data, lists):
    """The version a data folder holds whole, or ("mixed", why)."""
    text = read(os.path.join(data, "mainapp.txt"), None)
    if text is None:
        return "none", "no mainapp.txt"
    entries = parse_list(text)
    name = next((n for n, l in lists.items() if l == entries), None)
    if name is None:
        return "mixed", "mainapp.txt is no published list"
    for p, d in entries.items():
        f = os.path.join(data, p)
        if not os.path.isfile(f):
            return "mixed", "missing " + p
        if md5(f) != d:
            return "mixed", "differs from its list: " + p
    return name, ""


def outcome(rc, out):
    status = re.search(r"^\s*update status\s+(.*)$", out, re.M)
    status = status.group(1).strip() if status else ""
    result = re.search(r"^\s*result\s+(.*)$", out, re.M)
    result = result.group(1).strip() if result else ""
    if rc in (124, 137) or "no hand-over" in result:
        return "timed out"
    if rc == 0:
        needed = re.search(r"^\s*update needed\s+(\S+)", out, re.M)
        if needed and needed.group(1) == "no":
            return "up to date"
        return "updated" if status.startswith("success") else "ok: " + (status or "no update")
    cause = result or status or "no summary"
    cause = re.sub(r"https?://\S+", "<url>", cause)
    cause = re.sub(r"\d+(\.\d+)?", "#", cause)
    return "failed (exit %d): %s" % (rc, cause[:90])


def trace_phases(text):
    """Milliseconds from the start to each step, and the phases between them."""
    steps = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([0-9.]+) step (.*)$", line)
        if m and m.group(2) not in steps:
            steps[m.group(2)] = float(m.group(1))
    if "hand-over" not in steps:
        return None
    ho = steps["hand-over"]
    start_update = steps.get("updating", steps.get("checking", ho))
    start_extract = steps.get("extracting", start_update)
    return {
        "configuration": start_extract,
        "extraction": start_update - start_extract,
        "update": ho - start_update,
        "hand-over": ho,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--clients", type=int, required=True)
    ap.add_argument("--lists", required=True)
    ap.add_argument("--new", required=True, help="the version every client should end on")
    ap.add_argument("--old", default="", help="the version before a release mid-run")
    ap.add_argument("--release-end", default="", help="file with the time the release ended")
    ap.add_argument("--settled", default="", help="the settling relaunch's name")
    ap.add_argument("--link", default="")
    ap.add_argument("--outage", nargs=2, default=None, help="files with the outage's start and end")
    ap.add_argument("--snapshot", default="",
                    help="only write each client's version to this file (before a settling run)")
    a = ap.parse_args()
    s, w = a.scenario, a.work

    lists = {}
    for f in sorted(glob.glob(os.path.join(a.lists, "*.txt"))):
        lists[os.path.basename(f)[:-4].replace(".package", "")] = parse_list(read(f))
    if a.snapshot:
        with open(a.snapshot, "w") as f:
            for i in range(1, a.clients + 1):
                f.write("%s|%s\n" % check_data(os.path.join(a.work, "c", str(i), "data"), lists))
        return 0
    snapshot = [l.split("|", 1) for l in read(os.path.join(w, s + ".versions")).splitlines()]
    release_end = float(read(a.release_end, "0").strip() or 0) if a.release_end else 0

    outcomes = collections.Counter()
    versions = collections.Counter()
    mixed, lost, digest, cpu, rss, wall = [], [], 0, [], [], []
    phases = collections.defaultdict(list)
    for i in range(1, a.clients + 1):
        d = os.path.join(w, "c", str(i))
        rc = int(read(os.path.join(d, s + ".rc"), "999").strip() or 999)
        out = read(os.path.join(d, s + ".out"))
        outcomes[outcome(rc, out)] += 1
        if re.search(r"digest does not match|md5.*(mismatch|does not match)|does not match the", out,
                     re.I):
            digest += 1
        t = trace_phases(read(os.path.join(d, s + ".trace")))
        if t:
            for k, v in t.items():
                phases[k].append(v)
        tm = read(os.path.join(d, s + ".time")).split()
        if len(tm) >= 4 and all(re.match(r"^[0-9.]+$", x) for x in tm[-4:]):
            e, u, sy, m = (float(x) for x in tm[-4:])
            wall.append(e)
            cpu.append(u + sy)
            rss.append(m / 1024)
        ver, why = snapshot[i - 1] if len(snapshot) >= i else check_data(os.path.join(d, "data"), lists)
        versions[ver] += 1
        if ver in ("mixed", "none"):
            mixed.append("client %d: %s" % (i, why))
        start = float(read(os.path.join(d, s + ".start"), "0").strip() or 0)
        if release_end and start > release_end and ver != a.new:
            lost.append("client %d started %.1f s after the release, ended on %s" %
                        (i, start - release_end, ver))
        if not release_end and ver != a.new and ver not in ("mixed", "none"):
            lost.append("client %d ended on %s" % (i, ver))
    settled = collections.Counter()
    if a.settled:
        for i in range(1, a.clients + 1):
            d = os.path.join(w, "c", str(i))
            rc = int(read(os.path.join(d, a.settled + ".rc"), "999").strip() or 999)
            ver, why = check_data(os.path.join(d, "data"), lists)
            settled[ver] += 1
            if ver in ("mixed", "none"):
                mixed.append("client %d after settling: %s" % (i, why))
            elif ver != a.new:
                lost.append("client %d still on %s after settling (exit %d)" % (i, ver, rc))

    # The edge's log: per class, per second, cache status.
    edge = []
    for line in read(os.path.join(w, s + ".edge.log")).splitlines():
        m = re.match(r'^([0-9.]+) (\S+) (\d+) (\d+) ([0-9.]+) (\S+) "(.*)"$', line)
        if m:
            edge.append((float(m.group(1)), m.group(2), int(m.group(3)), int(m.group(4)),
                         float(m.group(5)), m.group(6), m.group(7)))
    origin = []
    for line in read(os.path.join(w, s + ".origin.log")).splitlines():
        m = re.match(r'^([0-9.]+) (\d+) (\d+) ([0-9.]+) "(.*)"$', line)
        if m:
            origin.append((float(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(5)))
    n = max(a.clients, 1)
    by_class = collections.defaultdict(lambda: [0, 0])
    status = collections.Counter()
    keys_per_sec = collections.defaultdict(set)
    for t, addr, st, body, rt, cache, uri in edge:
        c = url_class(uri)
        by_class[c][0] += 1
        by_class[c][1] += body
        status[cache] += 1
        keys_per_sec[int(t)].add(uri)
    hits = sum(status[k] for k in ("HIT", "STALE", "UPDATING"))
    o_per_sec = collections.Counter(int(t) for t, *_ in origin)
    o_class = collections.Counter(url_class(u) for *_, u in origin)
    span = (max(t for t, *_ in origin) - min(t for t, *_ in origin)) if len(origin) > 1 else 0
    relay = dict(l.split() for l in read(os.path.join(w, s + ".relay.stats")).splitlines()
                 if len(l.split()) == 2)

    P = print
    P("")
    P("== %s: %d clients, links %s" % (s, a.clients, a.link))
    P("  outcomes          " + "; ".join("%s %d" % kv for kv in sorted(outcomes.items())))
    P("  data folders      " + "; ".join("%s %d" % kv for kv in sorted(versions.items())) +
      "  (expected: %s%s)" % (a.new, " or " + a.old if a.old else ""))
    if a.settled:
        P("  after settling    " + "; ".join("%s %d" % kv for kv in sorted(settled.items())))
    P("  mixed or partial  %d%s" % (len(mixed), "".join("\n    " + x for x in mixed[:10])))
    P("  lost updates      %d%s" % (len(lost), "".join("\n    " + x for x in lost[:10])))
    P("  digest mismatches %d client(s)" % digest)
    if relay:
        P("  relay             %s connections, %s reset" % (relay.get("connections", "?"),
                                                         relay.get("resets", "?")))
    P("  per client        %-9s %9s %11s" % ("class", "requests", "body bytes"))
    for c in CLASSES:
        if c in by_class:
            P("                    %-9s %9.1f %11.0f" % (c, by_class[c][0] / n, by_class[c][1] / n))
    P("                    %-9s %9.1f %11.0f" % ("all", len(edge) / n, sum(e[3] for e in edge) / n))
    if keys_per_sec:
        k = [len(v) for v in keys_per_sec.values()]
        P("  cache keys/s      p50 %.0f, max %d (over %d s with requests)" %
          (pct(k, 50), max(k), len(k)))
    if edge:
        P("  edge              %d requests; hit ratio %.1f %% (%s)" %
          (len(edge), 100 * hits / len(edge),
           ", ".join("%s %d" % kv for kv in sorted(status.items()))))
        P("  origin            %d requests = %.1f %% of the edge's; %d body bytes; %.0f/s over "
          "%.1f s, peak %d/s" % (len(origin), 100 * len(origin) / len(edge),
                                 sum(o[2] for o in origin), len(origin) / span if span else 0,
                                 span, max(o_per_sec.values()) if o_per_sec else 0))
        P("                    by class: " + ", ".join("%s %d" % kv for kv in sorted(o_class.items())))
    out_start = float(read(a.outage[0], "0").strip() or 0) if a.outage else 0
    out_end = float(read(a.outage[1], "0").strip() or 0) if a.outage else 0
    if out_start and out_end:
        bins = collections.Counter(int((e[0] - out_end) * 10) for e in edge
                                   if out_end <= e[0] < out_end + 3)
        v = [bins.get(b, 0) for b in range(30)]
        P("  after the outage  %.1f s of resets (%s connections cut); edge requests per 100 ms in "
          "the 3 s after it: peak %d, mean %.1f, peak/mean %.1f" %
          (out_end - out_start, relay.get("outage_resets", "?"), max(v), statistics.mean(v),
           max(v) / statistics.mean(v) if statistics.mean(v) else 0))
        P("                    per 100 ms: " + " ".join(str(x) for x in v))
    P("  hand-over (ms)    %-14s %8s %8s %8s" % ("phase", "p50", "p90", "p99"))
    for k in ("configuration", "extraction", "update", "hand-over"):
        v = phases.get(k, [])
        if v:
            P("                    %-14s %8.0f %8.0f %8.0f" % (k, pct(v, 50), pct(v, 90), pct(v, 99)))
    if cpu:
        P("  CPU per launch    p50 %.2f s [p10 %.2f - p90 %.2f]; wall p50 %.1f s; max RSS p50 %.0f MiB" %
          (pct(cpu, 50), pct(cpu, 10), pct(cpu, 90), pct(wall, 50), pct(rss, 50)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
