#!/usr/bin/env bash
# Redraws the placeholder splash picture and icon (ImageMagick 6).
set -euo pipefail
cd "$(dirname "$0")"
stars=""
for p in 30,20 70,60 120,35 200,75 250,25 380,40 160,100 20,95 230,110 390,120; do stars="$stars point $p"; done
convert -size 404x404 gradient:'#141d3a'-'#b9a98a' \
  -fill '#fff8e0' -draw "$stars" \
  \( -size 404x404 xc:none -fill '#f6ecd0' -draw "circle 345,125 345,145" \) -composite \
  \( -size 404x404 xc:none -fill '#3b4a6b' -draw "polygon 0,200 60,135 110,175 170,105 240,185 300,150 404,200 404,240 0,240" \) -composite \
  \( -size 404x404 xc:none -fill '#24324f' -draw "polygon 0,230 80,180 150,218 220,170 290,212 350,185 404,215 404,240 0,240" \) -composite \
  \( -size 404x404 xc:none -fill '#efe3c4' -draw "rectangle 0,236 404,404" \) -composite \
  \( -size 404x404 xc:none -fill '#a8956a' -draw "rectangle 0,236 404,238" \) -composite \
  \( -size 404x404 xc:none -fill '#a8956a' -draw "rectangle 60,380 344,381" \) -composite \
  -fill '#f6ecd0' -font DejaVu-Serif-Bold -pointsize 32 -gravity north -annotate +0+40 'PATCHMERE' \
  -depth 8 -strip splash.png
convert -size 64x64 xc:'#1d2b53' -fill '#e8d9b5' -draw "polygon 4,52 20,26 32,40 44,18 60,52" \
  -fill '#f6ecd0' -draw "circle 48,14 48,20" -depth 8 -strip icon.png
