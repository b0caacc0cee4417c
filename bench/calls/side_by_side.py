#!/usr/bin/python3
"""Side-by-side call CPU: our engine and baresip 1.0 as callers through kamailio.

Run as root from the top of the checkout after building bench_call_caller (see
bench/README.md). The script makes a network namespace with only lo up, re-runs itself
inside it, and removes it at the end. In it: kamailio on 127.0.0.1:5060 (users 100 and
101, realm lab.test), baresip as the auto-answering callee 101 (an 880 Hz tone), and per
codec (PCMU, Opus) alternating rounds of the caller 100: baresip with a 440 Hz tone
(ausine) and ours (bench_call_caller, a 440 Hz tone through the capture path). Per call
it takes, over a 30 s window after 5 s of settling: the caller's CPU (utime + stime of
/proc/PID/stat), its context switches, the packets it sent and their intervals (from a
tshark capture on lo), and its peak RSS (VmHWM). Medians per codec and program follow.

    bench/calls/side_by_side.py [--rounds 4] [--binary build/bench/bench/calls/bench_call_caller]
                                [--cpus 0,1] [--codecs pcmu,opus] [--perf] [--perf-rounds 2]
                                [--floor build/bench/bench/calls/bench_wakeup_floor]

--cpus pins everything the run starts (kamailio, both callers, the callee, tshark, perf)
to those cores. --perf samples our caller with perf during each window and reports the
share of its CPU spent inside libopus (encode and decode as the call really runs them,
cache misses after each wake-up included), so libopus's time per call is measured apart
in the call itself as well as in the encode loop. --perf-rounds N leaves the measured
rounds unsampled and adds, per Opus run, N further calls of ours under perf at a modest rate;
the median share of libopus found in those is applied to the unsampled rounds' median CPU.
That over-states our time outside libopus a little (perf's own work lands outside libopus
and lowers its share), never under-states it. Every call also reports its threads: run time
and run-queue wait per 30 s and switches per second, from /proc/PID/task/TID.

--floor PATH (bench_wakeup_floor) adds to every round a 30 s run of a process of our call's
thread shape with none of our code: the kernel calls and wake-ups alone for PCMU, and for
Opus that run again with a call's libopus work added to its media thread. Their medians
show the least a call of our shape costs on this machine, libopus's time in that shape
(the difference of the two, measured apart), and so our time outside libopus by that
measure, each against baresip's whole time in the same run.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NETNS = "vyn-bench-calls"
CLK_TCK = os.sysconf("SC_CLK_TCK")
SETTLE, WINDOW = 5.0, 30.0
PROXY_PORT = 5060
CALLEE = {"sip": 5080, "ctrl": 4445, "rtp": "20000-20099", "tone": 880, "user": "101"}
CALLER = {"sip": 5070, "ctrl": 4444, "rtp": "10000-10099", "tone": 440, "user": "100"}


class Lines:
    """A child process whose output lines are collected as they come."""

    def __init__(self, argv, log):
        self.lines, self.cond = [], threading.Condition()
        self.log = open(log, "w")
        self.p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.log.write(line)
            self.log.flush()
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, regex, timeout):
        rx, idx, end = re.compile(regex), 0, time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[idx:]:
                    m = rx.search(line)
                    if m:
                        return m
                idx = len(self.lines)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def stop(self, sig=signal.SIGINT, timeout=10):
        if self.p.poll() is None:
            self.p.send_signal(sig)
            try:
                self.p.wait(timeout)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def ctrl_send(port, command, params=None):
    body = json.dumps({"command": command, "params": params, "token": command}).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"%d:%s," % (len(body), body))
        time.sleep(0.2)


def sample(pid):
    with open("/proc/%d/stat" % pid) as f:
        s = f.read()
    fields = s[s.rindex(")") + 2:].split()
    vol = invol = 0
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            t = {"vol": 0, "invol": 0}
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("Name:"):
                        t["name"] = line.split(None, 1)[1].strip()
                    elif line.startswith("voluntary_ctxt_switches"):
                        t["vol"] = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        t["invol"] = int(line.split()[1])
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                run_ns, wait_ns, _ = (int(v) for v in f.read().split())
            t["run_s"], t["wait_s"] = run_ns / 1e9, wait_ns / 1e9
            vol += t["vol"]
            invol += t["invol"]
            threads[tid] = t
        except (OSError, ValueError):
            pass
    return {"t": time.monotonic(), "wall": time.time(), "cpu": (int(fields[11]) + int(fields[12])) / CLK_TCK,
            "vol": vol, "invol": invol, "threads": threads}


def per_thread(a, b, dt):
    """Each thread's run time per 30 s, run-queue wait per 30 s and switches per second over
    the window, for threads that ran in it (named, with their id where names repeat)."""
    out = {}
    for tid, tb in sorted(b["threads"].items()):
        ta = a["threads"].get(tid)
        if not ta or tb["run_s"] - ta["run_s"] < 1e-4:
            continue
        name = tb.get("name", tid)
        if name in out:
            name = "%s/%s" % (name, tid)
        out[name] = {"run_per_30s": round((tb["run_s"] - ta["run_s"]) * 30.0 / dt, 3),
                     "runq_wait_per_30s": round((tb["wait_s"] - ta["wait_s"]) * 30.0 / dt, 4),
                     "vol_per_s": round((tb["vol"] - ta["vol"]) / dt, 1),
                     "invol_per_s": round((tb["invol"] - ta["invol"]) / dt, 1)}
    return out


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1])
    return None


def baresip_dir(work, role, codec):
    d = os.path.join(work, "baresip-%s-%s" % (role["user"], codec))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(HERE, "side_by_side", "baresip.conf.in")) as f:
        text = f.read()
    for key, value in (("SIP_PORT", role["sip"]), ("TONE", role["tone"]), ("RTP_PORTS", role["rtp"]),
                       ("CTRL_PORT", role["ctrl"])):
        text = text.replace("@%s@" % key, str(value))
    with open(os.path.join(d, "config"), "w") as f:
        f.write(text)
    codecs = "opus/48000/1" if codec == "opus" else "pcmu"
    answer = "auto" if role is CALLEE else "manual"
    with open(os.path.join(d, "accounts"), "w") as f:
        f.write('<sip:%s@lab.test>;auth_pass=secret;outbound="sip:127.0.0.1:%d;lr";regint=600;'
                "audio_codecs=%s;answermode=%s\n" % (role["user"], PROXY_PORT, codecs, answer))
    return d


def rtp_intervals(pcap, src_filter, t0, t1):
    out = subprocess.run(["tshark", "-r", pcap, "-Y", "udp && " + src_filter, "-T", "fields",
                          "-e", "frame.time_epoch", "-e", "udp.payload"], capture_output=True, text=True,
                         check=True).stdout
    times = []
    for line in out.splitlines():
        stamp, _, payload = line.partition("\t")
        # RTCP leaves from the RTP port too: packet types 200-211 in the second byte.
        if len(payload) >= 4 and 200 <= int(payload[2:4], 16) <= 211:
            continue
        if t0 <= float(stamp) <= t1:
            times.append(float(stamp))
    gaps = sorted((b - a) * 1000 for a, b in zip(times, times[1:]))
    if not gaps:
        return {"packets_per_30s": 0}
    pick = lambda p: gaps[max(0, min(len(gaps) - 1, -(-p * len(gaps) // 100) - 1))]
    return {"packets_per_30s": round(len(times) * 30.0 / (t1 - t0), 1), "interval_p50_ms": round(pick(50), 3),
            "interval_p99_ms": round(pick(99), 3), "max_deviation_ms": round(max(abs(g - 20) for g in gaps), 3)}


def libopus_share(data):
    """Share of the samples in perf's record that fell inside libopus."""
    out = subprocess.run(["perf", "report", "-i", data, "--sort", "dso", "--stdio", "-q"], capture_output=True,
                         text=True).stdout
    share = 0.0
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].endswith("%") and "libopus" in fields[-1]:
            share += float(fields[0].rstrip("%")) / 100.0
    return share


