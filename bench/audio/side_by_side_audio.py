#!/usr/bin/python3
"""Side-by-side call CPU with live PulseAudio devices: our engine and baresip as callers.

Run as root from the top of the checkout after building bench_audio_caller (see
bench/README.md). Like bench/calls/side_by_side.py (whose kamailio, baresip
configuration and helpers it uses) it makes a network namespace with only lo up and
re-runs itself inside it. There it starts a private PulseAudio server (its own HOME and
XDG_RUNTIME_DIR, stopped at the end) with a speaker and a microphone per side: each
microphone is the monitor of a null sink that pacat feeds with 1 kHz in 10 ms
fragments, as a sound card delivers (a sine source module hands over 2 s blocks). Ours
uses the server's defaults through the call-audio backend; baresip uses its ALSA module
on the `pulse` device, pointed at its own pair with PULSE_SINK and PULSE_SOURCE. The
callee is baresip answering with an 880 Hz tone. Per codec (PCMU, Opus), alternating
rounds; per call, over a 30 s window after 5 s of settling: CPU seconds of the caller
and of the PulseAudio server, and the caller's wake-ups per second and thread name
(voluntary context switches), from /proc. Medians per codec and program follow.

    bench/audio/side_by_side_audio.py [--rounds 2] [--codecs opus,pcmu] [--binary build/bench/bench/audio/bench_audio_caller]
"""
import argparse
import array
import importlib.util
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CALLS = os.path.join(HERE, "..", "calls")
_spec = importlib.util.spec_from_file_location("calls_side_by_side", os.path.join(CALLS, "side_by_side.py"))
sbs = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sbs)

NETNS = "vyn-bench-audio"
SETTLE, WINDOW = sbs.SETTLE, sbs.WINDOW


def cpu_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        s = f.read()
    fields = s[s.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / sbs.CLK_TCK


def wakeups_of(pid):
    """Voluntary context switches per thread of `pid`, summed by thread name."""
    out = {}
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(task, tid, "status")) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        out[name] = out.get(name, 0) + int(line.split()[1])
        except OSError:
            pass
    return out


def thread_cpu_of(pid, by_tid=False):
    """CPU seconds per thread of `pid` (utime + stime), summed by thread name, or per
    "name/tid" (the server's sinks' threads share one name)."""
    out = {}
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "stat")) as f:
                s = f.read()
        except OSError:
            continue
        name = s[s.index("(") + 1:s.rindex(")")]
        fields = s[s.rindex(")") + 2:].split()
        if by_tid:
            name = "%s/%s" % (name, tid)
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / sbs.CLK_TCK
    return out


def per_30s(before, after, seconds):
    return {name: round((after[name] - before.get(name, 0.0)) * 30.0 / seconds, 3)
            for name in sorted(after) if after[name] > before.get(name, 0.0)}


def server_state(server):
    """What the server holds between calls: streams, clients, modules and each sink's and
    source's configured latency, so that anything left over from a call shows."""
    out = {}
    for what in ("sink-inputs", "source-outputs", "clients", "modules"):
        r = subprocess.run(["pactl", "--server=" + server, "list", "short", what], capture_output=True, text=True)
        out[what] = [line for line in r.stdout.splitlines() if line.strip()]
    for what in ("sinks", "sources"):
        r = subprocess.run(["pactl", "--server=" + server, "list", what], capture_output=True, text=True)
        entry = None
        for line in r.stdout.splitlines():
            line = line.strip()
            if line.startswith(("Sink #", "Source #")):
                entry = out.setdefault(what, {}).setdefault(line, [])
            elif entry is not None and line.startswith(("Name:", "Latency:", "State:")):
                entry.append(line)
    return out


