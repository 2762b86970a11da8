#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the suite need.
# Only what is missing is installed; safe to run again and again. The benchmarks' framework and
# yardsticks come too with --bench or KV_BENCH=ON (as ./test.sh passes it on): no other build makes
# the benchmarks, and the image libraries' development files they pull in are about a hundred
# packages.
set -euo pipefail

bench=
if [ "${1:-}" = "--bench" ] || [ "${KV_BENCH:-OFF}" = "ON" ]; then bench=1; fi

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # the test framework
  googletest libgtest-dev libgmock-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # the tool bar pictures are SVG drawings; Qt's own dialogs in the desktop's language
  qt6-svg-dev qt6-translations-l10n
  libsqlite3-dev sqlite3
  # readings of names (card program), with its dictionary
  libmecab-dev mecab-ipadic-utf8
  libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev libgif-dev libjbig-dev jbigkit-bin
  libtiff-dev libtiff-tools
  # Exif thumbnails of JPEG files (thumbnail library) and exiftool, which writes Exif thumbnails
  # into fixtures
  libexif-dev libimage-exiftool-perl
  # scanners: SANE (the tests use its "test" backend and scanimage as the oracle)
  libsane-dev sane-utils
  # metafiles: libwmf draws them (it needs the URW fonts to start); wmf2gd is the tests' oracle
  libwmf-dev libwmf-bin fonts-urw-base35
  # the card recognition engine: character reading and its image library, with the models for
  # Japanese (horizontal and vertical), English and page orientation, and the Japanese script
  # model for a second reading of worn lines (the engine reads without it)
  libtesseract-dev libleptonica-dev
  tesseract-ocr tesseract-ocr-jpn tesseract-ocr-jpn-vert tesseract-ocr-eng tesseract-ocr-osd
  tesseract-ocr-script-jpan
  # reference tools used by tests as oracles
  poppler-utils qpdf imagemagick img2pdf
  # INI files read back by an outside reader (the desk's folder layout, the scanner exchange files)
  crudini
  # printing through CUPS: the print test starts a scheduler of its own with a cups-pdf queue
  cups printer-driver-cups-pdf
  # the freedesktop Trash as other programs see it (trash-list), for the trash and restore tests
  trash-cli
  # the first-start and installation tests start the programs on a virtual X display and read
  # their windows' places (desktop-file-validate, below, checks the desktop entries too)
  xvfb x11-utils
  # the help process test presses F1 on the virtual display and finds the help window there
  xdotool
  # the virtual printer's driver renders printed PDF and PostScript with Ghostscript
  ghostscript
  # postal codes and name dictionaries, turned into the card program's data at build time
  skkdic-extra
  # the deskew tests' oracle of straightness
  libleptonica-dev
  # Japanese fonts for rendering
  fonts-ipafont-gothic fonts-ipafont-mincho fontconfig
  # more Japanese faces for the recognition test cards (IPA stays the desktop's Japanese face)
  fonts-ipaexfont-gothic fonts-ipaexfont-mincho fonts-noto-cjk
  # mail: SMTP through libcurl, the desktop's mail program (xdg-email), ZIP archives (libzip)
  libcurl4-openssl-dev xdg-utils libzip-dev
  # FTP over TLS: the sessions' own TLS layer (OpenSSL)
  libssl-dev
  # the mail decoder companion of the FTP client reads MIME mails with GMime
  libgmime-3.0-dev
  libxml2-dev
  # oracles of the mail and print tests: a local SMTP sink, the ZIP listing tools
  python3-aiosmtpd unzip
  # oracle of the contacts folder tests: a vCard reader and writer
  python3-vobject
  # office documents printed into images: LibreOffice converts them to PDF, headless
  libreoffice-writer-nogui libreoffice-calc-nogui
  # a real FTP server for the FTP tests (started per test on its own port and folder)
  vsftpd
  # passwords in the desktop's secret store; the tests start a private bus with a store of their
  # own (dbus-run-session, gnome-keyring) and read it back with secret-tool. The keyring asks for
  # a session bus package: dbus-x11 is one; the default one brings systemd and its login manager
  # onto a machine without them (eleven packages that no program or test uses)
  libsecret-1-dev dbus dbus-x11 gnome-keyring libsecret-tools
  # the oracle of the start-up entries the installer helpers write
  desktop-file-utils
  # used by tests (tmpfs mounts, process helpers)
  util-linux procps
)

if [ -n "$bench" ]; then
  packages+=(
    # the benchmark framework
    libbenchmark-dev
    # yardsticks: libvips (the image-file service, the thumbnails; vipsthumbnail), GraphicsMagick
    # (thumbnails), pixman (the DIB routines' scaling and rotation)
    libvips-dev libvips-tools graphicsmagick libpixman-1-dev
  )
fi

# One query for every package (a query each read the package database seventy times over).
declare -A installed=()
while IFS=' ' read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# vsftpd is only a test tool here: the system service its package starts (port 21, logins of the
# machine's users) is switched off again when this script installed it.
if printf '%s\n' "${missing[@]}" | grep -qx vsftpd && command -v systemctl >/dev/null 2>&1; then
  $SUDO systemctl disable --now vsftpd >/dev/null 2>&1 || true
fi
