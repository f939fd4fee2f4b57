#!/usr/bin/env python3
"""Times matice against the floor of its own library calls and against the
tools a user might reach for instead, each printing the same m x n "%3d"
layout to /dev/null.  Runs alternate, one of each per round, so that a noisy
machine weighs on all of them alike; medians are printed.

    cmake --preset bench && cmake --build --preset bench
    python3 bench/porovnej.py [--rows 2000] [--cols 2000] [--rounds 9]
"""

import argparse
import os
import shutil
import re
import statistics
import subprocess
import sys
import tempfile
import time

CAS = "/usr/bin/time"


def spust(prikaz, vstup, rss):
    """Runs prikaz under sh; returns wall seconds, CPU seconds of it and all
    its processes, and the peak RSS in KiB of the largest of them.

    A child forked from Python starts with Python's own resident set, which
    its peak would keep, so /usr/bin/time, a small process, starts sh and
    reports the peak."""
    zacatek = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(os.open(vstup, os.O_RDONLY), 0)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            os.execv(CAS, [CAS, "-f", "%M", "-o", rss,
                           "/bin/sh", "-c", prikaz])
        finally:
            os._exit(127)
    _, status, ru = os.wait4(pid, 0)
    zed = time.perf_counter() - zacatek
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"porovnej: failed ({status}): {prikaz}")
    with open(rss) as f:
        return zed, ru.ru_utime + ru.ru_stime, int(f.read().split()[-1])


def prikazy(build, m, n):
    k = m * n
    sloupce = " ".join(["-"] * n)
    awk = ('BEGIN { srand(); for (i = 0; i < m; i++) { '
           'for (j = 0; j < n; j++) printf "%3d", int(rand() * 10); '
           'printf "\\n" } }')
    numpy = ("import sys, numpy as np; "
             f"np.savetxt(sys.stdout, np.random.randint(0, 10, ({m}, {n})), "
             'fmt="%3d", delimiter="")')
    vse = [
        ("matice", f"{build}/matice", None),
        ("floor: rand + printf", f"{build}/bench/matice_floor printf {m} {n}",
         None),
        ("hand-written formatter", f"{build}/bench/matice_floor rucne {m} {n}",
         None),
        ("jot | paste", f"jot -r -w '%3d' {k} 0 9 | paste -d '' {sloupce}",
         "jot"),
        ("shuf | sed | paste",
         f"shuf -r -i 0-9 -n {k} | sed 's/^/  /' | paste -d '' {sloupce}",
         "shuf"),
        ("mawk", f"mawk -v m={m} -v n={n} '{awk}'", "mawk"),
        ("gawk", f"gawk -v m={m} -v n={n} '{awk}'", "gawk"),
    ]
    # The python3 first on PATH may be one without NumPy, the system's not.
    for python in dict.fromkeys([sys.executable, "python3", "/usr/bin/python3"]):
        if os.system(f"{python} -c 'import numpy' 2>/dev/null") == 0:
            vse.append(("numpy savetxt", f"{python} -c '{numpy}'", None))
            break
    return [(jmeno, prikaz) for jmeno, prikaz, nastroj in vse
            if nastroj is None or shutil.which(nastroj)]


def instrukce(prikaz, vstup):
    """Instructions that callgrind counts: the same on every run, however
    busy the machine."""
    with open(vstup) as i:
        r = subprocess.run(["valgrind", "--tool=callgrind",
                            "--callgrind-out-file=/dev/null"] + prikaz.split(),
                           stdin=i, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
    return int(re.search(r"refs:\s+([\d,]+)", r.stderr)[1].replace(",", ""))


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--rows", type=int, default=2000)
    a.add_argument("--cols", type=int, default=2000)
    a.add_argument("--rounds", type=int, default=9)
    a.add_argument("--build", default="build-bench")
    a.add_argument("--instructions", action="store_true",
                   help="also count instructions of matice and the floor "
                        "under valgrind (slow)")
    v = a.parse_args()
    if not os.access(f"{v.build}/matice", os.X_OK):
        sys.exit(f"porovnej: no {v.build}/matice; build the bench preset")

    if not os.access(CAS, os.X_OK):
        sys.exit(f"porovnej: no {CAS} (Debian's package time)")

    seznam = prikazy(v.build, v.rows, v.cols)
    with tempfile.TemporaryDirectory() as adresar:
        vstup, rss = f"{adresar}/vstup", f"{adresar}/rss"
        with open(vstup, "w") as f:
            f.write(f"{v.rows} {v.cols}\n")
        mereni = {jmeno: [] for jmeno, _ in seznam}
        for _ in range(v.rounds):
            for jmeno, prikaz in seznam:
                mereni[jmeno].append(spust(prikaz, vstup, rss))
        pocty = {jmeno: instrukce(prikaz, vstup) for jmeno, prikaz in
                 seznam[:3]} if v.instructions else {}

    def median(jmeno, k):
        return statistics.median(r[k] for r in mereni[jmeno])

    nase_zed, nase_cpu = median("matice", 0), median("matice", 1)
    matice_mib = (4 * v.rows * v.cols + 8 * v.rows) / 2**20
    print(f"{v.rows} x {v.cols}, {v.rounds} rounds, medians; "
          f"the matrix itself is {matice_mib:.1f} MiB")
    print(f"| {'command':<24} | wall s | CPU s | wall / matice | "
          f"CPU / matice | peak RSS MiB |")
    print(f"|{'-' * 26}|--------|-------|---------------|"
          f"--------------|--------------|")
    for jmeno, _ in seznam:
        zed, cpu = median(jmeno, 0), median(jmeno, 1)
        rss = max(r[2] for r in mereni[jmeno]) / 1024
        print(f"| {jmeno:<24} | {zed:6.3f} | {cpu:5.3f} | "
              f"{zed / nase_zed:13.2f} | {cpu / nase_cpu:12.2f} | "
              f"{rss:12.1f} |")
    for jmeno, pocet in pocty.items():
        print(f"{jmeno}: {pocet / (v.rows * v.cols):.1f} instructions "
              f"per element, {pocet / pocty['matice']:.3f} of matice's")


if __name__ == "__main__":
    main()
