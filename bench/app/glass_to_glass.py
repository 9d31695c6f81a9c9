#!/usr/bin/env python3
"""Screen side of bench/app/glass-to-glass: reads the test pattern's clock off an X display.

  glass_to_glass.py snapshot OUT.png
      the whole screen as a PNG (to see the layout)
  glass_to_glass.py locate NAME:X,Y,W,H...
      finds, in each screen rectangle, the clock line "HH:MM:SS.mmm  #N" by OCR and prints
      "NAME X,Y,W,H" of the line (padded), or "NAME -" when it is not there
  glass_to_glass.py measure --seconds=S --interval-ms=I --fps=F --out=DIR NAME:X,Y,W,H...
      grabs every rectangle each interval for S seconds, timestamping each grab with the wall
      clock, then reads every grab by OCR and prints one line of figures a rectangle
  glass_to_glass.py stages TRACE --from-us=A --to-us=B
      reads zendraview's --trace-latency file and prints, for the pictures presented between A and
      B (CLOCK_MONOTONIC µs, as measure prints its grabs' span), the median and p95 of each step of
      their way, in ms

The display is $DISPLAY. Grabs use XGetImage through ctypes; OCR is tesseract's single-line
mode with a digit whitelist, on a black-on-white threshold of the grab. A grab whose text does
not read as a clock and a frame number, or whose clock and frame number disagree (the pattern
draws frame n at n / F seconds after its start), is dropped and counted.
"""
import concurrent.futures
import ctypes
import ctypes.util
import datetime
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


class Screen:
    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            sys.exit("cannot open display " + os.environ.get("DISPLAY", "(none)"))
        self.root = self.x.XDefaultRootWindow(self.display)
        self.width = self.x.XDisplayWidth(self.display, 0)
        self.height = self.x.XDisplayHeight(self.display, 0)

    def grab(self, x, y, w, h):
        """BGRX bytes of the rectangle, tightly packed (4 bytes a pixel)."""
        image = self.x.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        im = image.contents
        if im.bits_per_pixel != 32:
            raise RuntimeError("the display is not 24/32-bit")
        raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        self.x.XDestroyImage(image)
        if im.bytes_per_line != w * 4:
            raw = b"".join(raw[r * im.bytes_per_line:r * im.bytes_per_line + w * 4] for r in range(h))
        return raw


# White text on the pattern's dark band: bright pixels become black ink, the rest white paper.
_INK = bytes(0 if v >= 150 else 255 for v in range(256))


