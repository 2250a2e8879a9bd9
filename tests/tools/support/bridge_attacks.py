"""Attacks on a running loopback bridge, each bounded in time, each checked
by an authenticated call that must still be answered promptly.

usage: bridge_attacks.py PORT TOKEN
Prints one line per finding; exits 1 on the first failure.
"""
import http.client
import select
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
TOKEN = sys.argv[2]
HOST = f"127.0.0.1:{PORT}"
PROMPT = 2.0  # seconds an authenticated call may take while under attack


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def command(name="get_tabs", timeout=PROMPT):
    """Time of one authenticated call; fails when it is not answered in time."""
    start = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
        conn.request("POST", f"/ipc/{name}", body="{}",
                     headers={"X-Parvela-Token": TOKEN, "Content-Type": "application/json"})
        status = conn.getresponse().status
        conn.close()
    except OSError as e:
        fail(f"{name} not answered within {timeout} s under attack: {e}")
    if status != 200:
        fail(f"{name} answered {status}")
    return time.monotonic() - start


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    return s


def closed_by_server(s):
    """True once the server has closed or reset the socket."""
    try:
        ready, _, _ = select.select([s], [], [], 0)
        if not ready:
            return False
        return s.recv(65536) == b""
    except OSError:
        return True


def wait_closed(socks, deadline):
    closed = set()
    while time.monotonic() < deadline and len(closed) < len(socks):
        for i, s in enumerate(socks):
            if i not in closed and closed_by_server(s):
                closed.add(i)
        time.sleep(0.05)
    return len(closed)


def unauthenticated_bodies():
    """Six 400 MB posts without the token: refused before the body is read."""
    size = 400 << 20
    results = []

    def post():
        s = connect()
        s.sendall((f"POST /ipc/get_tabs HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: text/plain\r\n"
                   f"Content-Length: {size}\r\n\r\n").encode())
        chunk = b"\0" * (1 << 20)
        sent = 0
        answer = b""
        try:
            while sent < size:
                ready, _, _ = select.select([s], [], [], 0)
                if ready:
                    break
                s.sendall(chunk)
                sent += len(chunk)
            s.settimeout(5)
            answer = s.recv(4096)
        except OSError:
            pass
        results.append((answer.split(b"\r\n", 1)[0].decode(errors="replace"), sent))
        s.close()

    threads = [threading.Thread(target=post) for _ in range(6)]
    for t in threads:
        t.start()
    took = command()
    for t in threads:
        t.join(30)
    statuses = sorted({r[0] for r in results})
    sent = max(r[1] for r in results) >> 20
    # The peer may see the refusal, or only the reset that follows it.
    if any(st and " 403 " not in st + " " for st in statuses) or not any(statuses):
        fail(f"unauthenticated bodies answered {statuses}")
    print(f"unauthenticated 6 x 400 MB bodies: {statuses}, at most {sent} MB sent before the refusal; "
          f"get_tabs in {took:.3f} s")


def slow_headers():
    """Forty connections sending one header line every 2 s."""
    socks = [connect() for _ in range(40)]
    for s in socks:
        s.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}\r\n".encode())
    stop = threading.Event()

    def trickle():
        while not stop.wait(2):
            for s in socks:
                try:
                    s.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    pass

    t = threading.Thread(target=trickle)
    t.start()
    start = time.monotonic()
    worst = max(command() for _ in range(4))
    closed = wait_closed(socks, start + 15)
    elapsed = time.monotonic() - start
    stop.set()
    t.join()
    for s in socks:
        s.close()
    if closed < len(socks):
        fail(f"only {closed} of 40 slow-header connections were closed within 15 s")
    print(f"40 slow-header connections: get_tabs at worst {worst:.3f} s; all closed by the bridge "
          f"after {elapsed:.1f} s")


def event_streams():
    """Thirty event streams with the token."""
    socks = []
    for _ in range(30):
        s = connect()
        s.sendall(f"GET /events?token={TOKEN} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        socks.append(s)
    took = command()
    closed = wait_closed(socks, time.monotonic() + 5)
    for s in socks:
        s.close()
    if closed < 26:
        fail(f"only {closed} of 30 event streams were closed; at most 4 may stay open")
    print(f"30 event streams: get_tabs in {took:.3f} s, {closed} oldest streams closed")


def large_uploads():
    """Three slow authenticated 8 MB bodies: only two are read at once."""
    size = 8 << 20
    head = (f"POST /ipc/get_tabs HTTP/1.1\r\nHost: {HOST}\r\nX-Parvela-Token: {TOKEN}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {size}\r\n\r\n").encode()
    s = connect()
    s.sendall(head.replace(b"Content-Length: %d" % size, b"Content-Length: %d" % (300 << 20)))
    s.settimeout(10)
    try:
        answer = s.recv(4096)
    except OSError:
        answer = b""
    s.close()
    if b" 413 " not in answer:
        fail(f"a body over the limit was not refused at once: {answer[:80]!r}")
    holders = []
    for _ in range(2):
        s = connect()
        s.sendall(head + b" " * (1 << 20))
        holders.append(s)
    # The holders keep sending a little, so their slots outlive the bridge's
    # 5 s read timeout however long a loaded machine takes to answer.
    stop = threading.Event()

    def keep_holding():
        while not stop.wait(0.5):
            for h in holders:
                try:
                    h.sendall(b" " * 4096)
                except OSError:
                    pass

    keeper = threading.Thread(target=keep_holding)
    keeper.start()
    refused = False
    attempts = 0
    deadline = time.monotonic() + 30
    while not refused and time.monotonic() < deadline:
        attempts += 1
        s = connect()
        s.sendall(head)
        # Until the bridge has taken the holders' bodies in, this one may get
        # a slot; closing it gives the slot back and the next try is refused.
        ready, _, _ = select.select([s], [], [], 2.0)
        if ready:
            try:
                refused = b" 503 " in s.recv(4096)
            except OSError:
                pass
        s.close()
    stop.set()
    keeper.join()
    for s in holders:
        s.close()
    if not refused:
        fail("a third large body was read while two were in progress")
    print(f"large uploads: a third concurrent 8 MB body is refused (503, try {attempts}), a 300 MB one at once (413); "
          f"get_tabs in {command():.3f} s")


unauthenticated_bodies()
slow_headers()
event_streams()
large_uploads()
