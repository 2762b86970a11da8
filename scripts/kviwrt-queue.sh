#!/usr/bin/env bash
# Sets up the CUPS queue of the suite's virtual printer, "Kelvara Pro DovovIduvid" (queue name
# Kelvara_Pro_DovovIduvid), on this machine. Run as root, with the folder of the installed (or
# built) programs:   sudo scripts/kviwrt-queue.sh build/release/bin
# Remove it again:   sudo scripts/kviwrt-queue.sh --remove
#
# The backend is kviwrt itself. CUPS runs a backend that only root may execute as root, so kviwrt
# can become the job's user; it then hands the job to that user's KviwrtK, which prints it in the
# user's session (the settings dialog needs it). The queue takes PDF and PostScript as they are.
set -euo pipefail

queue=Kelvara_Pro_DovovIduvid
backend_dir=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/backend

if [ "${1:-}" = "--remove" ]; then
  lpadmin -x "$queue" 2>/dev/null || true
  rm -f "$backend_dir/kviwrt"
  exit 0
fi

bin=$(realpath "${1:?usage: kviwrt-queue.sh <folder of kviwrt> | --remove}")
[ -x "$bin/kviwrt" ] && [ -x "$bin/KviwrtK" ] || { echo "no kviwrt and KviwrtK in $bin" >&2; exit 1; }

install -d "$backend_dir"
ln -sfn "$bin/kviwrt" "$backend_dir/kviwrt"
chmod 0700 "$bin/kviwrt"

ppd=$(mktemp --suffix=.ppd)
trap 'rm -f "$ppd"' EXIT
cat > "$ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KVIWRT.PPD"
*Manufacturer: "Kelvara"
*Product: "(Kelvara Pro DovovIduvid)"
*ModelName: "Kelvara Pro DovovIduvid"
*ShortNickName: "Kelvara Pro DovovIduvid"
*NickName: "Kelvara Pro DovovIduvid"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/pdf application/pdf 0 -"
*cupsFilter2: "application/postscript application/postscript 0 -"
*OpenUI *Resolution/Resolution: PickOne
*DefaultResolution: 200dpi
*Resolution 200dpi/200 dpi: ""
*Resolution 300dpi/300 dpi: ""
*Resolution 400dpi/400 dpi: ""
*CloseUI: *Resolution
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*ImageableArea Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
*PaperDimension Letter: "612 792"
PPD

lpadmin -p "$queue" -D "Kelvara Pro DovovIduvid" -v kviwrt:/ -P "$ppd" -E
echo "queue $queue set up; print with: lp -d $queue FILE"
