#!/usr/bin/env bash
# Draws the viewer's page pictures and icons as 24-bit BMP files, and the
# icons again as PNG files for the desktop.
# Usage: make-pages.sh [OUTPUT_FOLDER [ICON_FOLDER]]
#   (default: assets/pages and assets/icons of this tree)
# The value boxes, buttons and connect button sit exactly where the program
# draws its texts and takes its taps; keep them there when changing the art:
#   main page texts   20,70-222,94 and 20,138-222,162 (right, bottom outside)
#   details texts     18,61-223,86 and 18,132-223,156
#   buttons           y 291-320, left x 0-119, right x 120-240
#   connect button    x 44-197, y 197-238 (main page)
#   main page note    6,243-234,290: why the values are red, or why nothing was found
#   details device    10,164-230,196: the device path behind the port name
#   fix, sky buttons  y 250-282, x 10-114 and 126-230 (details page)
#   fix page values   x 84-234, rows of 22 from y 40, 19 high; systems two a row
#   sky plot          centre 120,134, horizon ring radius 84; bars y 240-285
#   about page        the log's path in x 6-234, y 248-290
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../assets/pages}
mkdir -p "$out"
convert=/usr/bin/convert # ImageMagick's; another "convert" may come first on PATH
fonts=/usr/share/fonts/truetype/liberation2
bold=$fonts/LiberationSans-Bold.ttf
regular=$fonts/LiberationSans-Regular.ttf

page_bg='#1d2733'
header_bg='#0f4c75'
box_bg='#0a0f14'
box_edge='#5d7894'
label='#c9d6e3'
hint='#93a7bb'
button_bg='#2f4a66'
button_edge='#8fb3d9'
connect_bg='#1b7f5a'
connect_edge='#8fe0bf'

header() { # title
  args+=(-size 240x320 "xc:$page_bg"
    -fill "$header_bg" -draw "rectangle 0,0 239,33"
    -font "$bold" -pointsize 19 -fill white -gravity north -annotate +0+6 "$1"
    -gravity northwest)
}

# The two bottom buttons: their faces fill the touch regions.
buttons() { # left-label right-label
  args+=(-stroke "$button_edge" -strokewidth 1 -fill "$button_bg"
    -draw "roundrectangle 1,292 118,318 6,6" -draw "roundrectangle 121,292 238,318 6,6"
    -stroke none -fill white -font "$bold" -pointsize 16 -gravity south
    -annotate -60+5 "$1" -annotate +60+5 "$2" -gravity northwest)
}

# A dark box around a text rectangle (right and bottom just outside), labelled above.
value_box() { # left top right bottom label
  args+=(-stroke "$box_edge" -strokewidth 1 -fill "$box_bg"
    -draw "roundrectangle $(($1 - 6)),$(($2 - 4)) $(($3 + 4)),$(($4 + 3)) 5,5"
    -stroke none -fill "$label" -font "$regular" -pointsize 15
    -annotate "+$(($1 - 4))+$(($2 - 24))" "$5")
}

centred() { # y size colour font text
  args+=(-stroke none -fill "$3" -font "$4" -pointsize "$2" -gravity north
    -annotate "+0+$1" "$5" -gravity northwest)
}

left_text() { # x y size colour font text
  args+=(-stroke none -fill "$4" -font "$5" -pointsize "$3" -annotate "+$1+$2" "$6")
}

write() { # file
  "$convert" "${args[@]}" -type TrueColor -depth 8 "BMP3:$out/$1"
  args=()
}

args=()
header "Veltrana GPS"
value_box 20 70 222 94 "Latitude"
value_box 20 138 222 162 "Longitude"
centred 170 12 "$hint" "$regular" "degrees; north and east are positive"
args+=(-stroke "$connect_edge" -strokewidth 2 -fill "$connect_bg"
  -draw "roundrectangle 45,198 196,237 9,9")
centred 207 20 white "$bold" "Connect"
buttons "Details" "Info"
write MainPage.bmp

header "Connection"
value_box 18 61 223 86 "Baud rate"
value_box 18 132 223 156 "Port"
centred 206 12 "$hint" "$regular" "\"GPS not connected\": tap Connect"
centred 221 12 "$hint" "$regular" "on the position page to search again."
args+=(-stroke "$button_edge" -strokewidth 1 -fill "$button_bg"
  -draw "roundrectangle 11,251 113,281 6,6" -draw "roundrectangle 127,251 229,281 6,6"
  -stroke none -fill white -font "$bold" -pointsize 16
  -annotate +44+259 "Fix" -annotate +162+259 "Sky")
buttons "Position" "Info"
write Details.bmp

