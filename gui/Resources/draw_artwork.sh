#!/usr/bin/env bash
# Draws the framework's icons (48x48 PNG) with ImageMagick. The PNG files are
# kept in the tree; run this again only to change the artwork.
set -euo pipefail
cd "$(dirname "$0")"

icon() {  # icon NAME DRAW-ARGS...
  local name=$1
  shift
  convert -size 48x48 xc:none -strokewidth 2 "$@" -strip -define png:exclude-chunks=date,time "$name"
}

# Pieces the server icons share: a rack with two drive slots and a lamp.
server=(-fill '#8a96a3' -stroke '#3d4753' -draw 'roundrectangle 4,6 30,42 3,3'
        -fill '#3d4753' -stroke none -draw 'rectangle 8,12 26,15' -draw 'rectangle 8,19 26,22'
        -fill '#5fd35f' -draw 'circle 23,35 25,35')

icon Information.png -fill '#2f6fd0' -stroke '#1b4a94' -draw 'circle 24,24 24,3' \
  -fill white -stroke none -draw 'circle 24,13 24,9.5' -draw 'roundrectangle 21,19 27,37 2,2'
icon Warning.png -fill '#f2c12e' -stroke '#8a6a00' -draw 'polygon 24,4 45,42 3,42' \
  -fill '#2b2b2b' -stroke none -draw 'roundrectangle 22,15 26,31 2,2' -draw 'circle 24,36.5 24,34.5'
icon Error.png -fill '#d23a2e' -stroke '#86201a' -draw 'circle 24,24 24,3' \
  -stroke white -strokewidth 5 -draw 'line 16,16 32,32' -draw 'line 32,16 16,32'

icon Server.png "${server[@]}" -fill '#8a96a3' -stroke '#3d4753' -strokewidth 2 -draw 'roundrectangle 26,14 44,42 3,3' \
  -fill '#3d4753' -stroke none -draw 'rectangle 30,19 40,21' -draw 'rectangle 30,25 40,27'
icon ServerArrows.png "${server[@]}" -stroke '#1b7d3a' -strokewidth 3 -fill none \
  -draw 'line 32,16 45,16' -draw 'line 33,32 46,32' -fill '#1b7d3a' -stroke none \
  -draw 'polygon 45,11 45,21 48,16' -draw 'polygon 33,27 33,37 29,32'
icon ServerEMail.png "${server[@]}" -fill white -stroke '#6b4d1f' -draw 'rectangle 24,24 46,40' \
  -fill none -draw 'polyline 24,24 35,33 46,24'
icon ServerLock.png "${server[@]}" -fill none -stroke '#6b5a14' -strokewidth 3 -draw 'arc 28,16 42,32 180,360' \
  -fill '#e0b22c' -stroke '#6b5a14' -strokewidth 2 -draw 'roundrectangle 25,24 45,42 2,2' \
  -fill '#6b5a14' -stroke none -draw 'circle 35,32 35,30'
icon ServerBook.png "${server[@]}" -fill '#b5402c' -stroke '#5c1d12' -draw 'rectangle 26,20 44,42' \
  -fill '#f4ead2' -stroke none -draw 'rectangle 29,22 42,40' -fill '#5c1d12' -draw 'rectangle 26,20 29,42'
icon ServerClock.png "${server[@]}" -fill white -stroke '#2b3a55' -draw 'circle 35,31 35,20' \
  -stroke '#2b3a55' -strokewidth 2 -draw 'line 35,31 35,24' -draw 'line 35,31 40,33'
icon ServerEarthLink.png "${server[@]}" -fill '#3d8fd6' -stroke '#1d4f7d' -draw 'circle 35,31 35,20' \
  -fill '#5aa84c' -stroke none -draw 'ellipse 32,28 4,5 0,360' -draw 'ellipse 39,35 3,3 0,360' \
  -fill none -stroke '#1d4f7d' -strokewidth 1 -draw 'ellipse 35,31 4,11 0,360' -draw 'line 24,31 46,31'
icon ServerCertificate.png "${server[@]}" -fill '#fbf6e6' -stroke '#7a6a3a' -draw 'rectangle 24,18 46,38' \
  -stroke '#7a6a3a' -strokewidth 1 -draw 'line 27,23 43,23' -draw 'line 27,27 38,27' \
  -fill '#c8342c' -stroke none -draw 'circle 40,36 40,32' -draw 'polygon 37,38 35,45 39,42 41,45 42,38'
icon Certificate.png -fill '#fbf6e6' -stroke '#7a6a3a' -draw 'rectangle 4,8 44,38' \
  -stroke '#7a6a3a' -strokewidth 1 -draw 'line 9,15 39,15' -draw 'line 9,20 33,20' -draw 'line 9,25 27,25' \
  -fill '#c8342c' -stroke none -draw 'circle 36,33 36,27' -draw 'polygon 32,36 29,46 34,42 37,46 40,36'
icon DiskKey.png -fill '#9aa4ad' -stroke '#3d4753' -draw 'roundrectangle 3,18 39,40 3,3' \
  -fill '#5fd35f' -stroke none -draw 'circle 33,34 34.5,34' \
  -fill '#e0b22c' -stroke '#6b5a14' -strokewidth 2 -draw 'circle 20,10 20,4' -draw 'line 25,10 45,10' \
  -draw 'line 40,10 40,15' -draw 'line 44,10 44,14'
icon FloppyDrive.png -fill '#2e4e86' -stroke '#17284a' -draw 'polygon 5,5 38,5 43,10 43,43 5,43' \
  -fill '#c9ced6' -stroke none -draw 'rectangle 13,5 33,17' -fill '#2e4e86' -draw 'rectangle 26,7 30,15' \
  -fill white -draw 'rectangle 10,25 38,43'
icon Keys.png -fill '#e0b22c' -stroke '#6b5a14' -strokewidth 2 -draw 'circle 12,14 12,7' -draw 'line 17,19 40,42' \
  -draw 'line 34,36 38,32' -draw 'line 38,40 42,36' \
  -fill '#c0c6cc' -stroke '#4d555c' -draw 'circle 36,14 36,7' -draw 'line 31,19 8,42' -draw 'line 14,36 10,32'
