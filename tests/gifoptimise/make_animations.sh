#!/bin/sh
# Makes animated GIF files with encoders of other projects (ImageMagick and ffmpeg), of the kinds
# an optimiser meets: pauses made of repeated frames, frames that change a small area, frames
# of nothing, restores to the background and to the previous screen, one table for a clip and a
# table for each frame. Usage: make_animations.sh <folder>.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
if command -v convert-im6.q16 >/dev/null 2>&1; then im=convert-im6.q16; else im=convert; fi
# Each source ends by itself: a filter that waits for the end of its input (palettegen) would
# otherwise read an endless source for ever.
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

$im -delay 50 -size 12x10 xc:red xc:red xc:blue -loop 0 pause.gif
$im -delay 20 -size 16x12 xc:white \( -clone 0 -fill red -draw "rectangle 2,2 6,6" \) \
    \( -clone 0 -fill red -draw "rectangle 6,4 10,8" \) \( -clone 0 -fill red -draw "rectangle 6,4 10,8" \) \
    -loop 0 -layers Optimize moving-optimized.gif
$im -delay 10 -size 16x12 xc:yellow \( -clone 0 -fill black -draw "point 3,3" \) \
    \( -clone 0 -fill black -draw "point 3,3" \) \( -clone 0 -fill navy -draw "rectangle 8,2 12,9" \) \
    -layers OptimizeTransparency -loop 0 optimize-transparency.gif
$im -delay 10 -dispose Background -background white -size 16x12 xc:none -page +3+3 -size 5x5 xc:red \
    -page +8+4 xc:green -loop 0 background-disposal.gif
$im -delay 15 -dispose Previous -size 16x12 xc:orange -page +2+2 -size 6x5 xc:blue -page +7+5 xc:green \
    -dispose None -page +0+0 -size 16x12 xc:orange -loop 0 previous-disposal.gif
$im -delay 30 -size 14x10 xc:none \( xc:none -fill blue -draw "rectangle 3,3 8,6" \) -loop 0 transparent-start.gif
ff -f lavfi -i testsrc=size=32x24:rate=5:duration=2 \
   -filter_complex "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse" ffmpeg-palette.gif
ff -f lavfi -i testsrc=size=32x24:rate=5:duration=1 \
   -filter_complex "[0:v]split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1" ffmpeg-local-tables.gif
ff -f lavfi -i "color=c=red:s=16x12:r=5:d=1[a];color=c=blue:s=16x12:r=5:d=1[b];[a][b]concat=n=2:v=1" ffmpeg-still.gif
touch stamp
