#!/usr/bin/env bash
# Regenerates media/veggshow.mp4, the stand-in show video: 60 s of dark spider
# webs with spiders going up and down their threads, and a pale ghost that
# enters at 10, 30 and 50 s and drifts across for six seconds. A running time
# code and frame number sit top left, so a frame grab tells where it came from.
#
# Output: H.264 (libx264, High, yuv420p, BT.709 limited range) in MP4 with the
# index up front, 1920x1080 at a constant 25 fps, exactly 1500 frames (60.000 s),
# a keyframe every 2 s, no audio stream, about 3.8 MB. No B-frames: with them
# the MP4 carries an edit list that Qt's GStreamer backend does not apply to the
# frame start times (every frame comes out 80 ms late); without them the FFmpeg
# and GStreamer backends agree that frame n starts at n * 40 ms.
#
# Everything is drawn by ffmpeg's own lavfi sources and filters: each picture
# element (web, spider, ghost) is computed once with geq and then repeated with
# the loop filter; per frame only overlays, a fade and drawtext run. Spider
# motions have periods that divide 60 s, so the picture joins up when the show
# loops. The encode is pinned (threads, bitexact muxing, no metadata) so that a
# rerun with the same ffmpeg/x264 gives the same bytes.
#
# Usage: media/make-show.sh [output.mp4]   (default: veggshow.mp4 beside this script)
# Needs: ffmpeg with libx264 and drawtext, fonts-dejavu-core. Takes a few minutes.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:-$here/veggshow.mp4}
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
[[ -r $font ]] || { echo "make-show.sh: font not found: $font (install fonts-dejavu-core)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make-show.sh: ffmpeg not found" >&2; exit 1; }

fps=25
frame_secs=0.04           # 1/fps: a source of this length gives one frame
frames=1500                # 60 s
ghosts=(10 30 50)          # ghost entry times in seconds
ghost_secs=6               # how long each ghost stays; it fades out in the last second

# One still frame of a source, repeated for the whole show.
hold="loop=loop=$((frames - 1)):size=1:start=0,setpts=N/$fps/TB"

# web CX CY SPOKES GAP RMAX: expression for the strength (0..1) of a web line at
# pixel (X,Y): SPOKES radial threads from (CX,CY) and polygon rings GAP pixels
# apart that sag a little between the spokes, fading out towards radius RMAX.
web() {
  local cx=$1 cy=$2 n=$3 gap=$4 rmax=$5
  printf '%s' "st(0,X-$cx);st(1,Y-$cy);st(2,hypot(ld(0),ld(1)));" \
    "st(4,2*PI/$n);st(5,mod(atan2(ld(1),ld(0))+2*PI,ld(4)));st(6,min(ld(5),ld(4)-ld(5)));" \
    "st(7,max(0,1-ld(2)*sin(ld(6))/1.3));" \
    "st(8,ld(2)*cos(ld(4)/2-ld(6))+0.22*$gap*sin(PI*ld(6)/ld(4)));" \
    "st(9,mod(ld(8),$gap));st(9,max(0,1-min(ld(9),$gap-ld(9))/1.2)*gt(ld(8),0.6*$gap));" \
    "max(ld(7),ld(9))*max(0,1-ld(2)/$rmax)"
}

# Spider sprite, 120x1000: a thread from the top down to a body at (60,925).
# class: 0 clear, 1 thread, 2 leg, 3 body, 4 eye, 5 red mark.
spider_class="st(0,X-60);st(1,Y-925);st(2,hypot(ld(0),ld(1)));\
st(5,mod(atan2(ld(1),ld(0))-PI/8+2*PI,PI/4));st(5,min(ld(5),PI/4-ld(5)));\
if(lt(min(hypot(X-55,Y-907),hypot(X-65,Y-907)),2.6),4,\
if(lt(abs(X-60)*1.6+abs(Y-955),7),5,\
if(lt(pow((X-60)/20,2)+pow((Y-950)/25,2),1)+lt(hypot(X-60,Y-915),12),3,\
if(lt(ld(2)*sin(ld(5)),1.7)*between(ld(2),8,62),2,\
if(lt(abs(X-60),1.2)*lt(Y,910),1,0)))))"
# Body shading: lighter towards the rim so the dark body stands out from the web.
spider_rim="min(1,pow((X-60)/20,2)+pow((Y-950)/25,2))"
spider_channel() { # THREAD LEG BODY_BASE BODY_RIM EYE MARK
  printf '%s' "st(3,$spider_class);if(eq(ld(3),1),$1,if(eq(ld(3),2),$2,if(eq(ld(3),3),$3+$4*pow($spider_rim,3),if(eq(ld(3),4),$5,$6))))"
}

# Ghost sprite, 400x480: round head, wavy hem, dark eyes and mouth; 1 inside.
ghost_body="lt(hypot(X-200,Y-190),150)+between(X,50,350)*gte(Y,190)*lt(Y,400+28*sin((X-50)*2*PI/75))"
ghost_face="lt(pow((X-145)/24,2)+pow((Y-175)/36,2),1)+lt(pow((X-255)/24,2)+pow((Y-175)/36,2),1)+lt(pow((X-200)/28,2)+pow((Y-275)/38,2),1)"
ghost_channel() { # BODY FACE: colour value for body and face pixels
  printf '%s' "if(gt($ghost_face,0)*gt($ghost_body,0),$2,$1)"
}

# time code "00:14.04" and frame number, from the frame index n
timecode="%{eif\:floor(n/$fps/60)\:d\:2}\:%{eif\:mod(floor(n/$fps),60)\:d\:2}.%{eif\:mod(n,$fps)*100/$fps\:d\:2}"

