#!/usr/bin/python3
"""Runs a command RUNS times and prints the least CPU time (user + system,
in seconds) one run took: the process and the children it waited for.
With WINEPREFIX set, the CPU time that prefix's wineserver spent during
that run is printed after it (the server runs on between the runs).

Usage: cpu_seconds.py RUNS COMMAND...
"""
import os
import subprocess
import sys


def wineserver_pid(prefix):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if b"wineserver" not in f.read().split(b"\0")[0]:
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def process_cpu(pid):
    if pid is None:
        return 0.0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    runs, command = int(sys.argv[1]), sys.argv[2:]
    prefix = os.environ.get("WINEPREFIX")
    best, server_best = None, None
    for _ in range(runs):
        server = wineserver_pid(prefix) if prefix else None
        server_before = process_cpu(server)
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            sys.exit(f"{command[0]} failed ({status})")
        seconds = usage.ru_utime + usage.ru_stime
        if best is None or seconds < best:
            best, server_best = seconds, process_cpu(server) - server_before
    print(f"{best:.3f}" + (f" {server_best:.3f}" if prefix else ""))


main()
