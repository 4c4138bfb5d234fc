#!/usr/bin/env python3
"""An independent peer of quixplot's network protocol, for the tests.

Written from the protocol's description alone (it shares no code with the
program): the UDP datagram (acknowledgement, stream offset, length, data,
CRC-32 without final inversion), the stream escape that changes with the
position, the TCP byte stream and the number encoding of the message layer.

  python3 peer.py SCENARIO PORT [FILE]

Each scenario plays one side against the program on 127.0.0.1, prints what
it saw ("ok ..." or "FAIL ...") and exits 0 only when every check held.
"""
import random
import socket
import struct
import sys
import time
import zlib

HOST = "127.0.0.1"
failures = []


def check(cond, what):
    print(("ok " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def done():
    sys.exit(1 if failures else 0)


# ---- the datagram ---------------------------------------------------------------


def crc_stream(b):
    """The protocol's CRC: reflected 0xEDB88320, start 0xFFFFFFFF, no final xor."""
    return zlib.crc32(b) ^ 0xFFFFFFFF


def crc_other(b):
    """The common variant with the final inversion (must be refused)."""
    return zlib.crc32(b)


def datagram(ack, off, data, crc=crc_stream, length=None):
    n = len(data) if length is None else length
    body = struct.pack("<IIH", ack & 0xFFFFFFFF, off & 0xFFFFFFFF, n) + bytes(data)
    return body + struct.pack("<I", crc(body))


def parse(d):
    """(ack, offset, data) of a well-formed datagram, else None."""
    if len(d) < 14:
        return None
    ack, off, n = struct.unpack_from("<IIH", d)
    if n > 498 or len(d) != n + 14:
        return None
    if struct.unpack_from("<I", d, 10 + n)[0] != crc_stream(d[: 10 + n]):
        return None
    return ack, off, d[10 : 10 + n]


def esc(p):
    return (p * 9) & 255


def escape(data, start):
    """Stream bytes for data written from stream position start."""
    out = bytearray()
    for b in data:
        p = start + len(out)
        if b == esc(p):
            out += bytes([esc(p), 2])
        else:
            out.append(b)
    return bytes(out)


def unescape(raw):
    """(data, events) of a raw stream from position 0; events: 'hello', 'close'."""
    out, events, state = bytearray(), [], 0
    for a, c in enumerate(raw):
        if state == 0:
            if c == esc(a):
                state = 1
            else:
                out.append(c)
        else:
            state = 0
            if c == 0:
                events.append("hello")
            elif c == 1:
                events.append("close")
                break
            elif c == 2:
                out.append(esc(a - 1))
    return bytes(out), events


class UdpClient:
    """One client of the UDP stream: resends from the first unacknowledged
    byte every 15 ms, keep-alive every 250 ms, takes only bytes that continue
    its stream exactly."""

    def __init__(self, port, hello=True):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((HOST, 0))
        self.s.setblocking(False)
        self.to = (HOST, port)
        self.out = bytearray()  # raw stream bytes queued
        self.acked = 0
        self.raw = bytearray()  # raw stream bytes received
        self.last = 0.0
        self.seen = []  # (time, ack, offset, data) of every good datagram from the host
        self.bad = 0
        self.silent = False
        self.ack_override = None
        self.drop_rate = 0.0
        self.max_ack = 0
        if hello:
            self.out += bytes([esc(0), 0])

    def queue(self, data):
        self.out += escape(data, len(self.out))

    def send_now(self, data=None, ack=None, off=None):
        ack = len(self.raw) if ack is None else ack
        off = self.acked if off is None else off
        if data is None:
            data = self.out[off : off + 498]
        self.s.sendto(datagram(ack, off, data), self.to)

    def poll(self):
        now = time.monotonic()
        pending = len(self.out) - self.acked
        if not self.silent and ((pending and now - self.last >= 0.015) or now - self.last >= 0.25):
            self.last = now
            ack = len(self.raw) if self.ack_override is None else self.ack_override
            self.send_now(ack=ack)
        while True:
            try:
                d, _ = self.s.recvfrom(2048)
            except BlockingIOError:
                return
            if self.drop_rate and random.random() < self.drop_rate:
                continue
            p = parse(d)
            if p is None:
                self.bad += 1
                continue
            ack, off, data = p
            self.seen.append((now, ack, off, bytes(data)))
            self.max_ack = max(self.max_ack, ack)
            if ack > self.acked and ack <= len(self.out):
                self.acked = ack
            e = len(self.raw) - off
            if 0 <= e < len(data):
                self.raw += data[e:]

    def run(self, seconds, until=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.poll()
            if until and until():
                return True
            time.sleep(0.001)
        return bool(until and until())

    def data(self):
        return unescape(bytes(self.raw))[0]


# ---- the number encoding ------------------------------------------------------------


def encode(v):
    """The smallest encoding of a number, from the message table."""
    if float(v).is_integer() and -(2**31) <= v < 2**31:
        i = int(v)
        if -16 <= i <= 15:
            return bytes([i + 16])
        if -2048 <= i <= 2047:
            return bytes([(i >> 8) + 40, i & 255])
        if -65536 <= i <= 65535:
            return bytes([(i >> 16) + 49]) + struct.pack("<H", i & 0xFFFF)
        if -16777216 <= i <= 16777215:
            return bytes([(i >> 24) + 51]) + struct.pack("<I", i & 0xFFFFFF)[:3]
        return bytes([52]) + struct.pack("<i", i)
    bits = struct.unpack("<Q", struct.pack("<d", v))[0]
    if bits & 0xFFFFFFFF == 0:
        return bytes([53]) + struct.pack("<I", bits >> 32)
    return bytes([54]) + struct.pack("<d", v)


# The values of the table and the bytes the message layer must put on the wire.
TABLE = [
    (5, "15"),
    (15, "1f"),
    (16, "2810"),
    (-17, "27ef"),
    (2047, "2fff"),
    (2048, "310008"),
    (65535, "31ffff"),
    (65536, "33000001"),
    (16777216, "3400000001"),
    (0.5, "350000e03f"),
    (2.0**40, "3500007042"),
    (0.1, "369a9999999999b93f"),
]


# ---- scenarios ----------------------------------------------------------------------


def udp_hello(port):
    """Joins the host: it acknowledges the hello, its 240 message comes with
    the protocol's CRC and is resent until acknowledged; then only
    keep-alives carrying the acknowledgement follow."""
    c = UdpClient(port)
    c.ack_override = 0  # acknowledge nothing of the host's stream at first
    got = c.run(20, lambda: sum(1 for x in c.seen if x[3]) >= 6)
    check(got, "the 240 message arrives and is resent")
    check(all(x[1] == 2 for x in c.seen), "every datagram of the host acknowledges the 2 hello bytes")
    datas = [x for x in c.seen if x[3]]
    if datas:
        first = datas[0]
        check(first[2] == 0 and first[3][:3] == bytes([240, 2, 1]) and len(first[3]) == 4,
              "data at offset 0 is {240, 2, 1, epoch}: " + first[3].hex())
        check(all(x[2] == 0 and x[3] == first[3] for x in datas), "every resend is the same message")
        # Arrival times jitter on a loaded machine: the mean spacing counts.
        mean = (datas[-1][0] - datas[0][0]) / max(1, len(datas) - 1)
        check(mean >= 0.012, "resends are spaced by the resend period: %.4f s" % mean)
    check(c.bad == 0, "every datagram of the host has the protocol's CRC, not the other variant")
    c.ack_override = None
    c.send_now()  # acknowledges the 4 bytes
    t_ack = time.monotonic()
    c.run(1.0)
    late = [x for x in c.seen if x[3] and x[0] > t_ack + 0.2]
    check(not late, "no resend after the acknowledgement")
    keep = [x for x in c.seen if not x[3] and x[0] > t_ack]
    check(len(keep) >= 2 and all(x[1] == 2 for x in keep), "an idle host sends keep-alives with its acknowledgement")
    if len(keep) >= 2:
        mean = (keep[-1][0] - keep[0][0]) / (len(keep) - 1)
        check(mean >= 0.2, "keep-alives come every 250 ms: %.3f s" % mean)
    check(c.data()[:1] == bytes([240]), "the stream delivers the message once")
    done()


def udp_junk(port):
    """Junk and damaged hellos never take a slot: a later real hello is still
    accepted. The program counts its accepts."""
    a, b, c = UdpClient(port, hello=False), UdpClient(port, hello=False), UdpClient(port, hello=False)
    a.s.sendto(bytes(random.getrandbits(8) for _ in range(40)), a.to)
    a.s.sendto(datagram(0, 0, [5, 6]), a.to)  # well-formed but no hello
    a.s.sendto(datagram(0, 1, [0, 0]), a.to)  # a hello not at the stream's start
    good = datagram(0, 0, [0, 0])
    flipped = bytearray(good)
    flipped[10] ^= 0x10
    c.s.sendto(bytes(flipped), c.to)
    c.s.sendto(datagram(0, 0, [0, 0], length=3), c.to)  # wrong length
    c.s.sendto(datagram(0, 0, [0, 0], crc=crc_other), c.to)  # the other CRC variant
    a.run(0.5)
    c.run(0.5)
    check(not a.seen and not c.seen, "the host answers no junk and no damaged hello")
    b.out += bytes([0, 0])
    check(b.run(10, lambda: any(x[1] == 2 for x in b.seen)), "a real hello after the junk is accepted")
    c.out += bytes([0, 0])
    check(c.run(10, lambda: any(x[1] == 2 for x in c.seen)), "the damaged sender's real hello is accepted")
    b.run(0.3)
    c.run(0.3)
    done()


def stream_payload():
    """Every third byte equals the escape value of the position it lands on."""
    data, pos = bytearray(), 0
    for i in range(3000):
        b = esc(pos) if i % 3 == 0 else (i * 7) & 255
        data.append(b)
        pos += 2 if b == esc(pos) else 1
    return bytes(data)


def udp_stream(port, path):
    """Sends a stream with duplicated, reordered and missing datagrams (the
    program writes what it read to FILE); reads the program's answer while
    dropping a third of its datagrams."""
    c = UdpClient(port)
    payload = stream_payload()
    c.queue(payload)
    rnd = random.Random(7)
    raw = bytes(c.out)
    end = time.monotonic() + 30
    while c.acked < len(raw) and time.monotonic() < end:
        # A burst of the window in a shuffled order, some twice, some lost.
        chunks = [(o, raw[o : o + rnd.randint(1, 498)]) for o in range(c.acked, min(len(raw), c.acked + 2000), 300)]
        rnd.shuffle(chunks)
        for off, data in chunks:
            if rnd.random() < 0.25:
                continue
            c.send_now(data=data, off=off)
            if rnd.random() < 0.3:
                c.send_now(data=data, off=off)
        c.last = time.monotonic()
        for _ in range(5):
            c.poll()
            time.sleep(0.002)
    check(c.acked == len(raw), "the program acknowledged the whole stream (%d of %d)" % (c.acked, len(raw)))
    with open(path, "wb") as f:
        f.write(payload)
    # The program's answer: bytes 0..255 eight times.
    c.drop_rate = 0.33
    want = bytes(range(256)) * 8
    c.run(30, lambda: len(c.data()) >= len(want))
    check(c.data() == want, "the program's 2048 bytes arrive once and in order")
    check(bytes(c.raw[: len(escape(want, 0))]) == escape(want, 0), "the program escapes at the escape positions")
    check(bytes(c.raw).count(2) > 0, "escaped bytes travelled")
    c.drop_rate = 0
    c.run(0.5)
    done()


def udp_bogus_ack(port):
    """An acknowledgement of bytes the host never sent is not taken: its data
    is still resent from the start."""
    c = UdpClient(port)
    c.ack_override = 0
    c.run(10, lambda: any(x[3] for x in c.seen))
    c.ack_override = 5000
    c.send_now(ack=5000)
    t0 = time.monotonic()
    c.run(0.3)
    after = [x for x in c.seen if x[3] and x[0] > t0 + 0.05]
    wire = escape(b"0123456789", 0)
    check(after and all(x[2] == 0 and x[3] == wire for x in after),
          "data is still resent from offset 0 after the bogus acknowledgement: %r" % after[:3])
    c.ack_override = None
    c.send_now()
    t1 = time.monotonic()
    c.run(0.8)
    check(not [x for x in c.seen if x[3] and x[0] > t1 + 0.2], "a true acknowledgement ends the resends")
    done()


def udp_ring(port, path):
    """Sends 40000 bytes as fast as the protocol lets a sender (498 bytes
    every 15 ms from the first unacknowledged one) while the program reads
    nothing for a second: nothing is overwritten."""
    c = UdpClient(port)
    rnd = random.Random(3)
    payload = bytes(rnd.getrandbits(8) for _ in range(40000))
    c.queue(payload)
    c.run(60, lambda: c.acked == len(c.out))
    check(c.acked == len(c.out), "the whole stream was acknowledged")
    with open(path, "wb") as f:
        f.write(payload)
    c.run(0.5)
    done()


def udp_flood(port):
    """A peer that floods the host with datagrams is dropped; a new peer is
    still accepted."""
    c = UdpClient(port)
    c.run(10, lambda: any(x[1] == 2 for x in c.seen))
    for i in range(600):
        c.send_now()
        if i % 50 == 0:
            time.sleep(0.005)
    c.run(2)
    n = len(c.seen)
    c.run(1)
    check(len(c.seen) == n, "the host sends nothing more to the dropped peer")
    d = UdpClient(port)
    check(d.run(10, lambda: any(x[1] == 2 for x in d.seen)), "a new peer is accepted afterwards")
    d.run(0.5)
    done()


def udp_backlog(port, path):
    """While the host stands still (the test stops polling on "joined" and
    then creates FILE), 150 datagrams with new stream bytes pile up at its
    socket, as a minute of resends would; the test then moves the host's
    clock a minute on ("piled up") and polls again. That is no flood: the
    host takes the bytes and goes on serving the peer."""
    c = UdpClient(port)
    c.run(10, lambda: any(x[1] == 2 for x in c.seen))
    print("joined", flush=True)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        try:
            open(path).close()
            break
        except OSError:
            time.sleep(0.005)
    c.queue(b"after the stall")
    for _ in range(150):
        c.send_now()
    c.last = time.monotonic()
    print("piled up", flush=True)
    c.run(20, lambda: c.acked == len(c.out))
    check(c.acked == len(c.out), "the host acknowledged the bytes that piled up: %d of %d" % (c.acked, len(c.out)))
    n = len(c.seen)
    c.run(1.0)
    check(len(c.seen) > n, "the host goes on serving the peer")
    done()


def run_all(clients, seconds, until):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for c in clients:
            c.poll()
        if until():
            return True
        time.sleep(0.001)
    return until()


def udp_silent(port):
    """Two players join and report their epochs; the first goes silent while
    the host's clock jumps a minute ahead (the test makes it jump on "silent
    now"); then it speaks again: it is still player 1 (its value to all
    reaches the second player relayed from player 1), and nobody was
    renumbered."""
    c1 = UdpClient(port)
    m1 = Messages(lambda b: c1.queue(b))
    c1.run(10, lambda: any(x[1] == 2 for x in c1.seen))
    c2 = UdpClient(port)
    m2 = Messages(lambda b: c2.queue(b))

    def step():
        m1.feed(c1.data())
        m2.feed(c2.data())

    both = run_all([c1, c2], 30, lambda: step() or ((3, 1) in [s[:2] for s in m1.sessions]
                                                    and (3, 2) in [s[:2] for s in m2.sessions]))
    check(both, "the players are numbered 1 and 2: %r %r" % (m1.sessions, m2.sessions))
    run_all([c1, c2], 0.2, lambda: step() and False)  # the epoch reports get out
    c1.silent = True
    print("silent now", flush=True)
    run_all([c1, c2], 1.0, lambda: step() and False)
    c1.silent = False
    c1.queue(bytes([223]) + encode(77))
    heard = run_all([c1, c2], 20, lambda: step() or (1, 77) in m2.values)
    check(heard, "the silent player's value reaches the other from player 1: %r" % m2.values)
    check(all(s[0] == 3 for s in m1.sessions + m2.sessions), "nobody was renumbered: %r %r" % (m1.sessions, m2.sessions))
    run_all([c1, c2], 0.3, lambda: step() and False)
    done()


def udp_close_mark(port):
    """After the close mark nothing more of the stream is delivered, whatever
    follows it."""
    c = UdpClient(port)
    c.queue(b"abc")
    c.out += bytes([esc(len(c.out)), 1])  # close
    c.out += bytes([esc(len(c.out)), 0])  # a no-op pair after it
    c.queue(b"\0def")
    c.run(10, lambda: c.acked == len(c.out))
    check(c.acked == len(c.out), "the program acknowledged everything")
    c.run(1.0)
    done()


def udp_host_elsewhere(port):
    """Plays a host on this machine that the program joins at 127.0.0.2: the
    hello arrives there, and every answer leaves from 127.0.0.1 (the address
    the kernel picks for the joiner's own address). Two decoys come first: a
    session message from another port, and one from the host's port that is
    no first answer (not at offset 0). The joiner must take only the real
    answer, acknowledge it, and report its epoch to the host."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("", port))
    s.settimeout(20)
    try:
        d, joiner = s.recvfrom(2048)
    except socket.timeout:
        check(False, "the hello arrives")
        done()
    p = parse(d)
    check(p is not None and p[1] == 0 and p[2][:2] == bytes([0, 0]), "the hello arrives at 127.0.0.2")
    decoy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    decoy.bind((HOST, 0))
    decoy.sendto(datagram(2, 0, bytes([240, 9, 8, 1])), joiner)  # another port
    s.sendto(datagram(2, 4, bytes([240, 9, 8, 1])), joiner)  # not the stream's start
    time.sleep(0.2)
    answer = bytes([240, 2, 1, 5])
    raw = bytearray()  # the joiner's stream
    acked = 0
    end = time.monotonic() + 30
    last = 0
    while time.monotonic() < end and bytes([242, 5]) not in unescape(bytes(raw))[0]:
        now = time.monotonic()
        if now - last > 0.015:
            last = now
            s.sendto(datagram(len(raw), 0, answer if acked < 4 else b""), joiner)
        try:
            s.settimeout(0.005)
            d, sender = s.recvfrom(2048)
        except socket.timeout:
            continue
        p = parse(d)
        if p is None or sender != joiner:
            continue
        ack, off, data = p
        acked = max(acked, ack)
        e = len(raw) - off
        if 0 <= e < len(data):
            raw += data[e:]
    check(acked == 4, "the joiner acknowledges exactly the real answer: %d" % acked)
    check(bytes([242, 5]) in unescape(bytes(raw))[0], "the joiner reports the epoch of the real answer")
    done()


def tcp_connect(port):
    s = socket.create_connection((HOST, port), timeout=20)
    s.settimeout(20)
    return s


def read_exact(s, n):
    b = b""
    while len(b) < n:
        r = s.recv(n - len(b))
        if not r:
            break
        b += r
    return b


def tcp_codec(port):
    """Against the program as host over TCP: its encodings of the table
    values, byte for byte; then ours, which it must decode exactly. A value
    sent before the epoch report is dropped by the host."""
    s = tcp_connect(port)
    m = read_exact(s, 4)
    check(len(m) == 4 and m[0] == 240 and m[1] == 2 and m[2] == 1, "240 message: " + m.hex())
    for v, want in TABLE:
        check(encode(v).hex() == want, "own encoder agrees with the table for %r" % v)
    got = read_exact(s, sum(len(bytes.fromhex(w)) for _, w in TABLE))
    pos = 0
    for v, want in TABLE:
        w = bytes.fromhex(want)
        check(got[pos : pos + len(w)] == w, "%r travels as %s (got %s)" % (v, want, got[pos : pos + len(w)].hex()))
        pos += len(w)
    s.sendall(encode(99))  # before the epoch report: dropped
    s.sendall(bytes([242, m[3]]))
    s.sendall(b"".join(encode(v) for v, _ in TABLE))
    s.sendall(bytes([224]) + encode(-5))  # to all others: reaches the host too
    time.sleep(1.0)
    s.close()
    done()


def tcp_dead(port):
    """Two players join over TCP; the first drops its connection without a
    word; the second is renumbered as player 1."""
    s1 = tcp_connect(port)
    time.sleep(0.3)
    s2 = tcp_connect(port)
    buf = b""
    end = time.monotonic() + 20
    s2.settimeout(0.05)
    closed = False
    while time.monotonic() < end:
        try:
            r = s2.recv(4096)
            if not r:
                break
            buf += r
        except socket.timeout:
            pass
        if not closed and bytes([240, 3, 2]) in buf:
            s1.close()
            closed = True
        if closed and bytes([240, 2, 1]) in buf:
            break
    check(closed, "both were players 1 and 2 first: " + buf.hex())
    check(bytes([240, 2, 1]) in buf, "the remaining player hears {240, 2, 1, epoch}: " + buf.hex())
    s2.close()
    done()


def length(code):
    """Bytes of the message that begins with code (invalid codes: 1)."""
    if code < 32:
        return 1
    if code < 48:
        return 2
    return {48: 3, 49: 3, 50: 4, 51: 4, 52: 5, 53: 5, 54: 9, 240: 4, 241: 1, 242: 2, 255: 1}.get(
        code, 1)


def decode(m):
    c = m[0]
    if c < 32:
        return c - 16
    if c < 48:
        return ((c - 40) << 8) + m[1]
    u = int.from_bytes(m[1:], "little")
    return {48: lambda: u - 65536, 49: lambda: u, 50: lambda: u - 16777216, 51: lambda: u,
            52: lambda: struct.unpack("<i", m[1:5])[0],
            53: lambda: struct.unpack("<d", b"\0\0\0\0" + m[1:5])[0],
            54: lambda: struct.unpack("<d", m[1:9])[0]}[c]()


class Messages:
    """The client's side of the message layer: values with their senders,
    240 answered with 242 (the reply function sends bytes to the host)."""

    def __init__(self, reply):
        self.buf, self.pos, self.pending = b"", 0, None
        self.values, self.sessions, self.reply = [], [], reply

    def feed(self, data):
        self.buf = data
        while self.pos < len(self.buf):
            n = length(self.buf[self.pos])
            if self.pos + n > len(self.buf):
                return
            m = self.buf[self.pos : self.pos + n]
            self.pos += n
            c = m[0]
            if c == 240:
                self.sessions.append(tuple(m[1:]))
                self.reply(bytes([242, m[3]]))
            elif 225 <= c <= 239:
                self.pending = c - 224
            elif c < 55:
                self.values.append((self.pending or 0, decode(m)))
                self.pending = None


def observer(port, proto):
    """Joins two running quixplot copies as player 2: each script echoes to
    player 2 what it received from the other, so the observer sees 1109 from
    the host (it got 9 from player 1) and 2007 from player 1 (it got 7 from
    the host)."""
    want = {(0, 1109), (1, 2007)}
    if proto == "tcp":
        s = tcp_connect(port)
        s.settimeout(0.05)
        got = b""
        msgs = Messages(lambda b: s.sendall(b))
        end = time.monotonic() + 90
        while time.monotonic() < end and not want <= set(msgs.values):
            try:
                r = s.recv(4096)
                if not r:
                    break
                got += r
                msgs.feed(got)
            except socket.timeout:
                pass
    else:
        c = UdpClient(port)
        msgs = Messages(lambda b: c.queue(b))
        end = time.monotonic() + 90
        while time.monotonic() < end and not want <= set(msgs.values):
            c.poll()
            msgs.feed(c.data())
            time.sleep(0.002)
        c.run(0.3)
    check(any(x[0] == 3 and x[1] == 2 for x in msgs.sessions), "numbered 2 of 3: %r" % msgs.sessions)
    seen = set(msgs.values)
    check((0, 1109) in seen, "the host's script received 9 from player 1's script")
    check((1, 2007) in seen, "player 1's script received 7 from the host's script")
    if failures:
        print("values: %r" % sorted(seen)[:40], flush=True)
    done()


SCENARIOS = {
    "observer": observer,
    "udp_hello": udp_hello,
    "udp_junk": udp_junk,
    "udp_stream": udp_stream,
    "udp_bogus_ack": udp_bogus_ack,
    "udp_ring": udp_ring,
    "udp_flood": udp_flood,
    "udp_backlog": udp_backlog,
    "udp_silent": udp_silent,
    "udp_close_mark": udp_close_mark,
    "udp_host_elsewhere": udp_host_elsewhere,
    "tcp_codec": tcp_codec,
    "tcp_dead": tcp_dead,
}

if __name__ == "__main__":
    name, port = sys.argv[1], int(sys.argv[2])
    args = sys.argv[3:]
    SCENARIOS[name](port, *args)
