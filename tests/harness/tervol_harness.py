"""End-to-end test harness for tervol-link (Debian python3, standard library only).

Everything here talks to 127.0.0.1 only, every wait is bounded in time and every
loop in count, and every process is ended by its own PID.

Quick tour::

    import tervol_harness as th

    class MyTest(th.TestCase):             # ends every process a test started
        def test_host(self):
            ns = self.netns()                # fresh `unshare -n` namespace, lo up
            x = self.xvfb(ns=ns, monitors=th.two_monitors())
            turn = self.coturn(ns=ns)                 # turn.url(), turn.port
            user, password = turn.rest_credentials(ttl=600)
            p = ns.start([th.exe(), '--version'], env=th.clean_env(**x.env()))
            line = p.expect_line(re.compile(r'\d+\.\d+'), timeout=20)
            self.assertEqual(p.wait(timeout=10), 0)
            raw = p.raw('stdout')                     # bytes, exactly as written

Processes are started through `setpriv --pdeathsig KILL` (the PID stays the
program's own), so they die with the test process even when it is killed from
outside. Start them from the main thread (or a thread that outlives them):
the kernel sends that signal when the *thread* that forked them ends.
"""

from __future__ import annotations

import atexit
import base64
import ctypes
import errno
import hashlib
import hmac
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path
from typing import Callable, Iterable, Mapping, Optional, Sequence, Union

__all__ = [
    'exe', 'build_dir', 'repo_dir', 'clean_env', 'start', 'run', 'Proc', 'NetNs',
    'Xvfb', 'two_monitors', 'Coturn', 'free_port', 'wait_until', 'stun_probe',
    'udp_listening', 'absence_window', 'TestCase', 'temp_dir',
]

_REPO = Path(__file__).resolve().parents[2]
_SETPRIV = shutil.which('setpriv') or '/usr/bin/setpriv'
_NSENTER = shutil.which('nsenter') or '/usr/bin/nsenter'
_UNSHARE = shutil.which('unshare') or '/usr/bin/unshare'
_SYSTEM_PATH = '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin'
_TAIL_LINES = 40

# --------------------------------------------------------------------------------------------
# Paths, temporary folders, environments
# --------------------------------------------------------------------------------------------


def repo_dir() -> Path:
    """The repository root (two levels above this file)."""
    return _REPO


def build_dir() -> Path:
    """The CMake build folder: env TERVOL_BUILD_DIR, else <repo>/build."""
    return Path(os.environ.get('TERVOL_BUILD_DIR') or _REPO / 'build')


def exe() -> str:
    """Path of the built tervol-link: env TERVOL_EXE, else <build>/tervol-link."""
    return os.environ.get('TERVOL_EXE') or str(build_dir() / 'tervol-link')


_TEMP_ROOT: Optional[str] = None


def temp_dir(prefix: str = 'tmp') -> Path:
    """A new private folder under the harness' temporary root (removed at exit)."""
    global _TEMP_ROOT
    if _TEMP_ROOT is None:
        _TEMP_ROOT = tempfile.mkdtemp(prefix='tervol-e2e-')
        atexit.register(shutil.rmtree, _TEMP_ROOT, True)
    return Path(tempfile.mkdtemp(prefix=prefix + '-', dir=_TEMP_ROOT))


def clean_env(**overrides: Optional[str]) -> dict:
    """A minimal environment: PATH, HOME (a fresh empty folder), LANG=C.UTF-8.

    Nothing is taken from the caller's environment (so no RD_*/TERVOL_*/DISPLAY/XDG_*).
    Keyword overrides are added; a value of None removes the key (e.g. HOME=None).
    Values are converted with str().
    """
    env = {
        'PATH': _SYSTEM_PATH,
        'HOME': str(temp_dir('home')),
        'LANG': 'C.UTF-8',
    }
    for key, value in overrides.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = str(value)
    return env


def _merge_env(env: Optional[Mapping[str, str]], extra_env: Optional[Mapping[str, Optional[str]]]) -> dict:
    merged = dict(os.environ if env is None else env)
    for key, value in (extra_env or {}).items():
        if value is None:
            merged.pop(key, None)
        else:
            merged[key] = str(value)
    return merged


# --------------------------------------------------------------------------------------------
# Bounded waiting, ports
# --------------------------------------------------------------------------------------------