graph="
color=c=black:s=1920x1080:r=$fps:d=$frame_secs,format=gray,
  geq=lum='12+5*(1-Y/H)+62*pow($(web 860 560 14 54 1050),0.9)',
  format=gbrp,lutrgb=r='val*0.86':g='val*0.94':b='val*1.12',vignette=angle=PI/5,$hold [bg];
color=c=0xAAB0C0@0.0:s=640x640:r=$fps:d=$frame_secs,format=gbrap,
  geq=r=170:g=176:b=192:a='150*$(web 320 320 10 34 320)',$hold [web2];
color=c=black@0.0:s=120x1000:r=$fps:d=$frame_secs,format=gbrap,
  geq=r='$(spider_channel 140 40 20 60 220 210)':g='$(spider_channel 140 34 16 48 40 80)':b='$(spider_channel 150 46 26 70 30 20)':a='if(eq($spider_class,0),0,if(eq($spider_class,1),80,255))',
  $hold,split=4 [sp1][sp2][sp3][sp4];
color=c=0xEBF0FF@0.0:s=400x480:r=$fps:d=$frame_secs,format=gbrap,
  geq=r='$(ghost_channel 235 25)':g='$(ghost_channel 240 20)':b='$(ghost_channel 255 45)':a='if(gt($ghost_body,0),if(gt($ghost_face,0),235,215),0)',
  gblur=sigma=5,$hold,split=3 [gh1][gh2][gh3];
[gh1] fade=t=out:st=$((ghosts[0] + ghost_secs - 1)):d=1:alpha=1 [g1];
[gh2] fade=t=out:st=$((ghosts[1] + ghost_secs - 1)):d=1:alpha=1 [g2];
[gh3] fade=t=out:st=$((ghosts[2] + ghost_secs - 1)):d=1:alpha=1 [g3];
[bg][web2] overlay=format=gbrp:x='1920-560+10*sin(2*PI*t/6)':y='-150+8*sin(2*PI*t/5)' [v0];
[v0][sp1] overlay=format=gbrp:x='200+4*sin(2*PI*t/5)':y='250+180*(1-cos(2*PI*t/20))-925' [v1];
[v1][sp2] overlay=format=gbrp:x='600+3*sin(2*PI*t/4)':y='560+130*(1-cos(2*PI*t/15+1))-925' [v2];
[v2][sp3] overlay=format=gbrp:x='1320+4*sin(2*PI*t/6)':y='200+220*(1-cos(2*PI*t/12+2))-925' [v3];
[v3][sp4] overlay=format=gbrp:x='1640+3*sin(2*PI*t/5)':y='430+150*(1-cos(2*PI*t/30+0.5))-925' [v4];
[v4][g1] overlay=format=gbrp:enable='between(t,${ghosts[0]},${ghosts[0]}+$ghost_secs)':
  x='120+240*(t-${ghosts[0]})':y='330+50*sin(PI*(t-${ghosts[0]}))' [v5];
[v5][g2] overlay=format=gbrp:enable='between(t,${ghosts[1]},${ghosts[1]}+$ghost_secs)':
  x='1400-230*(t-${ghosts[1]})':y='250+60*sin(PI*(t-${ghosts[1]}))' [v6];
[v6][g3] overlay=format=gbrp:enable='between(t,${ghosts[2]},${ghosts[2]}+$ghost_secs)':
  x='300+200*(t-${ghosts[2]})':y='560-70*(t-${ghosts[2]})+40*sin(PI*(t-${ghosts[2]}))' [v7];
[v7] drawtext=fontfile=$font:fontsize=72:fontcolor=0xFFB040:x=48:y=36:box=1:boxcolor=black@0.55:boxborderw=14:
  text='$timecode',
  drawtext=fontfile=$font:fontsize=40:fontcolor=0xD8D8D8:x=50:y=140:box=1:boxcolor=black@0.55:boxborderw=10:
  text='frame %{eif\:n\:d\:4} / $frames',
  drawtext=fontfile=$font:fontsize=44:fontcolor=0xF0F4FF:x=50:y=H-100:box=1:boxcolor=black@0.55:boxborderw=10:
  enable='between(t,${ghosts[0]},${ghosts[0]}+$ghost_secs)+between(t,${ghosts[1]},${ghosts[1]}+$ghost_secs)+between(t,${ghosts[2]},${ghosts[2]}+$ghost_secs)':
  text='ghost entry %{eif\:1+gte(t,${ghosts[1]})+gte(t,${ghosts[2]})\:d} of 3',
  drawtext=fontfile=$font:fontsize=28:fontcolor=0x808080:x=W-tw-40:y=H-60:
  text='stand-in show video - made by media/make-show.sh',
  scale=out_color_matrix=bt709:out_range=tv,format=yuv420p [out]
"

tmp="$out.tmp.mp4"
trap 'rm -f "$tmp"' EXIT
ffmpeg -hide_banner -loglevel warning -nostdin -y \
  -filter_complex "$graph" -map '[out]' -frames:v "$frames" -an -sn -dn \
  -c:v libx264 -preset slow -crf 27 -tune animation -profile:v high -pix_fmt yuv420p -bf 0 \
  -g $((2 * fps)) -keyint_min $((2 * fps)) -sc_threshold 0 -threads 4 \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv \
  -r "$fps" -fps_mode cfr -map_metadata -1 -fflags +bitexact -flags:v +bitexact \
  -movflags +faststart "$tmp"
mv -f "$tmp" "$out"
trap - EXIT
echo "make-show.sh: wrote $out"