PERF_HZ = 2000
PERF_HZ_EXTRA = 1000


def one_call(program, codec, index, work, binary, use_perf=False, perf_hz=PERF_HZ):
    tag = "%s-%s-%d" % (program, codec, index)
    pcap = os.path.join(work, tag + ".pcapng")
    tshark = Lines(["tshark", "-i", "lo", "-f", "udp", "-q", "-w", pcap, "-a", "duration:90"],
                   os.path.join(work, tag + "-tshark.log"))
    tshark.wait_line(r"Capturing on", 10)
    callee = Lines(["baresip", "-4", "-f", baresip_dir(work, CALLEE, codec), "-t", "80"],
                   os.path.join(work, tag + "-callee.log"))
    rec = {"tag": tag}
    caller = None
    try:
        if not callee.wait_line(r"200 OK", 15):
            raise RuntimeError("callee did not register")
        if program == "baresip":
            caller = Lines(["baresip", "-4", "-f", baresip_dir(work, CALLER, codec), "-t", "80"],
                           os.path.join(work, tag + "-caller.log"))
            if not caller.wait_line(r"200 OK", 15):
                raise RuntimeError("caller did not register")
            time.sleep(1.0)
            ctrl_send(CALLER["ctrl"], "dial", "sip:101@lab.test")
            if not caller.wait_line(r"Call established|CALL_ESTABLISHED|established", 10):
                raise RuntimeError("call not established")
            src = "udp.srcport >= 10000 && udp.srcport <= 10099"
        else:
            seconds = int(SETTLE + WINDOW + 2)
            caller = Lines([binary, "call", str(PROXY_PORT), "100", "secret", "lab.test", "101", codec, str(seconds)],
                           os.path.join(work, tag + "-caller.log"))
            m = caller.wait_line(r"ESTABLISHED (\d+)", 15)
            if not m:
                raise RuntimeError("call not established")
            src = "udp.srcport == %s" % m.group(1)
        pid = caller.p.pid
        time.sleep(SETTLE)
        perf = None
        if use_perf and program == "ours":
            data = os.path.join(work, tag + ".perf.data")
            perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(perf_hz), "-p", str(pid), "-o",
                                     data, "--", "sleep", str(WINDOW)], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        a = sample(pid)
        time.sleep(WINDOW)
        b = sample(pid)
        if perf:
            perf.wait(30)
            rec["libopus_share"] = round(libopus_share(data), 3)
        dt = b["t"] - a["t"]
        rec.update({"cpu_per_30s": round((b["cpu"] - a["cpu"]) * 30.0 / dt, 3),
                    "voluntary_cs_per_s": round((b["vol"] - a["vol"]) / dt, 1),
                    "involuntary_cs_per_s": round((b["invol"] - a["invol"]) / dt, 1),
                    "peak_rss_kb": peak_rss_kb(pid), "threads": per_thread(a, b, dt)})
        if program == "baresip":
            ctrl_send(CALLER["ctrl"], "hangup")
            ctrl_send(CALLER["ctrl"], "quit")
        else:
            m = caller.wait_line(r"SENT (\d+)", 15)
            rec["sent_in_call"] = int(m.group(1)) if m else None
        caller.p.wait(20)
        time.sleep(1.0)
        tshark.stop()
        rec["window"] = [a["wall"], b["wall"]]
        rec.update(rtp_intervals(pcap, src, a["wall"], b["wall"]))
    finally:
        for proc in (caller, callee, tshark):
            if proc:
                proc.stop()
    return rec


