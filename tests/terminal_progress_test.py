#!/usr/bin/python3
"""The progress line as a user sees it: the built program runs on a
pseudo-terminal whose screen is read through a terminal emulator (pyte), over
a tree of many small files in many directories, with one reader thread.

  - The line is on screen in most samples taken while the tree is scanned,
    with standard output sent to a file and with it on the terminal.
  - After the terminal is made 50 columns narrow, no line is wider than 50 and
    no fragment of a line stays behind.
  - Once the run is over, the screen and its scrollback hold exactly the
    report of a run without the line.
  - With standard error not a terminal, standard error holds nothing.
  - A check of the tree against its catalogue shows the share done of the
    bytes the catalogue holds and the time left, and leaves only its report.
  - Ctrl-C typed while the line is as wide as it gets leaves nothing of it
    on screen, the terminal's echo of ^C included.
  - Bytes of names that would act on the terminal (an escape sequence, a
    bell) show as '?' on it, and stay as they are in a file.
  - While one large file is read, the byte figure moves: it counts the bytes
    as they are read, not once the file is done.

Usage: terminal_progress_test.py PROGRAM
"""

import ctypes
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pyte

ROWS = 30
WIDE = 120
# Every row of the report fits in NARROW columns, the banner's 47 included:
# the emulator, like a terminal that does not reflow, cuts the rows on
# screen to the new width, and a report row cut short would be taken for a
# fragment of a line left behind.
NARROW = 50
SAMPLE_EVERY = 0.02  # seconds
# A run still going after this long is ended, with everything it started,
# and the test fails; so is every run when this script ends.
RUN_TIMEOUT = 100  # seconds


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def make_tree(root):
    # Short names, so that every line of the report fits in NARROW columns, and
    # content of their own, so that there are no duplicates to report.
    for d in range(400):
        directory = os.path.join(root, "t", "d%03d" % d)
        os.makedirs(directory)
        for f in range(250):
            fd = os.open(os.path.join(directory, "f%03d.dat" % f), os.O_WRONLY | os.O_CREAT, 0o644)
            os.write(fd, b"%d-%d" % (d, f))
            os.close(fd)


def set_size(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, columns, 0, 0))


def screen_text(screen):
    """The scrollback and the screen, one string a row, trailing blanks dropped."""
    rows = []
    for line in list(screen.history.top) + [screen.buffer[y] for y in range(screen.lines)]:
        width = max(line.keys(), default=-1) + 1
        rows.append("".join(line[x].data for x in range(width)).rstrip())
    while rows and rows[-1] == "":
        rows.pop()
    return rows


PROGRESS = re.compile(r"  [0-9]+ files?(, |  |$)")


# The share done and the time left, as a check's line shows them.
SHARE = re.compile(r", [0-9]+% of [0-9.]+ (Ki|Mi|Gi)?B, .*, [0-9]+:[0-9]{2} left(  |$)")


def is_progress(row):
    return PROGRESS.match(row) is not None