def wait_until(predicate: Callable[[], object], timeout: float = 10.0, interval: float = 0.05,
               message: Union[str, Callable[[], str]] = 'condition') -> object:
    """Poll predicate() until it returns a true value (returned) or timeout seconds pass.

    The number of polls is bounded by timeout/interval + 1. On time-out raises
    AssertionError with `message` (a string or a function giving one).
    """
    interval = max(interval, 0.001)
    deadline = time.monotonic() + timeout
    for _ in range(int(timeout / interval) + 2):
        value = predicate()
        if value:
            return value
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        time.sleep(min(interval, remaining))
    value = predicate()
    if value:
        return value
    text = message() if callable(message) else message
    raise AssertionError(f'timed out after {timeout:g}s waiting for {text}')


def absence_window(seconds: float) -> None:
    """Lets `seconds` pass before a check that something did NOT happen, where nothing marks
    that it never will (an input the host ignores leaves no trace). Only for that: whatever can
    be waited on is waited on, with wait_until, a Proc's expect_line or a marker sent after."""
    time.sleep(seconds)


def udp_listening(port: int, ns: Optional['NetNs'] = None) -> bool:
    """True when something listens on UDP `port` (in `ns`, or outside any namespace)."""
    return bool(_runner(ns)(['ss', '-Hunl', f'sport = :{port}']).stdout.strip())


def free_port(kind: str = 'tcp') -> int:
    """A port on 127.0.0.1 that is free right now: kind 'tcp', 'udp' or 'both'. Only for a
    program that must be given a port number and cannot report the one it got from port 0,
    outside a namespace of the test's own (inside one, any fixed port is free)."""
    kinds = {'tcp': [socket.SOCK_STREAM], 'udp': [socket.SOCK_DGRAM],
             'both': [socket.SOCK_STREAM, socket.SOCK_DGRAM]}[kind]
    for _ in range(200):
        with socket.socket(socket.AF_INET, kinds[0]) as first:
            first.bind(('127.0.0.1', 0))
            port = first.getsockname()[1]
            ok = True
            for other in kinds[1:]:
                with socket.socket(socket.AF_INET, other) as s:
                    try:
                        s.bind(('127.0.0.1', port))
                    except OSError:
                        ok = False
            if ok:
                return port
    raise AssertionError(f'no free {kind} port found on 127.0.0.1')