def floor_run(binary, mode):
    """One 30 s run of bench_wakeup_floor; its process CPU per 30 s and its threads'."""
    out = subprocess.run([binary, str(int(WINDOW))] + ([mode] if mode else []), capture_output=True, text=True,
                         check=True).stdout
    m = re.search(r"cpu_per_30s media (\S+) device (\S+) polling (\S+) threads (\S+) process (\S+)", out)
    return {"tag": "floor-" + (mode or "plain"), "cpu_per_30s": float(m.group(5)), "media": float(m.group(1)),
            "device": float(m.group(2)), "polling": float(m.group(3))}


def median(records, key):
    values = [r[key] for r in records if r.get(key) is not None]
    return round(statistics.median(values), 3) if values else None


def inside(args):
    work = tempfile.mkdtemp(prefix="vyn-side-by-side-")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    rundir = os.path.join(work, "kamailio")
    os.makedirs(rundir)
    kamailio = Lines(["kamailio", "-f", os.path.join(HERE, "side_by_side", "kamailio.cfg"), "-DD", "-E",
                      "-Y", rundir], os.path.join(work, "kamailio.log"))
    time.sleep(2.0)
    loop = subprocess.run([args.binary, "opus-loop", "1500"], capture_output=True, text=True, check=True).stdout
    opus = {k: float(v) for k, v in (line.split() for line in loop.splitlines())}
    results = {"opus_encode_s_per_1500_frames": opus, "codecs": {}}
    try:
        for codec in args.codecs.split(","):
            calls = {"ours": [], "baresip": []}
            floors = {}
            for i in range(args.rounds):
                order = ("baresip", "ours") if i % 2 == 0 else ("ours", "baresip")
                for program in order:
                    rec = one_call(program, codec, i, work, args.binary, args.perf)
                    if "libopus_share" in rec:
                        rec["libopus_in_call_per_30s"] = round(rec["libopus_share"] * rec["cpu_per_30s"], 3)
                    print(json.dumps(rec), flush=True)
                    calls[program].append(rec)
                for mode in (("", "opus") if codec == "opus" else ("",)) if args.floor else ():
                    rec = floor_run(args.floor, mode)
                    print(json.dumps(rec), flush=True)
                    floors.setdefault(mode or "plain", []).append(rec)
            sampled = []
            if codec == "opus":
                for j in range(args.perf_rounds):
                    rec = one_call("ours", codec, 100 + j, work, args.binary, True, PERF_HZ_EXTRA)
                    rec["sampled_apart"] = True
                    print(json.dumps(rec), flush=True)
                    sampled.append(rec)
            summary = {}
            for program, recs in calls.items():
                summary[program] = {key: median(recs, key) for key in
                                    ("cpu_per_30s", "voluntary_cs_per_s", "involuntary_cs_per_s", "packets_per_30s",
                                     "interval_p50_ms", "interval_p99_ms", "max_deviation_ms", "peak_rss_kb",
                                     "libopus_in_call_per_30s")}
            ours, theirs = summary["ours"]["cpu_per_30s"], summary["baresip"]["cpu_per_30s"]
            summary["cpu_ratio_ours_to_baresip"] = round(ours / theirs, 3) if ours and theirs else None
            if codec == "opus" and ours and theirs:
                # What a call's 1500 frames cost us outside libopus, against baresip's whole time.
                summary["ours_outside_libopus_per_30s"] = round(ours - opus["OPUS_OURS"], 3)
                summary["outside_libopus_to_baresip"] = round((ours - opus["OPUS_OURS"]) / theirs, 3)
                in_call = summary["ours"].get("libopus_in_call_per_30s")
                if in_call is not None:
                    # The same with libopus's time as perf found it inside the calls.
                    summary["ours_outside_libopus_in_call_per_30s"] = round(ours - in_call, 3)
                    summary["outside_libopus_in_call_to_baresip"] = round((ours - in_call) / theirs, 3)
                if sampled:
                    # libopus's share of our CPU in the calls sampled apart, applied to the
                    # unsampled rounds' median.
                    share = statistics.median(r["libopus_share"] for r in sampled)
                    summary["libopus_share_sampled_apart"] = round(share, 3)
                    summary["libopus_share_sampled_apart_calls"] = [r["libopus_share"] for r in sampled]
                    summary["libopus_in_call_per_30s_from_share"] = round(share * ours, 3)
                    summary["ours_outside_libopus_from_share_per_30s"] = round(ours * (1 - share), 3)
                    summary["outside_libopus_from_share_to_baresip"] = round(ours * (1 - share) / theirs, 3)
            if floors and theirs:
                plain = median(floors["plain"], "cpu_per_30s")
                summary["floor_per_30s"] = plain
                summary["floor_to_baresip"] = round(plain / theirs, 3)
                summary["ours_above_floor_per_30s"] = round(ours - plain, 3) if ours else None
                if "opus" in floors:
                    with_codec = median(floors["opus"], "cpu_per_30s")
                    in_shape = round(with_codec - plain, 3)
                    summary["floor_with_libopus_per_30s"] = with_codec
                    summary["floor_with_libopus_to_baresip"] = round(with_codec / theirs, 3)
                    summary["libopus_in_our_shape_per_30s"] = in_shape
                    if ours:
                        summary["ours_outside_libopus_by_floor_per_30s"] = round(ours - in_shape, 3)
                        summary["outside_libopus_by_floor_to_baresip"] = round((ours - in_shape) / theirs, 3)
            results["codecs"][codec] = summary
            print(json.dumps({codec: summary}), flush=True)
    finally:
        kamailio.stop(signal.SIGTERM)
    print(json.dumps(results, indent=1))
    print("logs and captures in", work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--binary", default=os.path.abspath("build/bench/bench/calls/bench_call_caller"))
    parser.add_argument("--cpus", default="", help="cores to pin the whole run to, e.g. 0,1")
    parser.add_argument("--codecs", default="pcmu,opus")
    parser.add_argument("--perf", action="store_true")
    parser.add_argument("--perf-rounds", type=int, default=0)
    parser.add_argument("--floor", default="", help="bench_wakeup_floor, run beside the calls in every round")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    if args.inside:
        inside(args)
        return
    if not os.path.exists(args.binary):
        sys.exit("build bench_call_caller first: " + args.binary)
    subprocess.run(["ip", "netns", "add", NETNS], check=True)
    try:
        inner = [sys.executable, os.path.abspath(__file__), "--inside", "--rounds", str(args.rounds), "--binary",
                 os.path.abspath(args.binary), "--codecs", args.codecs, "--perf-rounds", str(args.perf_rounds)] + (["--perf"] if args.perf else []) + (["--floor", os.path.abspath(args.floor)] if args.floor else [])
        subprocess.run(["ip", "netns", "exec", NETNS] + inner, check=True)
    finally:
        subprocess.run(["ip", "netns", "delete", NETNS])


if __name__ == "__main__":
    main()