def run(program, cwd, stdout_file=None, stderr_file=None, resize_after=None, interrupt_when=None,
        args=("t",), environment=None, interrupt_key_when=None):
    """Runs the program with standard error (and standard output, unless it
    goes to `stdout_file`) on a pseudo-terminal WIDE columns wide; returns the
    emulator's screen, the samples taken during the scan (each the screen's
    rows) and the exit status. With `resize_after`, the terminal is made
    NARROW columns wide after that many samples of the scan; with
    `interrupt_when`, it is sent SIGINT once a sample's rows satisfy it; with
    `interrupt_key_when`, the interrupt character is typed (written to the
    master, so that the terminal echoes it as ^C and sends SIGINT) once a
    sample's rows satisfy it."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            # Ended when this script ends, however it ends (the test
            # runner's timeout among the ways): PR_SET_PDEATHSIG, SIGKILL.
            ctypes.CDLL(None).prctl(1, signal.SIGKILL)
            if stdout_file is not None:
                fd = os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(fd, 1)
            if stderr_file is not None:
                fd = os.open(stderr_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(fd, 2)
            os.chdir(cwd)
            # As a shell starts a program, whatever this script was started
            # by: a background job of a script has SIGINT ignored, and the
            # program keeps a signal ignored at its start ignored.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            # As a terminal is by default: the interrupt character is echoed
            # as ^C and sends SIGINT.
            attributes = termios.tcgetattr(0)
            attributes[3] |= termios.ECHO | termios.ECHOCTL | termios.ISIG
            attributes[6][termios.VINTR] = b"\x03"
            termios.tcsetattr(0, termios.TCSANOW, attributes)
            env = dict(os.environ, DIRTALLY_THREADS="1", TERM="xterm")
            env.pop("DIRTALLY_PROGRESS", None)
            env.update(environment or {})
            os.execve(program, [program] + list(args), env)
        finally:
            os._exit(127)
    set_size(master, WIDE)
    screen = pyte.HistoryScreen(WIDE, ROWS, history=100000)
    stream = pyte.ByteStream(screen)
    samples = []
    resized = False
    next_sample = time.monotonic() + SAMPLE_EVERY
    # The bytes are read as fast as the program writes them and given to the
    # emulator only when a sample is taken, everything there is up to that
    # moment: a terminal shows what was written by then, and the emulator is
    # far slower than a terminal.
    pending = bytearray()
    finished = False

    def read_within(timeout):
        """Appends what the program wrote within `timeout` seconds; False at the end."""
        if not select.select([master], [], [], timeout)[0]:
            return None
        try:
            data = os.read(master, 1 << 20)
        except OSError:  # EIO once the program has closed its side
            data = b""
        pending.extend(data)
        return bool(data)

    deadline = time.monotonic() + RUN_TIMEOUT
    while not finished:
        if time.monotonic() > deadline:
            os.killpg(pid, signal.SIGKILL)  # the child leads a session of its own
            os.waitpid(pid, 0)
            os.close(master)
            fail("%r did not end within %d s" % (args, RUN_TIMEOUT))
        finished = read_within(0.002) is False
        if time.monotonic() < next_sample and not finished:
            continue
        next_sample = time.monotonic() + SAMPLE_EVERY
        while not finished:
            got = read_within(0)
            if got is None:
                break
            finished = not got
        stream.feed(bytes(pending))
        pending.clear()
        # On the terminal the scan runs from the Handling line to "Scanning
        # for dupes". A file gets standard output only as its buffer fills,
        # so there the scan is told by the line itself: every sample is kept,
        # and those before the line was first drawn and after it was last
        # seen are dropped at the end.
        if stdout_file is None:
            said = "\n".join(screen_text(screen))
            scanning = "Handling: t" in said and "Scanning for dupes" not in said
        else:
            scanning = True
        if scanning and not finished:
            samples.append((resized, ["".join(screen.buffer[y][x].data
                                              for x in range(screen.columns)).rstrip()
                                      for y in range(ROWS)]))
            if resize_after is not None and not resized and len(samples) >= resize_after:
                # The program is stopped while the terminal changes, so that
                # all it wrote for the old width is shown at the old width,
                # as a terminal that keeps up would have.
                os.kill(pid, signal.SIGSTOP)
                os.waitpid(pid, os.WUNTRACED)
                while read_within(0):
                    pass
                stream.feed(bytes(pending))
                pending.clear()
                set_size(master, NARROW)
                screen.resize(ROWS, NARROW)
                os.kill(pid, signal.SIGCONT)
                resized = True
            if interrupt_when is not None and interrupt_when(samples[-1][1]):
                os.kill(pid, signal.SIGINT)
                interrupt_when = None
            if interrupt_key_when is not None and interrupt_key_when(samples[-1][1]):
                os.write(master, b"\x03")
                interrupt_key_when = None
    _, status = os.waitpid(pid, 0)
    os.close(master)
    if stdout_file is not None:
        shown = [i for i, (_, rows) in enumerate(samples) if any(is_progress(row) for row in rows)]
        samples = samples[shown[0]:shown[-1] + 1] if shown else []
    return screen, samples, status


def check_samples(name, samples, report):
    if len(samples) < 10:
        fail("%s: only %d samples during the scan; the tree is scanned too fast to tell"
             % (name, len(samples)))
    shown = sum(1 for _, rows in samples if any(is_progress(row) for row in rows))
    print("%s: progress line on screen in %d of %d samples" % (name, shown, len(samples)))
    if shown * 2 <= len(samples):
        fail("%s: the progress line was on screen in only %d of %d samples"
             % (name, shown, len(samples)))
    for resized, rows in samples:
        for row in rows:
            if resized and len(row) > NARROW:
                fail("%s: a row wider than %d columns: %r" % (name, NARROW, row))
            # Every row is the report's or the progress line: anything else
            # is a fragment of a line left behind.
            if row and row not in report and not is_progress(row):
                fail("%s: a fragment on screen: %r" % (name, row))


# The figures of a progress line before its first file is done: the bytes
# read so far.
NO_FILE_YET = re.compile(r"  0 files, [0-9]+ files/s, ([0-9.]+ (Ki|Mi|Gi)?B),")


def check_large_file(program, root):
    """One sparse file of 4 GiB, read by one reader: the bytes read show in
    the line at every redraw while it is read."""
    os.makedirs(os.path.join(root, "big"))
    path = os.path.join(root, "big", "disk.img")
    with open(path, "wb") as f:
        f.truncate(4 << 30)
    try:
        out = os.path.join(root, "big.txt")
        _, samples, status = run(program, root, stdout_file=out, args=("big",))
        if status != 0:
            fail("large file: exit status %d" % status)
        figures = []
        for _, rows in samples:
            for row in rows:
                match = NO_FILE_YET.match(row)
                if match and (not figures or figures[-1] != match.group(1)):
                    figures.append(match.group(1))
        print("large file: byte figures while it was read: %r" % figures[:8])
        if len(figures) < 3:
            fail("large file: the byte figure changed %d times while one file was read: %r"
                 % (max(len(figures) - 1, 0), figures))
    finally:
        os.remove(path)


def check_names(program, root):
    """Names holding bytes that would act on a terminal: on the terminal they
    show as '?', in standard output sent to a file they stay as they are. A C1
    control counts as one, written in UTF-8 (U+009B, the one-character form
    of ESC [, and U+009D, of ESC ]), as the emulator reads it."""
    tree = os.path.join(root, "names")
    evil = "evil\x1b[2J\x1b[H"  # would clear the screen and move the cursor home
    csi = "csi\u009b2J\u009bHx"  # the same in C1 controls
    os.makedirs(os.path.join(tree, "t", evil))
    open(os.path.join(tree, "t", evil, "bell\x07.txt"), "w").close()
    os.makedirs(os.path.join(tree, "t", csi))
    with open(os.path.join(tree, "t", csi, "f.dat"), "w") as f:
        f.write("c1")
    quiet = {"DIRTALLY_PROGRESS": "0"}
    screen, _, status = run(program, tree, environment=quiet)
    if status != 0:
        fail("names: exit status %d" % status)
    shown = ["dirTally 0.09b", "Commandline tools for everybody for every need.", "",
             "  Handling: t",
             "  Processing: \\csi?2J?Hx\\",
             "  Processing: \\evil?[2J?[H\\",
             "",
             "  EMPTY-ALERT:",
             "    2: bell?.txt,0,00000000,\\evil?[2J?[H\\,",
             "",
             "Scanning for dupes and errors....",
             "  File count:",
             "    .dat: 1",
             "    .txt: 1",
             "",
             "  70 bytes used",
             "  Written: t_2.csv"]
    if screen_text(screen) != shown:
        fail("names: the screen shows %r" % screen_text(screen))
    with open(os.path.join(tree, "t_2.csv"), "rb") as f:
        if f.read() != (b"f.dat,2,5ED72AA1,\\csi\xc2\x9b2J\xc2\x9bHx\\,\r\n"
                        b"bell\x07.txt,0,00000000,\\evil\x1b[2J\x1b[H\\bad\\,\r\n"):
            fail("names: the catalogue does not keep the names' bytes")
    # The check's lines on the terminal follow the same rule.
    open(os.path.join(tree, "t", "new\x1b]0;title\x07.txt"), "w").close()
    open(os.path.join(tree, "t", "new\u009d0;title\u009c.txt"), "w").close()
    screen, _, status = run(program, tree, args=("--check", "t_2.csv", "t"), environment=quiet)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 1:
        fail("names, checked: wait status %d, not exit status 1" % status)
    if sorted(screen_text(screen)[:2]) != ["NEW \\new?0;title?.txt", "NEW \\new?]0;title?.txt"] \
            or screen_text(screen)[2:] != ["checked 2 files: 2 unchanged, 0 changed, 0 moved, "
                                           "0 missing, 0 unreadable, 2 new"]:
        fail("names, checked: the screen shows %r" % screen_text(screen))
    # And standard error's: a path quoted in a message.
    screen, _, status = run(program, tree, args=("--check", "none\u009b2J.csv", "t"),
                            environment=quiet)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 2:
        fail("names, no catalogue: wait status %d, not exit status 2" % status)
    if screen_text(screen) != ["dirtally: cannot read catalogue 'none?2J.csv': "
                               "No such file or directory"]:
        fail("names, no catalogue: the screen shows %r" % screen_text(screen))
    # Standard output sent to a file keeps every byte.
    os.unlink(os.path.join(tree, "t", "new\x1b]0;title\x07.txt"))
    os.unlink(os.path.join(tree, "t", "new\u009d0;title\u009c.txt"))
    out = os.path.join(tree, "stdout.txt")
    _, _, status = run(program, tree, stdout_file=out, environment=quiet)
    with open(out, "rb") as f:
        said = f.read()
    if status != 0 or (b"  Processing: \\evil\x1b[2J\x1b[H\\\n" not in said
                       or b"  Processing: \\csi\xc2\x9b2J\xc2\x9bHx\\\n" not in said
                       or b"    2: bell\x07.txt,0,00000000,\\evil\x1b[2J\x1b[H\\,\n" not in said):
        fail("names, stdout to a file: status %d, %r" % (status, said))


def check_interrupt_at_full_width(program, root):
    """Ctrl-C typed while the line is as wide as it gets, the directory cut
    short to fit: the terminal's ^C echo follows the line on its row, and
    once the program has ended nothing of the line is left on screen."""
    # The tree of the other runs, below a name far longer than any row: every
    # directory's path is cut to fit.
    tree = os.path.join(root, "wide")
    os.makedirs(os.path.join(tree, "t"))
    os.symlink(os.path.join(root, "t"), os.path.join(tree, "t", "x" * 150))

    def full(rows):
        return any(is_progress(row) and "\u2026" in row for row in rows)

    out = os.path.join(tree, "stdout.txt")
    screen, samples, status = run(program, tree, stdout_file=out, interrupt_key_when=full)
    if not any(full(rows) for _, rows in samples):
        fail("interrupted at full width: the line was never as wide as it gets")
    if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGINT:
        fail("interrupted at full width: wait status %d, not ended by SIGINT" % status)
    if screen_text(screen) != []:
        fail("interrupted at full width: the screen holds %r" % screen_text(screen))


def main():
    program = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="dirtally-terminal-")
    try:
        make_tree(root)
        # The report of a run without the line, to compare with.
        plain = subprocess.run([program, "t"], cwd=root, capture_output=True, timeout=RUN_TIMEOUT,
                               env=dict(os.environ, DIRTALLY_THREADS="1", DIRTALLY_PROGRESS="0"))
        if plain.returncode != 0 or plain.stderr:
            fail("the plain run: status %d, %r" % (plain.returncode, plain.stderr))
        report = plain.stdout.decode().split("\n")
        while report and report[-1] == "":
            report.pop()

        # Standard output to a file: the screen keeps nothing in the end.
        out = os.path.join(root, "stdout.txt")
        screen, samples, status = run(program, root, stdout_file=out)
        if status != 0:
            fail("stdout to a file: exit status %d" % status)
        check_samples("stdout to a file", samples, set(report))
        if screen_text(screen) != []:
            fail("stdout to a file: the screen holds %r" % screen_text(screen)[-5:])
        with open(out) as f:
            said = f.read().split("\n")[:-1]
        if said != report:
            import difflib
            fail("stdout to a file: standard output differs from the plain run's:\n"
                 + "\n".join(difflib.unified_diff(report, said, "plain", "stdout", lineterm="", n=1)))

        # Both on the terminal, and made narrow half-way.
        screen, samples, status = run(program, root, resize_after=10)
        if status != 0:
            fail("stdout on the terminal: exit status %d" % status)
        check_samples("stdout on the terminal", samples, set(report))
        if not any(resized for resized, _ in samples):
            fail("stdout on the terminal: the scan ended before the resize")
        got = screen_text(screen)
        # The one drawing that was composed for the wide terminal but written
        # after the program was stopped and the terminal made narrow wraps,
        # and its first row stays: no program can close that window between
        # reading the width and writing. One such row is let pass; a line
        # that leaves a fragment at every redraw leaves dozens.
        wrapped = [i for i, row in enumerate(got) if row not in set(report) and is_progress(row)
                   and len(row) >= NARROW - 1]
        if len(wrapped) == 1:
            del got[wrapped[0]]
        if got != report:
            extra = [row for row in got if row not in set(report)]
            fail("stdout on the terminal: the screen and its scrollback are not the report "
                 "(%d rows against %d; not the report's: %r)" % (len(got), len(report), extra[:5]))

        # Interrupted: the line leaves the screen, and the process ends by
        # the signal.
        # Sent as soon as the line is seen: on a loaded machine this process
        # may take few samples before the scan is over.
        screen, samples, status = run(
            program, root, interrupt_when=lambda rows: any(is_progress(row) for row in rows))
        if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGINT:
            fail("interrupted: exit status %d, not by SIGINT" % status)
        rows = screen_text(screen)
        if any(is_progress(row) for row in rows):
            fail("interrupted: the progress line stayed on screen: %r" % rows[-3:])
        # The report up to where the signal came, which may be in the middle
        # of a line: a write to a terminal that a signal interrupts has
        # written part of its text.
        if not rows or not "\n".join(report).startswith("\n".join(rows)):
            fail("interrupted: the screen is not the beginning of the report: %r" % rows[-3:])

        # A check: the catalogue gives the total, so the line tells the share
        # done and the time left.
        catalogue = [name for name in os.listdir(root) if name.endswith(".csv")]
        if len(catalogue) != 1:
            fail("check: no single catalogue to check against: %r" % catalogue)
        screen, samples, status = run(program, root, stdout_file=out,
                                      args=("--check", catalogue[0], "t"))
        if status != 0:
            fail("check: exit status %d" % status)
        lines = [row for _, rows in samples for row in rows if is_progress(row)]
        shares = [row for row in lines if SHARE.search(row)]
        print("check: share and time left in %d of %d progress lines; %r"
              % (len(shares), len(lines), shares[len(shares) // 2] if shares else None))
        if len(lines) < 10 or len(shares) * 2 <= len(lines):
            fail("check: the share and the time left were in only %d of %d progress lines"
                 % (len(shares), len(lines)))
        if screen_text(screen) != []:
            fail("check: the screen holds %r" % screen_text(screen)[-5:])
        with open(out) as f:
            said = f.read()
        files = len([row for row in report if row.startswith("  Written: ")]) and \
            int(catalogue[0][len("t_"):-len(".csv")])
        expected = ("checked %d files: %d unchanged, 0 changed, 0 moved, 0 missing, "
                    "0 unreadable, 0 new\n" % (files, files))
        if said != expected:
            fail("check: standard output is %r, not %r" % (said[:200], expected))

        check_names(program, root)
        check_interrupt_at_full_width(program, root)
        check_large_file(program, root)

        # Standard error not a terminal: nothing there.
        err = os.path.join(root, "stderr.txt")
        _, _, status = run(program, root, stderr_file=err)
        if status != 0:
            fail("stderr to a file: exit status %d" % status)
        if os.path.getsize(err) != 0:
            with open(err, "rb") as f:
                fail("stderr to a file holds %r" % f.read(200))
        print("PASS")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
