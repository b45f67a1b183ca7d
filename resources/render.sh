#!/bin/sh
# Re-renders every PNG and the Windows icon from the SVG sources in this folder.
# Needs the Debian packages librsvg2-bin (rsvg-convert) and imagemagick (convert, for the .ico):
#   apt-get install -y librsvg2-bin imagemagick
# The SVGs hold outlines only, so no fonts are needed to render them.
set -eu
cd "$(dirname "$0")"

rsvg-convert -w 100 -h 100 emblem.svg   -o emblem.png
rsvg-convert -w 329 -h 105 wordmark.svg -o wordmark.png

mkdir -p icons
for s in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$s" -h "$s" app-icon.svg -o "icons/app-icon-$s.png"
done

# Multi-size Windows icon: 16, 24, 32, 48 and 256 px, 32-bit with alpha.
convert icons/app-icon-16.png icons/app-icon-24.png icons/app-icon-32.png \
        icons/app-icon-48.png icons/app-icon-256.png app-icon.ico

echo "rendered: emblem.png wordmark.png icons/app-icon-*.png app-icon.ico"
