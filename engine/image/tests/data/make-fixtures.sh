#!/usr/bin/env bash
# Regenerates the small image files the decoder tests read, with
# ImageMagick 6, from four source pictures written here as text. The tests
# hold the same pictures as tables; keep the two in step.
#   A: 4 × 3 opaque colours   B: A's layout with alpha
#   G: 4 × 3 greys            W: 4 × 3 black and white
set -euo pipefail
cd "$(dirname "$0")"
im=/usr/bin/convert-im6.q16
[ -x "$im" ] || im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf 'P3\n4 3\n255\n255 0 0  0 255 0  0 0 255  255 255 255\n0 0 0  128 128 128  255 255 0  0 255 255\n255 0 255  10 20 30  200 100 50  64 32 16\n' > "$tmp/a.ppm"
printf 'P7\nWIDTH 4\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' > "$tmp/b.pam"
printf '\xff\x00\x00\xff\xc8\x64\x32\x80\x00\x00\xff\x00\xff\xff\xff\xff' >> "$tmp/b.pam"
printf '\x00\x00\x00\xff\x80\x80\x80\x40\xff\xff\x00\xff\x00\xff\xff\xc8' >> "$tmp/b.pam"
printf '\xff\x00\xff\xff\x0a\x14\x1e\xff\x28\x50\x78\x20\x40\x20\x10\xff' >> "$tmp/b.pam"
printf 'P2\n4 3\n255\n0 17 34 51\n68 85 102 119\n136 153 170 187\n' > "$tmp/g.pgm"
printf 'P1\n4 3\n1 0 1 0\n0 1 0 1\n1 1 0 0\n' > "$tmp/w.pbm"

a="$tmp/a.ppm" b="$tmp/b.pam" g="$tmp/g.pgm" w="$tmp/w.pbm"
# JPEG and lossy WebP blur within 8 × 8 blocks: their source is A with each
# pixel blown up to one block.
"$im" "$a" -sample 800% "$tmp/a8.ppm"
a8="$tmp/a8.ppm"

"$im" "$a" png24:a-rgb.png
"$im" "$a" png8:a-palette.png
"$im" "$a" -depth 16 png48:a-16.png
"$im" "$g" -define png:color-type=0 g-grey.png
"$im" "$b" png32:b-rgba.png
"$im" "$b" -interlace PNG png32:b-interlaced.png
"$im" "$a8" -quality 100 -sampling-factor 1x1 a8.jpg
"$im" "$a8" -quality 100 -sampling-factor 1x1 -colorspace CMYK a8-cmyk.jpg
"$im" "$g" g-grey.jpg
"$im" "$a" -transparent black a-transparent.gif
"$im" "$b" -define webp:lossless=true b-lossless.webp
"$im" "$a8" -quality 100 a8-lossy.webp
"$im" "$b" -compress none b-rgba.tif
"$im" "$b" -compress lzw b-lzw.tif
"$im" "$a" -depth 16 -compress none a-16.tif
"$im" "$b" -define quantum:format=floating-point -depth 32 -compress zip b-float.tif
"$im" "$a" bmp3:a-24.bmp
"$im" "$a" -type Palette bmp3:a-palette.bmp
"$im" "$b" bmp:b-32.bmp
"$im" "$b" b.ico
"$im" "$a" a-raw.ppm
"$im" "$a" -compress none a-plain.ppm
"$im" "$g" g-raw.pgm
"$im" "$g" -depth 16 g-16.pgm
"$im" "$w" w-raw.pbm
"$im" "$w" -compress none w-plain.pbm
cp "$b" b.pam