def _free_range(size: int) -> tuple:
    """A run of `size` UDP ports on 127.0.0.1 that are free right now (for TURN relays)."""
    rng = random.Random()
    for _ in range(50):
        base = rng.randrange(30000, 60000 - size)
        socks = []
        try:
            for p in range(base, base + size, max(1, size // 8)):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind(('127.0.0.1', p))
            return base, base + size - 1
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise AssertionError('no free UDP port range found')


def stun_probe(port: int, host: str = '127.0.0.1', timeout: float = 0.5,
               ns: Optional['NetNs'] = None) -> bool:
    """True when a STUN Binding request to host:port (UDP) gets a success response.

    With ns, the probe socket is made inside that network namespace.
    """
    txn = os.urandom(12)
    request = struct.pack('!HHI', 0x0001, 0, 0x2112A442) + txn
    sock = ns.socket(socket.AF_INET, socket.SOCK_DGRAM) if ns else socket.socket(
        socket.AF_INET, socket.SOCK_DGRAM)
    with sock:
        sock.settimeout(timeout)
        try:
            sock.sendto(request, (host, port))
            data, _ = sock.recvfrom(2048)
        except OSError:
            return False
    return len(data) >= 20 and data[:2] == b'\x01\x01' and data[8:20] == txn


# --------------------------------------------------------------------------------------------
# Processes
# --------------------------------------------------------------------------------------------

_ALL_PROCS: list = []
_ALL_LOCK = threading.Lock()
_SEQ = [0]


def _register(proc: 'Proc') -> int:
    with _ALL_LOCK:
        _SEQ[0] += 1
        _ALL_PROCS.append(proc)
        return _SEQ[0]


def _proc_mark() -> int:
    with _ALL_LOCK:
        return _SEQ[0]


def _end_procs_after(mark: int) -> list:
    """End (by PID) every process registered after `mark` that still runs; return them."""
    with _ALL_LOCK:
        procs = [p for p in _ALL_PROCS if p.seq > mark]
    ended = []
    for p in reversed(procs):
        if p.running():
            ended.append(p)
            p.terminate(timeout=3)
    with _ALL_LOCK:
        _ALL_PROCS[:] = [p for p in _ALL_PROCS if p.running()]
    return ended


atexit.register(_end_procs_after, 0)


class _Stream:
    def __init__(self, name: str):
        self.name = name
        self.raw = bytearray()
        self.lines: list = []        # (seq, text)
        self.partial = bytearray()
        self.cursor = 0              # index of the first line not consumed by expect_line
        self.eof = False


class Proc:
    """A started process: PID, output read by background threads.

    Attributes: pid, argv (as given, without launcher prefixes), name, popen.
    stdout/stderr are collected as raw bytes and as lines (UTF-8, errors='replace',
    without the trailing newline; a last line without newline is added at EOF).
    """

    def __init__(self, argv: Sequence[str], launch: Sequence[str], env: Optional[Mapping[str, str]],
                 cwd: Optional[Union[str, Path]], stdin: bool, pass_fds: Sequence[int] = (),
                 name: Optional[str] = None):
        self.argv = [str(a) for a in argv]
        self.name = name or os.path.basename(self.argv[0])
        self._cond = threading.Condition()
        self._line_seq = 0           # orders lines across both streams (for stream='any')
        self._streams = {'stdout': _Stream('stdout'), 'stderr': _Stream('stderr')}
        self.popen = subprocess.Popen(
            [str(a) for a in launch] + self.argv, env=None if env is None else dict(env),
            cwd=None if cwd is None else str(cwd),
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
            pass_fds=tuple(pass_fds))
        self.pid = self.popen.pid
        self.seq = _register(self)
        self._readers = []
        for key, pipe in (('stdout', self.popen.stdout), ('stderr', self.popen.stderr)):
            t = threading.Thread(target=self._read, args=(self._streams[key], pipe),
                                 name=f'{self.name}-{key}', daemon=True)
            t.start()
            self._readers.append(t)

    def __repr__(self) -> str:
        return f'<Proc {self.name} pid={self.pid} rc={self.popen.returncode}>'

    # ---- reading --------------------------------------------------------------------------

    def _read(self, st: _Stream, pipe) -> None:
        fd = pipe.fileno()
        for _ in range(1 << 40):      # ends at EOF; the bound only keeps the loop finite
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b''
            with self._cond:
                if not chunk:
                    if st.partial:
                        self._add_line(st, bytes(st.partial))
                        st.partial.clear()
                    st.eof = True
                    self._cond.notify_all()
                    break
                st.raw += chunk
                st.partial += chunk
                if b'\n' in chunk:
                    *complete, rest = bytes(st.partial).split(b'\n')
                    for line in complete:
                        self._add_line(st, line)
                    st.partial = bytearray(rest)
                self._cond.notify_all()
        try:
            pipe.close()
        except OSError:
            pass

    def _add_line(self, st: _Stream, line: bytes) -> None:
        self._line_seq += 1
        st.lines.append((self._line_seq, line.decode('utf-8', errors='replace')))

    def lines(self, stream: str = 'stdout') -> list:
        """Complete lines seen so far on 'stdout' or 'stderr' (a copy)."""
        with self._cond:
            return [text for _, text in self._streams[stream].lines]

    def text(self, stream: str = 'stdout') -> str:
        """Everything read so far from the stream, decoded (UTF-8, errors='replace')."""
        return self.raw(stream).decode('utf-8', errors='replace')

    def raw(self, stream: str = 'stdout') -> bytes:
        """Every byte read so far from 'stdout' or 'stderr', exactly as written."""
        with self._cond:
            return bytes(self._streams[stream].raw)

    def stdout_bytes(self) -> bytes:
        return self.raw('stdout')

    def stderr_bytes(self) -> bytes:
        return self.raw('stderr')

    def eof(self, stream: str = 'stdout') -> bool:
        """True when the stream has been read to its end."""
        with self._cond:
            return self._streams[stream].eof

    def describe(self, tail: int = _TAIL_LINES) -> str:
        """The process state and the last `tail` lines of both streams (for failure texts)."""
        rc = self.popen.poll()
        state = 'running' if rc is None else f'exited with {rc}'
        parts = [f'process {self.name} (pid {self.pid}, {state}): {" ".join(self.argv)}']
        with self._cond:
            for key in ('stdout', 'stderr'):
                st = self._streams[key]
                lines = [t for _, t in st.lines[-tail:]]
                if st.partial:
                    lines.append(st.partial.decode('utf-8', 'replace') + '  [no newline yet]')
                parts.append(f'--- {key} (last {len(lines)} of {len(st.lines)} lines) ---')
                parts.extend('  ' + line for line in lines)
        return '\n'.join(parts)

    @staticmethod
    def _matcher(pattern) -> Callable[[str], bool]:
        if isinstance(pattern, str):
            return lambda line: pattern in line
        if hasattr(pattern, 'search'):
            return lambda line: pattern.search(line) is not None
        raise TypeError('pattern must be a str or a compiled regular expression')

    def expect_line(self, pattern, timeout: float = 10.0, stream: str = 'stdout') -> str:
        """Return the first line not yet consumed on `stream` that matches `pattern`.

        pattern: a str (literal substring) or a compiled re (search()). stream: 'stdout',
        'stderr' or 'any' (the earliest matching line of either stream). Lines up to and
        including the match are consumed for later expect_line calls on that stream.
        Raises AssertionError after `timeout` seconds, or at once when the stream(s) reached
        EOF without a match, showing the recent output of both streams.
        """
        match = self._matcher(pattern)
        keys = ['stdout', 'stderr'] if stream == 'any' else [stream]
        if any(k not in self._streams for k in keys):
            raise ValueError(f'unknown stream {stream!r}')
        deadline = time.monotonic() + timeout
        with self._cond:
            for _ in range(1_000_000):
                best = None
                for k in keys:
                    st = self._streams[k]
                    for i in range(st.cursor, len(st.lines)):
                        seq, text = st.lines[i]
                        if match(text):
                            if best is None or seq < best[0]:
                                best = (seq, k, i, text)
                            break
                if best is not None:
                    _, k, i, text = best
                    self._streams[k].cursor = i + 1
                    return text
                if all(self._streams[k].eof for k in keys):
                    reason = 'the stream ended'
                    break
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    reason = f'timed out after {timeout:g}s'
                    break
                self._cond.wait(min(remaining, 0.5))
            else:
                reason = 'gave up'
        pat = pattern if isinstance(pattern, str) else getattr(pattern, 'pattern', pattern)
        raise AssertionError(f'expect_line({pat!r}, stream={stream!r}): {reason} without a match\n'
                             + self.describe())

    # ---- input ----------------------------------------------------------------------------

    def write(self, data: Union[bytes, str]) -> None:
        """Write to the process' stdin (start it with stdin=True); str is sent as UTF-8."""
        if self.popen.stdin is None:
            raise RuntimeError('process was started without stdin=True')
        if isinstance(data, str):
            data = data.encode('utf-8')
        self.popen.stdin.write(data)
        self.popen.stdin.flush()

    def close_stdin(self) -> None:
        if self.popen.stdin is not None and not self.popen.stdin.closed:
            try:
                self.popen.stdin.close()
            except OSError:
                pass

    # ---- life -----------------------------------------------------------------------------

    @property
    def returncode(self) -> Optional[int]:
        """The exit status (negative signal number when killed), None while running."""
        return self.popen.poll()

    def running(self) -> bool:
        return self.popen.poll() is None

    def _join_readers(self, timeout: float = 2.0) -> None:
        deadline = time.monotonic() + timeout
        for t in self._readers:
            t.join(max(0.0, deadline - time.monotonic()))

    def wait(self, timeout: float = 10.0) -> int:
        """Wait for the exit and return the return code; AssertionError on time-out.

        Also waits (briefly, bounded) until both streams are read to their end.
        """
        try:
            rc = self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f'process did not exit within {timeout:g}s\n'
                                 + self.describe()) from None
        self._join_readers()
        self.close_stdin()
        return rc

    def send_signal(self, sig: int) -> None:
        """Send a signal to this process' PID (nothing when it has already been reaped)."""
        self.popen.send_signal(sig)

    def terminate(self, timeout: float = 5.0) -> int:
        """SIGTERM, then SIGKILL if it has not exited after `timeout` seconds; returns rc."""
        if self.running():
            self.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
        return self.wait(timeout=10)

    def kill(self) -> int:
        """SIGKILL and reap; returns rc."""
        if self.running():
            self.popen.kill()
        return self.wait(timeout=10)

    def __enter__(self) -> 'Proc':
        return self

    def __exit__(self, *exc) -> None:
        self.terminate()


def _launcher(pdeathsig: bool) -> list:
    return [_SETPRIV, '--pdeathsig', 'KILL', '--'] if pdeathsig and os.path.exists(_SETPRIV) else []


def start(argv: Sequence[str], env: Optional[Mapping[str, str]] = None,
          cwd: Optional[Union[str, Path]] = None, stdin: bool = False,
          extra_env: Optional[Mapping[str, Optional[str]]] = None,
          pass_fds: Sequence[int] = (), pdeathsig: bool = True) -> Proc:
    """Start argv outside any namespace and return its Proc.

    env: the whole environment (None = inherit this process' environment); extra_env is
    merged on top (a value of None removes a key). stdin=True gives a pipe (Proc.write).
    """
    return Proc(argv, _launcher(pdeathsig), _merge_env(env, extra_env), cwd, stdin, pass_fds)


def run(argv: Sequence[str], timeout: float = 30.0, env: Optional[Mapping[str, str]] = None,
        check: bool = True, input: Optional[Union[bytes, str]] = None,
        cwd: Optional[Union[str, Path]] = None) -> subprocess.CompletedProcess:
    """Run a short command outside any namespace (text output, bounded by timeout)."""
    return _run([], argv, timeout, env, check, input, cwd)


def _run(prefix, argv, timeout, env, check, input, cwd) -> subprocess.CompletedProcess:
    full = [str(a) for a in prefix] + [str(a) for a in argv]
    try:
        res = subprocess.run(full, env=None if env is None else dict(env), cwd=cwd,
                             input=input.encode() if isinstance(input, str) else input,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                             stdin=None if input is not None else subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f'{" ".join(full)} did not finish within {timeout:g}s') from e
    res = subprocess.CompletedProcess(res.args, res.returncode,
                                      res.stdout.decode('utf-8', 'replace'),
                                      res.stderr.decode('utf-8', 'replace'))
    if check and res.returncode != 0:
        raise AssertionError(f'{" ".join(full)} failed with {res.returncode}\n'
                             f'stdout: {res.stdout}\nstderr: {res.stderr}')
    return res


# --------------------------------------------------------------------------------------------
# Network namespaces
# --------------------------------------------------------------------------------------------

_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _ns_inode(pid: Union[int, str]) -> Optional[str]:
    try:
        return os.readlink(f'/proc/{pid}/ns/net')
    except OSError:
        return None


class NetNs:
    """A fresh network namespace (`unshare -n`) with only `lo`, brought up.

    A `unshare -n sleep infinity` holder keeps it alive; .pid is the holder's PID.
    start() runs a program inside via `nsenter -t PID -n` (nsenter execs, so the Proc's
    PID is the program's); run() runs a short command; socket() makes a socket inside
    from this Python process; close() ends every process started here, then the holder.
    """

    def __init__(self):
        self._procs: list = []
        self.holder = Proc(['sleep', 'infinity'], _launcher(True) + [_UNSHARE, '-n', '--'],
                           _merge_env(None, None), None, False, name='netns-holder')
        self.pid = self.holder.pid
        mine = _ns_inode('self')
        try:
            wait_until(lambda: (_ns_inode(self.pid) not in (None, mine)
                                and os.readlink(f'/proc/{self.pid}/exe').endswith('sleep')),
                       timeout=10, interval=0.01,
                       message=lambda: 'the namespace holder\n' + self.holder.describe())
            self.run(['ip', 'link', 'set', 'lo', 'up'])
        except BaseException:
            self.holder.kill()
            raise

    def prefix(self) -> list:
        """The command prefix that enters this namespace (for tools that take a launcher)."""
        return [_NSENTER, '-t', str(self.pid), '-n', '--']

    def start(self, argv: Sequence[str], env: Optional[Mapping[str, str]] = None,
              cwd: Optional[Union[str, Path]] = None, stdin: bool = False,
              extra_env: Optional[Mapping[str, Optional[str]]] = None,
              pass_fds: Sequence[int] = (), pdeathsig: bool = True) -> Proc:
        """Start argv inside the namespace; same arguments as the module's start()."""
        if not self.holder.running():
            raise AssertionError('network namespace is closed')
        p = Proc(argv, _launcher(pdeathsig) + self.prefix(), _merge_env(env, extra_env), cwd,
                 stdin, pass_fds)
        self._procs.append(p)
        return p

    def run(self, argv: Sequence[str], timeout: float = 30.0,
            env: Optional[Mapping[str, str]] = None, check: bool = True,
            input: Optional[Union[bytes, str]] = None,
            cwd: Optional[Union[str, Path]] = None) -> subprocess.CompletedProcess:
        """Run a short command inside the namespace (text output; AssertionError on failure
        when check, and on time-out)."""
        return _run(self.prefix(), argv, timeout, env, check, input, cwd)

    def socket(self, family: int = socket.AF_INET, type: int = socket.SOCK_STREAM,
               proto: int = 0) -> socket.socket:
        """A socket created inside the namespace (it stays there), usable from this process."""
        result: dict = {}

        def make() -> None:
            try:
                fd = os.open(f'/proc/{self.pid}/ns/net', os.O_RDONLY)
                try:
                    if _libc.setns(fd, _CLONE_NEWNET) != 0:
                        e = ctypes.get_errno()
                        raise OSError(e, os.strerror(e))
                finally:
                    os.close(fd)
                result['sock'] = socket.socket(family, type, proto)
            except BaseException as e:  # handed to the caller
                result['error'] = e

        t = threading.Thread(target=make, name='netns-socket', daemon=True)
        t.start()   # the thread's namespace change dies with the thread
        t.join(10)
        if 'error' in result:
            raise result['error']
        if 'sock' not in result:
            raise AssertionError('could not create a socket in the namespace')
        return result['sock']

    def close(self) -> None:
        for p in reversed(self._procs):
            if p.running():
                p.terminate(timeout=3)
        self._procs.clear()
        if self.holder.running():
            self.holder.kill()

    def __enter__(self) -> 'NetNs':
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def _starter(ns: Optional[NetNs]):
    return ns.start if ns is not None else start


def _runner(ns: Optional[NetNs]):
    return ns.run if ns is not None else run


# --------------------------------------------------------------------------------------------
# Xvfb
# --------------------------------------------------------------------------------------------


def two_monitors() -> list:
    """Two 1920x1080 monitors side by side on a 3840x1080 screen, LEFT primary."""
    return [('*LEFT', '1920/508x1080/286+0+0', 'screen'),
            ('RIGHT', '1920/508x1080/286+1920+0', 'none')]


class Xvfb:
    """An Xvfb server (`-noreset -nolisten tcp`), optionally inside a NetNs.

    display: a number or ':N' (None: outside a namespace the server picks a free one and reports
    it through -displayfd, inside one the harness picks a free number from 400 up; a number must
    end up with our Xvfb's PID in /tmp/.XN-lock).
    size: 'WxH' (depth 24). monitors: list of (name, geometry, output) applied with
    `xrandr --setmonitor`; a leading '*' in the name marks the primary (see two_monitors()).
    extra_args: more server arguments, e.g. ['-extension', 'DAMAGE'].
    .display is ':N', .number N, .env() -> {'DISPLAY': ':N'}, .proc the Xvfb Proc.
    """

    def __init__(self, display: Optional[Union[int, str]] = None, size: str = '3840x1080',
                 monitors: Optional[Iterable[tuple]] = None, ns: Optional[NetNs] = None,
                 timeout: float = 20.0, extra_args: Iterable[str] = ()):
        self.ns = ns
        self.proc: Optional[Proc] = None
        monitors = list(monitors or ())
        width, height = size.lower().split('x')
        args = ['-screen', '0', f'{int(width)}x{int(height)}x24', '-noreset', '-nolisten', 'tcp']
        args += list(extra_args)
        env = clean_env()
        if display is None and ns is None:
            self._start_on_a_free_display(args, env, timeout)
        elif display is None:
            self._start_in_namespace(args, env, timeout)
        elif not self._start_on(int(str(display).lstrip(':')), args, env, timeout):
            failure = self.proc.describe(tail=5)
            self.close()
            raise AssertionError('no Xvfb display could be started\n' + failure)
        try:
            wait_until(lambda: self._answers() or not self.proc.running(), timeout=timeout,
                       interval=0.1, message=lambda: f'xdpyinfo on {self.display}')
            if not self.proc.running():
                raise AssertionError('Xvfb exited\n' + self.proc.describe())
            for name, geometry, output in monitors:
                self.add_monitor(name, geometry, output)
            if monitors:
                count = len(monitors)
                wait_until(lambda: len(self.monitors()) == count, timeout=timeout, interval=0.1,
                           message=lambda: f'{count} monitors: {self.xrun(["xrandr", "--listmonitors"], check=False).stdout}')
        except BaseException:
            self.close()
            raise

    def _start_on(self, number: int, args: list, env: dict, timeout: float) -> bool:
        """Start on display `number`; False when another server holds it (checked by the lock
        file before any socket is touched)."""
        self.number = number
        self.display = f':{number}'
        self.proc = _starter(self.ns)(['Xvfb', self.display] + args, env=env)
        return self._wait_owned(timeout)

    def _start_in_namespace(self, args: list, env: dict, timeout: float) -> None:
        """Inside a namespace the server must not pick its own display: the abstract sockets it
        probes are the namespace's own, so it would take a number a server outside already
        uses and unlink that server's socket file, and a -displayfd server outside does the same
        to ours. An explicit number is refused by its lock file first, and numbers from 400 up
        are above what -displayfd servers outside reach by counting from 0."""
        failures = []
        for number in random.sample(range(400, 1000), 12):
            if os.path.exists(f'/tmp/.X{number}-lock') or os.path.exists(f'/tmp/.X11-unix/X{number}'):
                continue
            if self._start_on(number, args, env, timeout):
                return
            failures.append(self.proc.describe(tail=3))
            self.close()
        raise AssertionError('no Xvfb display could be started\n' + '\n'.join(failures[-2:]))

    def _start_on_a_free_display(self, args: list, env: dict, timeout: float) -> None:
        """Starts Xvfb with -displayfd: it takes the first free display itself and writes the
        number once it accepts clients, so no number is guessed and raced for."""
        read_end, write_end = os.pipe()
        try:
            try:
                self.proc = _starter(self.ns)(['Xvfb', '-displayfd', str(write_end)] + args, env=env,
                                              pass_fds=(write_end,))
            finally:
                os.close(write_end)
            text = b''
            deadline = time.monotonic() + timeout
            for _ in range(int(timeout / 0.05) + 2):
                remaining = deadline - time.monotonic()
                if b'\n' in text or remaining <= 0:
                    break
                ready, _, _ = select.select([read_end], [], [], min(0.05, remaining))
                if ready:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        break
                    text += chunk
        finally:
            os.close(read_end)
        if not text.strip().isdigit():
            failure = self.proc.describe(tail=5)
            self.close()
            raise AssertionError('no Xvfb display could be started\n' + failure)
        self.number = int(text.strip())
        self.display = f':{self.number}'

    def _wait_owned(self, timeout: float) -> bool:
        """Wait until our Xvfb holds the display's lock file and socket (False if it exited:
        another server has that display)."""
        lock = f'/tmp/.X{self.number}-lock'
        sock = f'/tmp/.X11-unix/X{self.number}'

        def owned() -> bool:
            try:
                pid = int(Path(lock).read_text().strip() or 0)
            except (OSError, ValueError):
                return False
            return pid == self.proc.pid and os.path.exists(sock)

        wait_until(lambda: owned() or not self.proc.running(), timeout=timeout, interval=0.02,
                   message=lambda: f'Xvfb {self.display} to start\n{self.proc.describe()}')
        if self.proc.running() and owned():
            return True
        # A server that lost the display may have looked like the owner for a moment (its own
        # lock beside the other server's socket) and says why only as it exits: let it finish,
        # so that the failure shows its reason.
        try:
            self.proc.wait(timeout=5)
        except AssertionError:
            pass  # still running: the caller's close() ends it
        return False

    def _answers(self) -> bool:
        try:
            return self.xrun(['xdpyinfo'], check=False, timeout=5).returncode == 0
        except AssertionError:
            return False

    def env(self) -> dict:
        """{'DISPLAY': ':N'} for the environment of programs that use this server."""
        return {'DISPLAY': self.display}

    def xrun(self, argv: Sequence[str], timeout: float = 15.0, check: bool = True,
             input: Optional[Union[bytes, str]] = None) -> subprocess.CompletedProcess:
        """Run an X client (xrandr, xdotool, xclip …) against this display (in its namespace)."""
        return _runner(self.ns)(argv, timeout=timeout, env=clean_env(**self.env()), check=check,
                                input=input)

    def add_monitor(self, name: str, geometry: str, output: str = 'none') -> None:
        """`xrandr --setmonitor NAME GEOMETRY OUTPUT` (name '*X' makes X primary)."""
        self.xrun(['xrandr', '--setmonitor', name, geometry, output])

    def remove_monitor(self, name: str) -> None:
        """`xrandr --delmonitor NAME`."""
        self.xrun(['xrandr', '--delmonitor', name.lstrip('*')])

    def monitors(self) -> list:
        """Monitors from `xrandr --listmonitors`: dicts name, primary, x, y, width, height."""
        out = self.xrun(['xrandr', '--listmonitors'], check=False).stdout
        found = []
        for line in out.splitlines():
            m = re.match(r'\s*\d+:\s+\+?(\*?)(\S+)\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)', line)
            if m:
                found.append({'name': m.group(2), 'primary': m.group(1) == '*',
                              'width': int(m.group(3)), 'height': int(m.group(4)),
                              'x': int(m.group(5)), 'y': int(m.group(6))})
        return found

    def close(self) -> None:
        if self.proc is not None and self.proc.running():
            self.proc.terminate(timeout=5)

    def __enter__(self) -> 'Xvfb':
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# --------------------------------------------------------------------------------------------
# coturn
# --------------------------------------------------------------------------------------------


_NS_TURN_PORT = 3478
_NS_RELAY_PORTS = (20000, 20199)


class Coturn:
    """coturn as a TURN test peer on 127.0.0.1 with REST (shared secret) credentials.

    ns: run inside that NetNs. port: listening port; relay_ports: (min, max) relay port range.
    By default, inside a namespace (where nothing else listens) 3478 and 20000-20199, below the
    range the system hands out for port 0; outside one, ports that are free right now (coturn
    cannot be given port 0 and report the port it got). Ready when it answers a STUN Binding
    request. .url() -> 'turn:127.0.0.1:PORT', .rest_credentials(ttl) -> (user,
    password), .log_text() -> its log, .proc the turnserver Proc.
    """

    def __init__(self, ns: Optional[NetNs] = None, port: Optional[int] = None,
                 secret: str = 'tervol-test-secret-0123456789',
                 relay_ports: Optional[tuple] = None, timeout: float = 20.0):
        if len(secret) < 16:
            raise ValueError('the shared secret needs 16 or more characters')
        self.ns = ns
        self.secret = secret
        self.port = port or (_NS_TURN_PORT if ns is not None else free_port('both'))
        self.relay_ports = relay_ports or (_NS_RELAY_PORTS if ns is not None else _free_range(200))
        self.dir = temp_dir('coturn')
        conf = self.dir / 'turnserver.conf'
        conf.write_text('')
        self.log_path = self.dir / 'turn.log'
        argv = ['turnserver', '-c', str(conf), '--no-cli',
                '--listening-ip=127.0.0.1', '--relay-ip=127.0.0.1',
                f'--listening-port={self.port}',
                f'--min-port={self.relay_ports[0]}', f'--max-port={self.relay_ports[1]}',
                '--realm=tervol-link', '--use-auth-secret', f'--static-auth-secret={secret}',
                '--allow-loopback-peers', '--no-tls', '--no-dtls', '--no-rfc5780',
                f'--userdb={self.dir / "turndb"}', f'--log-file={self.log_path}', '--simple-log',
                f'--pidfile={self.dir / "turnserver.pid"}']
        self.proc = _starter(ns)(argv, env=clean_env())
        try:
            wait_until(lambda: not self.proc.running() or stun_probe(self.port, ns=ns, timeout=0.2),
                       timeout=timeout, interval=0.05,
                       message=lambda: 'coturn to answer\n' + self.proc.describe() + '\n'
                       + self.log_text()[-3000:])
            if not self.proc.running():
                raise AssertionError('coturn exited\n' + self.proc.describe() + '\n'
                                     + self.log_text()[-3000:])
        except BaseException:
            self.close()
            raise

    def url(self) -> str:
        return f'turn:127.0.0.1:{self.port}'

    def rest_credentials(self, ttl: int = 3600) -> tuple:
        """(user, password): user = expiry Unix time, password = Base64(HMAC-SHA1(secret, user))."""
        user = str(int(time.time()) + int(ttl))
        digest = hmac.new(self.secret.encode(), user.encode(), hashlib.sha1).digest()
        return user, base64.b64encode(digest).decode('ascii')

    def log_text(self) -> str:
        try:
            return self.log_path.read_text(errors='replace')
        except OSError:
            return ''

    def close(self) -> None:
        if self.proc.running():
            self.proc.terminate(timeout=5)

    def __enter__(self) -> 'Coturn':
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# --------------------------------------------------------------------------------------------
# unittest base
# --------------------------------------------------------------------------------------------


class TestCase(unittest.TestCase):
    """unittest.TestCase that ends, by PID, every process started during a test.

    Processes started in setUpClass are ended after the class. Subclasses that override
    setUp/setUpClass must call super(). Helpers make and register cleanups for: netns(),
    xvfb(...), coturn(...), start(...) (outside a namespace), tmp (a fresh folder per test).
    """

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        mark = _proc_mark()
        cls.addClassCleanup(_end_procs_after, mark)

    def setUp(self) -> None:
        super().setUp()
        mark = _proc_mark()
        self.addCleanup(self._end_leftovers, mark)
        self.tmp = temp_dir('test')

    def _end_leftovers(self, mark: int) -> None:
        _end_procs_after(mark)

    def start(self, argv: Sequence[str], **kw) -> Proc:
        """start() with cleanup (terminate) registered."""
        p = start(argv, **kw)
        self.addCleanup(p.terminate, 3)
        return p

    def netns(self) -> NetNs:
        ns = NetNs()
        self.addCleanup(ns.close)
        return ns

    def xvfb(self, **kw) -> Xvfb:
        x = Xvfb(**kw)
        self.addCleanup(x.close)
        return x

    def coturn(self, **kw) -> Coturn:
        c = Coturn(**kw)
        self.addCleanup(c.close)
        return c
