#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Fast when everything is present: apt-get update runs only when a package is missing.
set -euo pipefail

packages=(
  # build tools
  cmake ninja-build g++ ccache python3 pkg-config make git clang-format
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # reference pixel kernels for the video tests and benchmarks
  libyuv-dev
  # desktop application
  qt6-base-dev qt6-tools-dev qt6-l10n-tools
  # the camera-control and lecture-mode state machines
  qt6-scxml-dev
  # the outgoing call's ring
  qt6-multimedia-dev
  # TLS, HTTP, SRTP, audio codecs
  libssl-dev openssl libcurl4-openssl-dev libsrtp2-dev libspeex-dev libspeexdsp-dev
  # the system CA bundle that the certificate store links to
  ca-certificates
  # devices
  libasound2-dev libpulse-dev pulseaudio libv4l-dev
  # the microphone tests: pactl, pacat and parec, ALSA's "pulse" PCM, and the ALSA tools
  pulseaudio-utils libasound2-plugins alsa-utils
  # X11 and OpenGL
  libx11-dev libxfixes-dev libxrandr-dev libxrender-dev libxext-dev libxss-dev libgl-dev
  libglu1-mesa-dev xvfb xauth
  # the screen manager's and capturers' tests: xrandr changes modes, edid-decode reads EDIDs
  x11-xserver-utils edid-decode
  # outside readers of the video windows under Xvfb: xprop, xwininfo, xdpyinfo (x11-utils),
  # xwd (x11-apps), xdotool; xev (x11-utils) as the application the user types in
  x11-utils x11-apps xdotool
  # a window manager for the tests of decorated windows, and wmctrl to drive it
  openbox wmctrl
  # the autostart entry's check
  desktop-file-utils
  # the tray host of the desktop program's process tests
  trayer
  # the image widgets' pixel references and window captures (convert, compare, import)
  imagemagick
  # the program's pictures (tools/make-images.py): the icon theme's symbolic icons, rendered
  adwaita-icon-theme librsvg2-bin
  # the room details window's copied links read back from the test server's clipboard
  xclip
  # the desktop windows' visible texts read over AT-SPI (its bus and registry come with it)
  python3-pyatspi
  # ping(8), the yardstick of the statistics window's media-server ping
  iputils-ping
  # the OpenGL renderer's tests: glxinfo checks the test server's GLX, glslangValidator the
  # shader texts
  mesa-utils glslang-tools
  # the built-in font's generator and its checks: DejaVu Sans, read with fontTools and
  # triangulated by ear clipping
  fonts-dejavu-core python3-fonttools python3-mapbox-earcut
  # test-only peers and references (libopenh264-dev: the decoder's second test-stream encoder)
  libexpat1-dev libxml2-utils coturn socat iproute2 tshark ffmpeg libopenh264-dev
  # audio signals and their analysis for the audio tests (speech from espeak-ng)
  sox python3-numpy python3-scipy espeak-ng
  # the FFT benchmark's yardstick
  libfftw3-dev
  # the portal answer benchmark's yardstick
  libxml2-dev
  # outside checks of the Speex plug-in: speexdec, and Ogg for its files
  speex libogg-dev
  # DTMF decoding for the tone generator test
  multimon-ng
  # HTTP proxies for the web-proxy tunnel tests: squid (Basic and NTLM helpers), tinyproxy,
  # stunnel4 for TLS to the proxy, htpasswd, and DES for the verifying NTLM proxy
  squid tinyproxy stunnel4 apache2-utils python3-cryptography
  # the reference HTTP client of the portal HTTP tests
  curl
  # the local helper endpoint's tests read every answer as an HTTP client would
  python3-h11
  # the e-mail composer's program (xdg-email) and, in its tests, xdg-mime
  xdg-utils
  # the calendar invitation's outside readers: Python's iCalendar parser and libical's checks
  python3-icalendar libical-dev
  # the remembered sign-in's key in the Secret Service, and a keyring on a private session bus
  # for its real-library tests
  libsecret-1-dev libsecret-tools gnome-keyring dbus
  # the two-desktop run: the accessibility bus its driver reads the programs' windows over
  at-spi2-core
  # fuzzing
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer once, non-interactively.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections 2>/dev/null || true
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
