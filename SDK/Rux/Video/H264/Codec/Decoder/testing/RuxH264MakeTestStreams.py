"""The decoder's test streams and their reference checksums, made once per test run into the
build tree: libx264 through ffmpeg over a covering set of its settings, libopenh264's encoder
through the RuxH264Openh264Encode generator, and one stream joining two of different sizes and
entropy modes. Each stream NAME gets NAME.264 (Annex B) and NAME.md5 (ffmpeg's framemd5 of its
decoded pictures); streams.txt lists "NAME FRAMES" per line.

Scalable streams (libopenh264, two spatial layers at 2:1 and two or three temporal layers) are
listed in svcstreams.txt instead: NAME.264 is the whole stream, NAME.base.md5 ffmpeg's checksums
of its base layer (the stream without NAL unit types 14, 15 and 20, written as NAME.base.264) and
NAME.top.md5 those libopenh264's own decoder (the RuxH264Openh264Decode program) gives for its top
layer.

    RuxH264MakeTestStreams.py make  OUT --ffmpeg PATH --encoder PATH --decoder PATH
    RuxH264MakeTestStreams.py check OUT
    RuxH264MakeTestStreams.py seeds OUT CORPUS

seeds: copies every stream into CORPUS as a seed of the decoder's fuzz target, behind the first
byte that has it fed unit by unit to a decoder of one layer, or of two for the scalable streams.

check: ffmpeg decoded every listed stream without a word at -v error (NAME.log, written while
the checksums were made), its checksum file holds one line per expected frame, and no NAL unit
exceeds the 100000 bytes the decoder takes.
A missing tool fails; nothing is downloaded.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

MAX_NAL_BYTES = 100000
# Encoders run side by side, one per core up to four (CI has two).
JOBS = max(1, min(4, os.cpu_count() or 1))

SOURCES = {
    "testsrc2": "testsrc2=size={w}x{h}:rate=30",
    "mandelbrot": "mandelbrot=size={w}x{h}:rate=30",
    # Temporal and uniform noise over mid grey: nothing for prediction to find.
    "noise": "color=c=0x808080:size={w}x{h}:rate=30,noise=alls=16:allf=t+u",
}

PROFILES = {
    "baseline": ["-profile:v", "baseline"],
    "main": ["-profile:v", "main"],
    "high": ["-profile:v", "high"],
    "high-no8x8": ["-profile:v", "high"],
    "high-cavlc": ["-profile:v", "high"],
}
PROFILE_PARAMS = {"high-no8x8": ["8x8dct=0"], "high-cavlc": ["cabac=0"]}

# (profile, source, width, height, extra x264 parameters): every profile, every source at every
# size, and each of slices=4, ref=3, weightp=2, deblock=-2,1, no-deblock=1, keyint=10 at least
# once; qp=1 on noise under CABAC and CAVLC for large levels (sizes whose NAL units stay within
# the decoder's limit).
X264 = [
    ("baseline", "testsrc2", 176, 144, ["slices=4", "keyint=10"]),
    ("main", "mandelbrot", 352, 288, ["ref=3", "weightp=2"]),
    ("high", "noise", 176, 144, ["qp=1"]),
    ("high-no8x8", "testsrc2", 1280, 720, ["deblock=-2,1"]),
    ("high-cavlc", "mandelbrot", 1278, 718, ["slices=4", "no-deblock=1"]),
    ("baseline", "mandelbrot", 1280, 720, ["ref=3"]),
    ("high", "testsrc2", 1278, 718, ["weightp=2"]),
    ("baseline", "noise", 352, 288, ["qp=1", "slices=4"]),
    ("high-cavlc", "testsrc2", 352, 288, ["ref=3", "deblock=-2,1"]),
    ("main", "noise", 1280, 720, ["slices=4", "keyint=10"]),
    ("high", "noise", 1278, 718, ["slices=4"]),
    ("high", "mandelbrot", 176, 144, ["slices=4", "ref=3", "weightp=2"]),
    ("main", "testsrc2", 16, 16, ["keyint=10"]),
    ("baseline", "mandelbrot", 16, 16, []),
    # The second IDR picture after frame_num 14 and 15 of a 4-bit frame_num, four slices each:
    # the edited-stream tests withhold the last slice before it.
    ("main", "testsrc2", 176, 144, ["slices=4", "keyint=15"]),
    ("high-cavlc", "mandelbrot", 176, 144, ["slices=4", "keyint=16"]),
]

# (name, source, width, height, generator options)
OPENH264 = [
    ("oh264-cavlc-slices4-testsrc2-352x288", "testsrc2", 352, 288, ["slices=4"]),
    ("oh264-cabac-mandelbrot-176x144", "mandelbrot", 176, 144, ["cabac"]),
    ("oh264-temporal3-noise-176x144", "noise", 176, 144, ["temporal=3"]),
    ("oh264-ltr-testsrc2-176x144", "testsrc2", 176, 144, ["ltr"]),
    ("oh264-cabac-slices-temporal-ltr-testsrc2-1280x720", "testsrc2", 1280, 720,
     ["cabac", "slices=4", "temporal=2", "ltr"]),
]

# (name, source, width, height, generator options): two spatial layers (the lower one half the
# size), few and small pictures, since each is decoded under the sanitizers by two decoders.
SVC = [
    # Room for two references: a concealed reference picture stored for the time being leaves the
    # one its late slices predict from in place.
    ("oh264-svc2-temporal2-refs2-testsrc2-160x96", "testsrc2", 160, 96,
     ["spatial=2", "temporal=2", "refs=2"]),
    # Two slices in the top layer (the base is too small for a second one).
    ("oh264-svc2-temporal3-slices2-mandelbrot-160x96", "mandelbrot", 160, 96,
     ["spatial=2", "temporal=3", "slices=2"]),
]
SVC_FRAMES = 9
SVC_ONLY_TYPES = (14, 15, 20)

# A stream of one size and entropy mode followed by another: the SPS changes at the IDR.
JOINED = ("joined-baseline-176x144-main-352x288",
          ["x264-baseline-testsrc2-176x144", "x264-main-mandelbrot-352x288"])


def frames_for(width, height):
    # A few dozen pictures, fewer where each picture is large: the decoder runs under the
    # sanitizers in CI.
    return 24 if width * height <= 352 * 288 else 12


def x264_name(profile, source, width, height):
    return "x264-%s-%s-%dx%d" % (profile, source, width, height)


# One thread per tool: the jobs already run side by side.
def run(command, what):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (what, result.returncode,
                                                   result.stderr.decode(errors="replace")[-2000:]))
    return result


def lavfi(source, width, height):
    return ["-f", "lavfi", "-i", SOURCES[source].format(w=width, h=height)]


def make_x264(ffmpeg, out, entry):
    profile, source, width, height, params = entry
    name = x264_name(profile, source, width, height)
    x264_params = ":".join(["bframes=0"] + PROFILE_PARAMS.get(profile, []) + params)
    run([ffmpeg, "-v", "error", "-nostdin"] + lavfi(source, width, height) +
        ["-frames:v", str(frames_for(width, height)), "-pix_fmt", "yuv420p", "-c:v", "libx264",
         "-threads", "1"] +
        PROFILES[profile] + ["-x264-params", x264_params, "-f", "h264", "-y",
                             os.path.join(out, name + ".264")], name)
    return name, frames_for(width, height)


def make_openh264(ffmpeg, encoder, out, entry, frames=None):
    name, source, width, height, options = entry
    frames = frames or frames_for(width, height)
    raw = os.path.join(out, name + ".yuv")
    run([ffmpeg, "-v", "error", "-nostdin"] + lavfi(source, width, height) +
        ["-frames:v", str(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", raw],
        name + " source")
    try:
        run([encoder, raw, str(width), str(height), str(frames), os.path.join(out, name + ".264")] +
            options, name)
    finally:
        os.remove(raw)
    return name, frames


# The checksums' decode is also the silence check: what ffmpeg says at -v error goes to NAME.log.
def make_md5(ffmpeg, out, name):
    result = run([ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-i",
                  os.path.join(out, name + ".264"),
                  "-fps_mode", "passthrough", "-autoscale", "0", "-f", "framemd5", "-pix_fmt",
                  "yuv420p", "-"], name + " checksums")
    with open(os.path.join(out, name + ".md5"), "wb") as f:
        f.write(result.stdout)
    with open(os.path.join(out, name + ".log"), "wb") as f:
        f.write(result.stderr)


def nal_units(data):
    """(start, end) of each NAL unit of an Annex B stream, its start code included."""
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i)
        i = data.find(b"\x00\x00\x01", i + 3)
    return [(s, starts[k + 1] if k + 1 < len(starts) else len(data))
            for k, s in enumerate(starts)]


def make_svc(ffmpeg, encoder, decoder, out, entry):
    name, _, _, _, _ = entry
    make_openh264(ffmpeg, encoder, out, entry, SVC_FRAMES)
    with open(os.path.join(out, name + ".264"), "rb") as f:
        data = f.read()
    base = b"".join(data[s:e] for s, e in nal_units(data)
                    if data[s + 3] & 0x1F not in SVC_ONLY_TYPES)
    with open(os.path.join(out, name + ".base.264"), "wb") as f:
        f.write(base)
    make_md5(ffmpeg, out, name + ".base")
    result = run([decoder, os.path.join(out, name + ".264")], name + " top layer checksums")
    with open(os.path.join(out, name + ".top.md5"), "wb") as f:
        f.write(result.stdout)
    return name, SVC_FRAMES


def make(args):
    if not args.ffmpeg or not os.access(args.ffmpeg, os.X_OK):
        raise RuntimeError("ffmpeg not found (tools/install-deps.sh installs it)")
    if not args.encoder or not os.access(args.encoder, os.X_OK):
        raise RuntimeError("the libopenh264 generator was not built: libopenh264-dev is missing "
                           "(tools/install-deps.sh installs it)")
    if not args.decoder or not os.access(args.decoder, os.X_OK):
        raise RuntimeError("the libopenh264 decoding program was not built: libopenh264-dev is "
                           "missing (tools/install-deps.sh installs it)")
    os.makedirs(args.out, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        svc_jobs = [pool.submit(make_svc, args.ffmpeg, args.encoder, args.decoder, args.out, e)
                    for e in SVC]
        jobs = [pool.submit(make_x264, args.ffmpeg, args.out, e) for e in X264]
        jobs += [pool.submit(make_openh264, args.ffmpeg, args.encoder, args.out, e)
                 for e in OPENH264]
        streams = [j.result() for j in jobs]
        svc_streams = [j.result() for j in svc_jobs]
    with open(os.path.join(args.out, "svcstreams.txt"), "w") as f:
        for name, count in svc_streams:
            f.write("%s %d\n" % (name, count))
    frames = dict(streams)
    joined_name, parts = JOINED
    with open(os.path.join(args.out, joined_name + ".264"), "wb") as joined:
        for part in parts:
            with open(os.path.join(args.out, part + ".264"), "rb") as f:
                joined.write(f.read())
    streams.append((joined_name, sum(frames[p] for p in parts)))
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for job in [pool.submit(make_md5, args.ffmpeg, args.out, n) for n, _ in streams]:
            job.result()
    with open(os.path.join(args.out, "streams.txt"), "w") as f:
        for name, count in streams:
            f.write("%s %d\n" % (name, count))


def nal_sizes(data):
    """Sizes of the NAL units of an Annex B stream, start codes and trailing zeros excluded."""
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = data.find(b"\x00\x00\x01", i + 3)
    sizes = []
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        sizes.append(end - s)
    return sizes


def listed(out, list_name):
    with open(os.path.join(out, list_name)) as f:
        return [line.split() for line in f if line.strip()]


def checksum_count(path):
    with open(path) as f:
        return len([line for line in f if line.strip() and not line.startswith("#")])


def check(args):
    failures = []
    failed = set()
    entries = listed(args.out, "streams.txt")
    svc_entries = listed(args.out, "svcstreams.txt")
    for name, frames in svc_entries:
        # The base layer's checksums are checked with the streams below; the top layer's here.
        top = checksum_count(os.path.join(args.out, name + ".top.md5"))
        if top != int(frames):
            failures.append("%s: %d top-layer checksums for %s frames" % (name, top, frames))
            failed.add(name)
        with open(os.path.join(args.out, name + ".264"), "rb") as f:
            data = f.read()
        types = set(data[s + 3] & 0x1F for s, _ in nal_units(data))
        if not {14, 15, 20} <= types:
            failures.append("%s: NAL unit types %s, no scalable layer" % (name, sorted(types)))
            failed.add(name)
    entries += [[name + ".base", frames] for name, frames in svc_entries]
    for name, frames in entries:
        stream = os.path.join(args.out, name + ".264")
        with open(os.path.join(args.out, name + ".log"), "rb") as f:
            said = f.read()
        if said:
            failures.append("%s: ffmpeg says %r" % (name, said[-500:]))
        count = checksum_count(os.path.join(args.out, name + ".md5"))
        if count != int(frames):
            failures.append("%s: %d checksums for %s frames" % (name, count, frames))
        with open(stream, "rb") as f:
            sizes = nal_sizes(f.read())
        if not sizes or max(sizes) > MAX_NAL_BYTES:
            failures.append("%s: NAL units of up to %d bytes" % (name, max(sizes or [0])))
        if failures and failures[-1].startswith(name + ":"):
            failed.add(name)
    for failure in failures:
        print(failure)
    print("%d passed, %d failed" % (len(entries) + len(svc_entries) - len(failed), len(failed)))
    return 1 if failures or not entries or not svc_entries else 0


def seeds(args):
    os.makedirs(args.corpus, exist_ok=True)
    for list_name, mode in (("streams.txt", b"\x00"), ("svcstreams.txt", b"\x02")):
        for name, _ in listed(args.out, list_name):
            with open(os.path.join(args.out, name + ".264"), "rb") as f:
                data = f.read(60000)
            with open(os.path.join(args.corpus, name + ".264"), "wb") as f:
                f.write(mode + data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["make", "check", "seeds"])
    parser.add_argument("out")
    parser.add_argument("corpus", nargs="?")
    parser.add_argument("--ffmpeg")
    parser.add_argument("--encoder")
    parser.add_argument("--decoder")
    args = parser.parse_args()
    try:
        if args.mode == "make":
            make(args)
            return 0
        if args.mode == "seeds":
            if not args.corpus:
                raise RuntimeError("seeds needs the corpus directory")
            seeds(args)
            return 0
        return check(args)
    except (RuntimeError, OSError) as e:
        print(e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
