#!/usr/bin/env python3
# The status line's time left against the time really left: runs knight7 on
# a pseudo-terminal, takes every drawing of the line with the moment it came,
# and compares the "ещё N с" shown with the time until the count ended.
#   bench/status_figures.py build/knight7 a2 [--cpus 0-3] [--stop-at 5 --stop-for 4]
import argparse, fcntl, os, pty, re, select, signal, struct, sys, termios, time

parser = argparse.ArgumentParser()
parser.add_argument("program")
parser.add_argument("field")
parser.add_argument("--cpus", help="run under taskset -c CPUS")
parser.add_argument("--columns", type=int, default=200)
parser.add_argument("--stop-at", type=float, help="Ctrl+Z after this many seconds")
parser.add_argument("--stop-for", type=float, default=3.0, help="and continue after this many")
parser.add_argument("--log", help="write every sample here")
args = parser.parse_args()

command = [args.program, args.field, "1", "--no-wait"]
if args.cpus:
    command = ["taskset", "-c", args.cpus] + command
pid, master = pty.fork()
if pid == 0:
    os.environ["LANG"] = "C.UTF-8"
    os.environ["TERM"] = "xterm"
    # The program in a foreground process group of its own below the
    # session's leader, as a shell starts it: so Ctrl+Z (SIGTSTP) stops it.
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execvp(command[0], command)
    while True:
        _, status = os.waitpid(child, os.WUNTRACED | os.WCONTINUED)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            os._exit(0)
fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 50, args.columns, 0, 0))
os.kill(pid, signal.SIGWINCH)

# User and system time of a process so far, from /proc.
def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return float("nan")

start = time.monotonic()
samples = []  # (seconds, share, left or None, CPU seconds of the program)
stopped = 0.0  # seconds the program stood stopped
stop_begin = None
text = b""
line = re.compile(r"Подсчёт путей[^:]*: ([0-9.]+) %(?:, ещё ([0-9]+) с)?")
while True:
    now = time.monotonic() - start
    if args.stop_at is not None and stop_begin is None and now >= args.stop_at:
        os.killpg(os.tcgetpgrp(master), signal.SIGTSTP)
        stop_begin = now
        program_group = os.tcgetpgrp(master)
    if stop_begin is not None and stopped == 0.0 and now >= stop_begin + args.stop_for:
        os.killpg(program_group, signal.SIGCONT)
        stopped = now - stop_begin
    ready, _, _ = select.select([master], [], [], 0.02)
    if not ready:
        continue
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    now = time.monotonic() - start
    text += chunk
    # Each drawing begins with ESC 7 and ends with ESC 8.
    while b"\x1b7" in text and b"\x1b8" in text[text.index(b"\x1b7"):]:
        begin = text.index(b"\x1b7")
        end = text.index(b"\x1b8", begin)
        drawn = text[begin:end].decode("utf-8", "replace")
        text = text[end + 2:]
        found = line.search(drawn)
        if found:
            samples.append((now, float(found.group(1)), int(found.group(2)) if found.group(2) else None,
                            cpu_seconds(os.tcgetpgrp(master))))
    text = text[-4096:]
os.waitpid(pid, 0)
finish = time.monotonic() - start
if not samples:
    sys.exit("no count shown")
count_end = finish  # a field without a tour: the count is the whole search
# Moments after the continue count the stop as not spent.
def running(t):
    if stop_begin is None or t <= stop_begin:
        return t
    return t - min(t - stop_begin, stopped if stopped else t - stop_begin)
total = running(count_end)
if args.log:
    with open(args.log, "w") as log:
        for t, share, left, cpu in samples:
            log.write(f"{t:.2f} {share:.1f} {left if left is not None else '-'} {total - running(t):.2f} {cpu:.2f}\n")
within = outside = unshown = 0
worst = 0.0
for t, share, left, _ in samples:
    real = total - running(t)
    if running(t) < 0.2 * total:
        continue
    if left is None:
        unshown += 1
        continue
    error = (left - real) / real if real > 0 else 0
    worst = max(worst, abs(error))
    if abs(error) <= 0.3:
        within += 1
    else:
        outside += 1
# Why a time left can miss: per tenth of the running time, the share shown at
# its end and the cores the program kept busy meanwhile (its CPU seconds per
# second); a pace that falls later (fewer cores, or other work on them)
# makes any time left from the pace so far too short.
profile = []
for tenth in range(1, 11):
    start_of_run = [(0.0, 0.0, None, 0.0)]
    begin = start_of_run + [x for x in samples if running(x[0]) <= (tenth - 1) * total / 10]
    end = start_of_run + [x for x in samples if running(x[0]) <= tenth * total / 10]
    spent = running(end[-1][0]) - running(begin[-1][0])
    if spent <= 0:
        profile.append("-")
        continue
    cores = (end[-1][3] - begin[-1][3]) / spent
    profile.append(f"{end[-1][1]:.0f}%/{cores:.1f}c")
first_left = next((t for t, s, l, _ in samples if l is not None), None)
drawings = within + outside + unshown
print(f"{args.field} cpus={args.cpus or 'all'} took {finish:.1f} s (running {total:.1f} s), "
      f"from 20 %: {within} within 30 %, {outside} outside, {unshown} unshown "
      f"({100 * within / drawings if drawings else 0:.0f} % of the drawings within); worst {100 * worst:.0f} %; "
      f"first shown at {first_left if first_left is None else round(first_left, 1)} s")
print("  share and cores in use per tenth of the time:", " ".join(profile))
