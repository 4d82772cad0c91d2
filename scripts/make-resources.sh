#!/usr/bin/env bash
# Draws the start screen's two pictures with ImageMagick. The outputs are committed; run this
# only to change them. "startup_background.png" deliberately holds JPEG data: the loader must
# recognise the format from the bytes, not the name.
set -euo pipefail
cd "$(dirname "$0")/../resources"

convert -size 1920x1080 \
  radial-gradient:'#3a2a10'-'#0b0d12' \
  \( -size 1920x1080 xc:none -fill 'rgba(242,167,27,0.10)' \
     -draw 'circle 1500,260 1500,620' -draw 'circle 380,860 380,1140' -blur 0x60 \) -composite \
  \( -size 1920x1080 xc:none -stroke 'rgba(255,201,77,0.18)' -strokewidth 3 -fill none \
     -draw 'path "M 0,700 C 300,560 600,840 960,700 S 1620,560 1920,700"' \
     -draw 'path "M 0,760 C 320,620 640,900 960,760 S 1600,620 1920,760"' \
     -draw 'path "M 0,820 C 340,680 680,960 960,820 S 1580,680 1920,820"' -blur 0x2 \) -composite \
  -quality 88 jpeg:startup_background.png

convert -size 1024x1024 xc:none \
  -fill '#8a6410' -draw 'roundrectangle 64,64 960,960 200,200' \
  -fill '#f2a71b' -draw 'roundrectangle 96,96 928,928 180,180' \
  -fill '#14171c' -draw 'circle 512,512 512,200' \
  -fill '#ffc94d' -draw 'circle 512,512 512,300' \
  -fill '#14171c' -draw 'circle 512,512 512,430' \
  -fill '#ffc94d' -draw 'rectangle 492,180 532,340' \
  png32:app_icon.png