def start_pulse(work):
    d = os.path.join(work, "pulse")
    home, run = os.path.join(d, "home"), os.path.join(d, "run")
    os.makedirs(home)
    os.makedirs(run, mode=0o700)
    socket_path = os.path.join(d, "native")
    lines = [".fail", "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket_path]
    for name, text in (("ours_spk", "Our Speaker"), ("ours_mic", "Our Mic Feed"), ("bare_spk", "Baresip Speaker"),
                       ("bare_mic", "Baresip Mic Feed")):
        lines.append("load-module module-null-sink sink_name=%s rate=48000 "
                     "sink_properties='device.description=\"%s\"'" % (name, text))
    lines += ["set-default-sink ours_spk", "set-default-source ours_mic.monitor"]
    config = os.path.join(d, "default.pa")
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=home)
    proc = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                             "--use-pid-file=no", "--system=no", "-F", config, "--log-target=stderr"],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(d, "pulseaudio.log"), "w"))
    server = "unix:" + socket_path
    for _ in range(100):
        if subprocess.run(["pactl", "--server=" + server, "info"], capture_output=True).returncode == 0:
            return proc, server
        time.sleep(0.1)
    proc.kill()
    raise RuntimeError("PulseAudio did not answer")


def feed(server, sink, log):
    """pacat playing 1 kHz into `sink` from a thread that writes one second at a time; the
    pipe's back-pressure paces it. The null sink renders in steps of the smallest latency
    its inputs and monitor readers ask for: a 40 ms buffer refilled 10 ms at a time lets the
    callers' 10 ms fragments set it, so the monitor delivers 10 ms fragments as a sound card
    does. (A feed asking 10 ms in all made the sink render every 2.5 ms, and each caller's
    microphone woke about 400 times a second.)"""
    samples = array.array("h", (int(12000 * math.sin(2 * math.pi * 1000 * n / 48000)) for n in range(48000)))
    second = samples.tobytes()
    proc = subprocess.Popen(["pacat", "--server=" + server, "--playback", "-d", sink, "--format=s16le",
                             "--rate=48000", "--channels=1", "--latency-msec=40", "--process-time-msec=10"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=open(log, "w"))

    def write():
        try:
            while proc.poll() is None:
                proc.stdin.write(second)
                proc.stdin.flush()
        except (BrokenPipeError, OSError, ValueError):
            pass

    threading.Thread(target=write, daemon=True).start()
    return proc


def baresip_caller_dir(work, codec):
    d = sbs.baresip_dir(work, sbs.CALLER, codec)
    path = os.path.join(d, "config")
    with open(path) as f:
        text = f.read()
    out = []
    for line in text.splitlines():
        if line.startswith("audio_source"):
            out += ["audio_source\t\talsa,pulse", "audio_player\t\talsa,pulse"]
        elif line.strip() == "module\t\t\tausine.so":
            out.append("module\t\t\talsa.so")
        else:
            out.append(line)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return d


def one_call(program, codec, index, work, binary, server, pulse_pid):
    tag = "%s-%s-%d" % (program, codec, index)
    with open(os.path.join(work, tag + "-server-before.json"), "w") as f:
        json.dump(server_state(server), f, indent=1)
    callee = sbs.Lines(["baresip", "-4", "-f", sbs.baresip_dir(work, sbs.CALLEE, codec), "-t", "80"],
                       os.path.join(work, tag + "-callee.log"))
    rec = {"tag": tag}
    caller = None
    try:
        if not callee.wait_line(r"200 OK", 15):
            raise RuntimeError("callee did not register")
        if program == "baresip":
            env = dict(os.environ, PULSE_SERVER=server, PULSE_SINK="bare_spk", PULSE_SOURCE="bare_mic.monitor")
            os.environ.update(env)
            caller = sbs.Lines(["baresip", "-4", "-f", baresip_caller_dir(work, codec), "-t", "80"],
                               os.path.join(work, tag + "-caller.log"))
            if not caller.wait_line(r"200 OK", 15):
                raise RuntimeError("caller did not register")
            time.sleep(1.0)
            sbs.ctrl_send(sbs.CALLER["ctrl"], "dial", "sip:101@lab.test")
            if not caller.wait_line(r"Call established|CALL_ESTABLISHED|established", 10):
                raise RuntimeError("call not established")
        else:
            os.environ["PULSE_SERVER"] = server
            os.environ.pop("PULSE_SINK", None)
            os.environ.pop("PULSE_SOURCE", None)
            seconds = int(SETTLE + WINDOW + 2)
            caller = sbs.Lines([binary, str(sbs.PROXY_PORT), "100", "secret", "lab.test", "101", codec, str(seconds)],
                               os.path.join(work, tag + "-caller.log"))
            if not caller.wait_line(r"ESTABLISHED (\d+)", 15):
                raise RuntimeError("call not established")
        pid = caller.p.pid
        time.sleep(SETTLE)
        t0, c0, s0, w0 = time.monotonic(), cpu_of(pid), cpu_of(pulse_pid), wakeups_of(pid)
        tc0, ts0 = thread_cpu_of(pid), thread_cpu_of(pulse_pid, True)
        time.sleep(WINDOW)
        t1, c1, s1, w1 = time.monotonic(), cpu_of(pid), cpu_of(pulse_pid), wakeups_of(pid)
        tc1, ts1 = thread_cpu_of(pid), thread_cpu_of(pulse_pid, True)
        rec.update({"cpu_per_30s": round((c1 - c0) * 30.0 / (t1 - t0), 3),
                    "server_cpu_per_30s": round((s1 - s0) * 30.0 / (t1 - t0), 3),
                    "wakeups_per_s": {name: round((w1[name] - w0.get(name, 0)) / (t1 - t0), 1)
                                      for name in sorted(w1) if w1[name] > w0.get(name, 0)},
                    "thread_cpu_per_30s": per_30s(tc0, tc1, t1 - t0),
                    "server_thread_cpu_per_30s": per_30s(ts0, ts1, t1 - t0)})
        if program == "baresip":
            sbs.ctrl_send(sbs.CALLER["ctrl"], "hangup")
            sbs.ctrl_send(sbs.CALLER["ctrl"], "quit")
        else:
            m = caller.wait_line(r"STOP ([\d.]+)", 20)
            rec["stop_call_audio_ms"] = float(m.group(1)) if m else None
        caller.p.wait(20)
    finally:
        for proc in (caller, callee):
            if proc:
                proc.stop()
    return rec


def inside(args):
    work = tempfile.mkdtemp(prefix="vyn-side-by-side-audio-")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    rundir = os.path.join(work, "kamailio")
    os.makedirs(rundir)
    kamailio = sbs.Lines(["kamailio", "-f", os.path.join(CALLS, "side_by_side", "kamailio.cfg"), "-DD", "-E",
                          "-Y", rundir], os.path.join(work, "kamailio.log"))
    pulse, server = start_pulse(work)
    feeds = [feed(server, sink, os.path.join(work, sink + "-feed.log")) for sink in ("ours_mic", "bare_mic")]
    time.sleep(2.0)
    results = {"codecs": {}}
    try:
        for codec in args.codecs.split(","):
            calls = {"ours": [], "baresip": []}
            for i in range(args.rounds):
                order = ("baresip", "ours") if i % 2 == 0 else ("ours", "baresip")
                for program in order:
                    rec = one_call(program, codec, i, work, args.binary, server, pulse.pid)
                    print(json.dumps(rec), flush=True)
                    calls[program].append(rec)
            summary = {}
            for program, recs in calls.items():
                summary[program] = {key: sbs.median(recs, key) for key in
                                    ("cpu_per_30s", "server_cpu_per_30s", "stop_call_audio_ms")}
            ours, theirs = summary["ours"]["cpu_per_30s"], summary["baresip"]["cpu_per_30s"]
            summary["cpu_ratio_ours_to_baresip"] = round(ours / theirs, 3) if ours and theirs else None
            results["codecs"][codec] = summary
            print(json.dumps({codec: summary}), flush=True)
    finally:
        for p in feeds:
            p.terminate()
            p.wait(10)
        pulse.terminate()
        pulse.wait(10)
        kamailio.stop(signal.SIGTERM)
    print(json.dumps(results, indent=1))
    print("logs in", work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--binary", default=os.path.abspath("build/bench/bench/audio/bench_audio_caller"))
    parser.add_argument("--codecs", default="opus,pcmu", help="comma-separated, in order")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        inside(args)
        return
    if not os.path.exists(args.binary):
        sys.exit("build bench_audio_caller first: " + args.binary)
    if not shutil.which("pacat"):
        sys.exit("pacat (pulseaudio-utils) is needed")
    subprocess.run(["ip", "netns", "add", NETNS], check=True)
    try:
        subprocess.run(["ip", "netns", "exec", NETNS, sys.executable, os.path.abspath(__file__), "--inside",
                        "--rounds", str(args.rounds), "--codecs", args.codecs, "--binary",
                        os.path.abspath(args.binary)], check=True)
    finally:
        subprocess.run(["ip", "netns", "delete", NETNS])


if __name__ == "__main__":
    main()