# The fix page: a label left of each value box, the systems' boxes two a row.
header "Fix"
fix_row() { # line label
  local top=$((40 + $1 * 22))
  args+=(-stroke none -fill "$label" -font "$regular" -pointsize 13 -annotate "+6+$((top + 2))" "$2")
}
fix_box() { # left top right
  args+=(-stroke "$box_edge" -strokewidth 1 -fill "$box_bg"
    -draw "roundrectangle $(($1 - 3)),$(($2 - 1)) $(($3 + 2)),$(($2 + 19)) 4,4")
}
line=0
for name in "Date" "Time" "Fix" "Used / seen" "Systems" "" "" "H/P/V DOP" "Altitude" "Speed" "Course"; do
  fix_row $line "$name"
  top=$((40 + line * 22))
  if [ $line -ge 4 ] && [ $line -le 6 ]; then
    fix_box 84 $top 157
    fix_box 161 $top 234
  else
    fix_box 84 $top 234
  fi
  line=$((line + 1))
done
buttons "Back" "Info"
write FixPage.bmp

# The sky page: the plot's ground and compass points, a key of the systems'
# colours; the rings and satellites are the program's.
header "Sky"
args+=(-stroke none -fill "$box_bg" -draw "circle 120,134 120,48"
  -fill white -font "$bold" -pointsize 12
  -annotate +116+35 "N" -annotate +116+221 "S" -annotate +207+128 "E" -annotate +21+128 "W"
  -font "$regular" -pointsize 11
  -fill '#40a0ff' -annotate +4+36 "GPS" -fill '#ff6060' -annotate +4+50 "GLONASS"
  -fill '#ffd200' -annotate +190+36 "Galileo" -fill '#28dc78' -annotate +190+50 "BeiDou"
  -fill '#c882ff' -annotate +4+208 "QZSS" -fill '#ff9628' -annotate +4+222 "NavIC"
  -fill '#bebebe' -annotate +200+222 "SBAS"
  -fill "$hint" -annotate +178+208 "filled: used"
  -stroke "$box_edge" -strokewidth 1 -fill "$box_bg" -draw "rectangle 2,238 237,287")
buttons "Back" "Info"
write SkyPage.bmp

header "About Veltrana"
left_text 10 42 14 white "$bold" "A GPS viewer"
left_text 10 60 12 "$label" "$regular" "It finds the serial port where a GPS"
left_text 10 74 12 "$label" "$regular" "receiver speaks NMEA 0183, shows the"
left_text 10 88 12 "$label" "$regular" "position, and logs every valid sentence."
left_text 10 104 12 "$label" "$regular" "Tap Connect on the position page; tap it"
left_text 10 118 12 "$label" "$regular" "again when the values turn red."
left_text 10 136 14 white "$bold" "Keys"
key_line() { # y keys meaning
  left_text 10 "$1" 12 white "$bold" "$2"
  left_text 92 "$1" 12 "$label" "$regular" "$3"
}
key_line 154 "Left, Right" "the buttons below"
key_line 168 "Space, C" "Connect"
key_line 182 "F, S" "the fix and sky pages"
key_line 196 "F11" "full screen or window"
key_line 210 "Esc, Ctrl+Q" "close"
left_text 10 228 14 white "$bold" "This run's log"
# 248-290: the log's path or folder, drawn by the program in up to three lines.
buttons "Back" "Position"
write Info.bmp

# The icon: a location pin over a satellite ring.
icon() { # size file
  local s=$1 c=$(($1 / 2)) r=$(($1 * 7 / 16)) p=$(($1 * 3 / 16))
  args+=(-size "${s}x${s}" "xc:$header_bg"
    -stroke "$connect_edge" -strokewidth "$((s / 16 > 0 ? s / 16 : 1))" -fill none
    -draw "circle $c,$c $c,$((c - r))"
    -stroke none -fill "#e84a3c" -draw "circle $c,$((c - p / 2)) $c,$((c - p / 2 - p))"
    -draw "polygon $((c - p)),$((c - p / 3)) $((c + p)),$((c - p / 3)) $c,$((c + r - 1))"
    -fill white -draw "circle $c,$((c - p / 2)) $c,$((c - p / 2 - p / 3 - 1))")
  write "$2"
}
icon 32 Icon32.bmp
icon 16 Icon16.bmp
# The desktop's copies of the icon, installed under share/icons/hicolor.
icons=${2:-$here/../../assets/icons}
mkdir -p "$icons"
for size in 32 16; do
  "$convert" "$out/Icon$size.bmp" "PNG:$icons/veltrana-$size.png"
done
