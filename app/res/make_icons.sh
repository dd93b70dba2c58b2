#!/bin/sh
# Draws the program's own icons with ImageMagick. The PNG files are committed; run this only
# to change them. -strip keeps the files free of time stamps, so a re-run changes nothing.
set -e
cd "$(dirname "$0")"

folder() { # name colour dark [open]
  if [ "$4" = open ]; then
    body="polygon 4,16 44,16 40,42 2,42"
  else
    body="roundrectangle 3,14 45,42 3,3"
  fi
  convert -size 48x48 xc:none \
    -fill "$3" -stroke "$3" -draw "roundrectangle 3,8 20,18 3,3" \
    -fill "$3" -draw "roundrectangle 3,12 45,42 3,3" \
    -fill "$2" -stroke "$3" -strokewidth 1 -draw "$body" \
    -fill "#ffffff60" -stroke none -draw "rectangle 6,18 40,20" \
    -strip "$1"
}
folder folder_red_open.png "#e0483c" "#9c2a21" open
folder folder_green.png "#3fae5c" "#23703a"
folder folder_violet.png "#9164cf" "#5b3790"
folder folder_yellow.png "#efbd34" "#a67d12"

convert -size 48x48 xc:none -fill "#2f6fd6" -stroke "#1c4a96" -strokewidth 2 \
  -draw "circle 24,24 24,3" -fill white -stroke none -font DejaVu-Sans-Bold -pointsize 30 \
  -gravity center -annotate +0+1 "?" -strip help.png

convert -size 32x32 xc:none -fill none -stroke "#2a8c3c" -strokewidth 4 \
  -draw "arc 5,5 27,27 20,300" -fill "#2a8c3c" -stroke none \
  -draw "polygon 20,2 30,9 19,14" -strip reload.png

convert -size 32x32 xc:none -stroke "#555555" -strokewidth 3 \
  -draw "line 4,8 28,8" -draw "line 4,16 28,16" -draw "line 4,24 28,24" \
  -stroke "#1c4a96" -strokewidth 1 -fill "#4d8de8" \
  -draw "roundrectangle 17,4 23,12 2,2" -draw "roundrectangle 7,12 13,20 2,2" \
  -draw "roundrectangle 19,20 25,28 2,2" -strip cpanel.png

convert -size 32x32 xc:none -fill "#f2c230" -stroke "#8a6a10" -strokewidth 1 \
  -draw "polygon 22,3 29,10 12,27 5,20" -fill "#f0d9b5" -draw "polygon 5,20 12,27 3,29" \
  -fill "#333333" -stroke none -draw "polygon 3,29 5,25 7,27" \
  -fill "#d9534f" -draw "polygon 22,3 29,10 26,13 19,6" -strip izmeni.png

convert -size 32x32 xc:none -fill white -stroke "#2d7a3a" -strokewidth 1 \
  -draw "rectangle 4,3 27,28" -fill "#3fae5c" -stroke none -draw "rectangle 5,4 26,9" \
  -stroke "#2d7a3a" -draw "line 5,14 26,14" -draw "line 5,19 26,19" -draw "line 5,24 26,24" \
  -draw "line 12,10 12,27" -draw "line 19,10 19,27" -strip export_calc2.png

convert -size 32x32 xc:none -fill white -stroke "#666666" -strokewidth 1 \
  -draw "rectangle 9,3 23,13" -fill "#7a7a7a" -stroke "#404040" \
  -draw "roundrectangle 3,11 29,24 3,3" -fill white -stroke "#666666" \
  -draw "rectangle 9,19 23,29" -stroke "#999999" -draw "line 11,23 21,23" \
  -draw "line 11,26 19,26" -fill "#5cd65c" -stroke none -draw "circle 25,15 26,16" \
  -strip stampa.png

convert -size 48x48 xc:none -fill white -stroke "#4a4a4a" -strokewidth 1 \
  -draw "polygon 9,3 39,3 39,42 35,45 31,42 27,45 23,42 19,45 15,42 11,45 9,42" \
  -stroke "#2f6fd6" -strokewidth 2 -draw "line 14,11 34,11" -draw "line 14,17 30,17" \
  -draw "line 14,23 34,23" -stroke "#c0392b" -draw "line 14,31 34,31" \
  -fill "#c0392b" -stroke none -font DejaVu-Sans-Bold -pointsize 13 \
  -annotate +15+41 "V" -strip veldra.png