def pgm(raw, w, h, halve_tall=True):
    """The grab as tesseract's input. Text much taller than tesseract's liking (zendraview shows
    the picture at 1280x720, digits some 60 pixels high) is halved first: at full size it reads
    a few frame numbers with a digit too many (#373 as #3753)."""
    if h <= 80 or not halve_tall:
        return b"P5\n%d %d\n255\n" % (w, h) + raw[1::4].translate(_INK)
    rows = b"".join(raw[r * w * 4 + 1:(r + 1) * w * 4:8] for r in range(0, h, 2))
    return b"P5\n%d %d\n255\n" % ((w + 1) // 2, (h + 1) // 2) + rows.translate(_INK)


def png(raw, w, h):
    rgb = bytearray(w * h * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
    rows = b"".join(b"\0" + bytes(rgb[r * w * 3:(r + 1) * w * 3]) for r in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


TESS = ["tesseract", "stdin", "stdout", "--psm", "7", "-c", "tessedit_char_whitelist=0123456789:.#"]
CLOCK = re.compile(r"(\d\d):(\d\d):(\d\d)\.(\d\d\d)\s*#\s*(\d+)")


def ocr_line(image):
    out = subprocess.run(TESS, input=image, capture_output=True, check=False,
                         env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return out.stdout.decode(errors="replace").strip()


def parse_rect(spec):
    name, rect = spec.split(":", 1)
    return name, tuple(int(v) for v in rect.split(","))


def locate(screen, name, rect):
    """The clock line's rectangle in rect, from tesseract's word boxes on the whole rectangle."""
    x0, y0, w, h = rect
    raw = screen.grab(x0, y0, w, h)
    tsv = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "11", "tsv"], input=pgm(raw, w, h, False),
                         capture_output=True, check=False).stdout.decode(errors="replace")
    boxes = []
    for line in tsv.splitlines()[1:]:
        f = line.split("\t")
        if len(f) == 12 and f[11].strip():
            boxes.append((f[11].strip(), int(f[6]), int(f[7]), int(f[8]), int(f[9])))
    for text, left, top, bw, bh in boxes:
        if re.fullmatch(r"\d\d:\d\d:\d\d[.,]\d\d\d", text):
            # The frame number follows on the same line: take the line to the rectangle's right
            # edge of the picture, as wide as the widest number the run can reach (six digits).
            pad = bh // 2
            x = max(0, left - bh)
            right = min(w, left + bw * 2 + bh)
            return (x0 + x, y0 + max(0, top - pad), right - x, min(h, top + bh + pad) - max(0, top - pad))
    return None


def day_ms(t):
    """Milliseconds since local midnight of the wall-clock time t (seconds since the epoch)."""
    d = datetime.datetime.fromtimestamp(t)
    return ((d.hour * 60 + d.minute) * 60 + d.second) * 1000 + d.microsecond / 1000


def percentile(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[int((len(v) - 1) * p / 100)]


def measure(screen, rects, seconds, interval_ms, fps, out_dir):
    # Each grab is kept as (wall-clock time, its image), identical images shared: a picture stays
    # on screen for several grabs, and only distinct images need OCR.
    grabs = {name: [] for name, _ in rects}
    images = {name: {} for name, _ in rects}
    grab_cost = []
    span_us = [int(time.monotonic() * 1e6)]
    end = time.time() + seconds
    next_at = time.monotonic()
    while time.time() < end:
        for name, (x, y, w, h) in rects:
            before = time.time()
            raw = screen.grab(x, y, w, h)
            after = time.time()
            grab_cost.append(after - before)
            raw = images[name].setdefault(raw, raw)
            grabs[name].append(((before + after) / 2, raw))  # the grab's time: mid-request
        next_at += interval_ms / 1000
        pause = next_at - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    span_us.append(int(time.monotonic() * 1e6))

    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for name, (x, y, w, h) in rects:
            # Identical grabs read the same: OCR each distinct image once.
            distinct = dict.fromkeys(images[name])
            keys = list(distinct)
            for raw, text in zip(keys, pool.map(lambda r: ocr_line(pgm(r, w, h)), keys)):
                distinct[raw] = text
            results[name] = [(t, distinct[raw], raw) for t, raw in grabs[name]]
            if out_dir:
                with open(os.path.join(out_dir, name + "-sample.png"), "wb") as f:
                    f.write(png(grabs[name][len(grabs[name]) // 2][1], w, h))
                with open(os.path.join(out_dir, name + "-ocr.txt"), "w") as f:
                    for t, text, _ in results[name]:
                        f.write("%.6f\t%s\n" % (t, text))

    lines = []
    for name, rect in rects:
        reads, misread, bad = [], 0, {}
        for t, text, raw in results[name]:
            m = CLOCK.search(text)
            if not m:
                misread += 1
                bad[raw] = text
                continue
            hh, mm, ss, ms, frame = (int(g) for g in m.groups())
            shown = ((hh * 60 + mm) * 60 + ss) * 1000 + ms
            delay = day_ms(t) - shown
            if delay < -43200000:  # the grab is past midnight, the picture before it
                delay += 86400000
            if not -1000 < delay < 60000:  # a digit misread into an impossible time
                misread += 1
                bad[raw] = text
                continue
            reads.append((t, shown, frame, delay, raw, text))
        # The publisher draws frame n at its start + n / fps: clock minus frame time is the same
        # for every picture, give or take its drawing's lateness. A read off by half a frame
        # interval or more has a misread digit in its clock or its frame number.
        offsets = [shown - frame * 1000 / fps for _, shown, frame, _, _, _ in reads]
        centre = percentile(offsets, 50)
        delays, frames = [], {}
        for (t, shown, frame, delay, raw, text), offset in zip(reads, offsets):
            if abs(offset - centre) >= 500 / fps:
                misread += 1
                bad[raw] = text
                continue
            delays.append(delay)
            if frame not in frames:
                frames[frame] = (delay, t)
        if out_dir:  # the images that read wrong, to look at
            for i, (raw, text) in enumerate(bad.items()):
                with open(os.path.join(out_dir, "%s-misread-%d.pgm" % (name, i)), "wb") as f:
                    f.write(pgm(raw, rect[2], rect[3]))
                with open(os.path.join(out_dir, "%s-misread-%d.txt" % (name, i)), "w") as f:
                    f.write(text + "\n")
        first_delays = [d for d, _ in frames.values()]
        # Pictures a second: distinct frames over the time between the first sightings of the
        # first and the last of them.
        seen = sorted(t for _, t in frames.values())
        span = seen[-1] - seen[0] if len(seen) > 1 else 0
        # The time between the first sightings of consecutive frames (to the grab interval): how
        # evenly the pictures come.
        order = sorted(frames)
        intervals = [(frames[b][1] - frames[a][1]) * 1000 for a, b in zip(order, order[1:]) if b == a + 1]
        lines.append("%s grabs=%d images=%d misread=%d misread_images=%d median=%.1f p95=%.1f first_median=%.1f first_p95=%.1f "
                     "interval_p95=%.1f distinct=%d unseen=%d span=%.3f pictures_per_s=%.2f frame_range=%s"
                     % (name, len(results[name]), len(images[name]), misread, len(bad), percentile(delays, 50), percentile(delays, 95),
                        percentile(first_delays, 50), percentile(first_delays, 95), percentile(intervals, 95), len(frames),
                        max(frames) - min(frames) + 1 - len(frames) if frames else 0, span,
                        (len(frames) - 1) / span if span > 0 else float("nan"),
                        "%d-%d" % (min(frames), max(frames)) if frames else "-"))
    lines.append("grab_ms median=%.2f p95=%.2f"
                 % (percentile(grab_cost, 50) * 1000, percentile(grab_cost, 95) * 1000))
    lines.append("span_us from=%d to=%d" % tuple(span_us))
    return lines


# The trace's columns after shown_us, pts_ms and stamp_us, in the order a picture passes them.
STEPS = [("capture", 2), ("arrived", 4), ("decoding", 5), ("decoded", 6), ("scaled", 7), ("taken", 8),
         ("shown", 0), ("painted", 3)]


def stages(path, from_us, to_us):
    """One line a step of the pictures' way: "from->to median=M p95=P" in ms, then the whole way."""
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if line.startswith("#") or len(fields) < 9 or "-" in fields:
                continue
            rows.append([int(v) for v in fields])
    if not rows:
        return ["no pictures with every step timed"]
    rows = [r for r in rows if from_us <= r[0] <= to_us]
    if not rows:
        return ["no pictures within the grabs' span"]
    lines = []
    for (a, i), (b, j) in zip(STEPS, STEPS[1:]):
        steps = [(r[j] - r[i]) / 1000 for r in rows]
        lines.append("%s->%s median=%.1f p95=%.1f" % (a, b, percentile(steps, 50), percentile(steps, 95)))
    whole = [(r[3] - r[2]) / 1000 for r in rows]
    lines.append("capture->painted median=%.1f p95=%.1f pictures=%d"
                 % (percentile(whole, 50), percentile(whole, 95), len(rows)))
    return lines


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    if argv[1] == "stages":
        opts = dict(a[2:].split("=", 1) for a in argv[3:] if a.startswith("--"))
        for line in stages(argv[2], int(opts["from-us"]), int(opts["to-us"])):
            print(line)
        return
    screen = Screen()
    if argv[1] == "snapshot":
        with open(argv[2], "wb") as f:
            f.write(png(screen.grab(0, 0, screen.width, screen.height), screen.width, screen.height))
        return
    if argv[1] == "locate":
        for spec in argv[2:]:
            name, rect = parse_rect(spec)
            found = locate(screen, name, rect)
            print(name, ",".join(map(str, found)) if found else "-")
        return
    if argv[1] == "measure":
        opts = {"seconds": "5", "interval-ms": "8", "fps": "30", "out": ""}
        rects = []
        for arg in argv[2:]:
            if arg.startswith("--"):
                key, value = arg[2:].split("=", 1)
                opts[key] = value
            else:
                rects.append(parse_rect(arg))
        for line in measure(screen, rects, float(opts["seconds"]), float(opts["interval-ms"]),
                            float(opts["fps"]), opts["out"]):
            print(line)
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
