# Makes the clips tst_backend_frames plays, with the build machine's ffmpeg (the Windows build's
# tests run under Wine, which can't run it): cmake -DFOLDER=... -P make_clips.cmake
#
#   steady.mp4|mkv  2 s at 25 fps (libx264 with B-frames: stored durations in decode order)
#   held.mp4|mkv    4 s, 26 frames: frame 15 (at 0.6 s) stays 3 s, then 10 frames to the end
#                   (a screen recording, or a file shrunk by dropping repeated frames)
#   first.mp4|mkv   4 s, 26 frames: the first stays 3 s (a title held before the video moves)
#   last.mp4|mkv    4 s, 25 frames: the last (at 0.96 s) stays 3.04 s, its stored duration
#                   (a slide show); Matroska keeps it only in the track's DURATION tag
#   cover.mp4       1 s of video and a cover picture (an attached PNG), made into a file whose
#                   first stream is the cover by the test
#   opus.mp4|mkv    2 s of video beside 4 s of Opus audio
#   from5s.mkv      steady.mp4's 2 s with timestamps from 5 s (cut from a recording)
#   bars-*.*        colour bars in the formats the Windows kit's decoders give, and untagged
#                   BT.709 at 1280x536 (a 2.39:1 crop of 720p)
if(NOT FOLDER)
  message(FATAL_ERROR "make_clips.cmake: no FOLDER")
endif()
file(MAKE_DIRECTORY ${FOLDER})
set(quiet -hide_banner -loglevel error)

function(ffmpeg name)
  if(EXISTS ${FOLDER}/${name})
    return()
  endif()
  get_filename_component(extension ${name} LAST_EXT)
  set(part ${FOLDER}/part-${name})
  execute_process(COMMAND ffmpeg ${quiet} ${ARGN} -y ${part}
                  RESULT_VARIABLE failed ERROR_VARIABLE output OUTPUT_VARIABLE output)
  if(failed)
    file(REMOVE ${part})
    message(FATAL_ERROR "ffmpeg could not make ${name}:\n${output}")
  endif()
  file(RENAME ${part} ${FOLDER}/${name})
endfunction()

set(pattern testsrc2=size=320x240:rate=25)
set(x264 -c:v libx264 -preset veryfast -pix_fmt yuv420p)
foreach(container mp4 mkv)
  ffmpeg(steady.${container} -f lavfi -i ${pattern} -frames:v 50 ${x264})
  # Frames 0-15 at their own times, the rest 74 frame periods later: 0.6 s to 3.6 s held.
  ffmpeg(held.${container} -f lavfi -i ${pattern} -frames:v 26
         -vf "setpts='if(lte(N,15),N,N+74)/(25*TB)'" -fps_mode passthrough ${x264})
  ffmpeg(first.${container} -f lavfi -i ${pattern} -frames:v 26
         -vf "setpts='if(eq(N,0),0,N+74)/(25*TB)'" -fps_mode passthrough ${x264})
endforeach()

foreach(container mp4 mkv)
  ffmpeg(opus.${container} -f lavfi -i ${pattern} -f lavfi -i sine=duration=4 -frames:v 50
         ${x264} -c:a libopus)
endforeach()
ffmpeg(from5s.mkv -i ${FOLDER}/steady.mp4 -c copy -output_ts_offset 5)

# The slide show: 25 stills, the last one 3.04 s. FFmpeg's concat demuxer gives each still its
# duration, but the encoder loses the last one's: the list repeats the last still, and the copy
# without that repeat keeps the stored 3.04 s.
set(stills ${FOLDER}/stills)
if(NOT EXISTS ${FOLDER}/last.mp4 OR NOT EXISTS ${FOLDER}/last.mkv)
  file(MAKE_DIRECTORY ${stills})
  execute_process(COMMAND ffmpeg ${quiet} -f lavfi -i ${pattern} -frames:v 25 -start_number 0
                          -y ${stills}/f%02d.png RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ffmpeg could not make the stills")
  endif()
  set(list "")
  foreach(i RANGE 0 23)
    string(APPEND list "file f${i}.png\nduration 0.04\n")
  endforeach()
  string(REGEX REPLACE "file f([0-9])\\.png" "file f0\\1.png" list "${list}")
  string(APPEND list "file f24.png\nduration 3.04\nfile f24.png\n")
  file(WRITE ${stills}/list.txt "${list}")
  ffmpeg(last-with-repeat.mp4 -f concat -i ${stills}/list.txt -fps_mode vfr ${x264} -bf 0)
  foreach(container mp4 mkv)
    ffmpeg(last.${container} -i ${FOLDER}/last-with-repeat.mp4 -c copy -frames:v 25)
  endforeach()
  file(REMOVE_RECURSE ${stills})
  file(REMOVE ${FOLDER}/last-with-repeat.mp4)
endif()

if(NOT EXISTS ${FOLDER}/cover.mp4)
  ffmpeg(cover-picture.png -f lavfi -i color=c=red:s=64x64 -frames:v 1)
  ffmpeg(cover-video.mp4 -f lavfi -i ${pattern} -frames:v 25 ${x264})
  ffmpeg(cover.mp4 -i ${FOLDER}/cover-picture.png -i ${FOLDER}/cover-video.mp4 -map 0 -map 1
         -c copy -disposition:0 attached_pic)
  file(REMOVE ${FOLDER}/cover-picture.png ${FOLDER}/cover-video.mp4)
endif()

# Colour bars (red, green, blue, yellow, cyan, magenta, white, black), 40 pixels each.
set(bars "color=c=black:s=320x240:r=25:d=0.2,format=rgb24")
set(x 0)
foreach(colour ff0000 00ff00 0000ff ffff00 00ffff ff00ff ffffff)
  string(APPEND bars ",drawbox=x=${x}:y=0:w=40:h=ih:c=0x${colour}:t=fill")
  math(EXPR x "${x} + 40")
endforeach()
set(yuv "scale=out_color_matrix=bt601:out_range=tv,format")
set(tags -colorspace smpte170m -color_range tv)
ffmpeg(bars-yuv444p.mp4 -f lavfi -i ${bars} -vf ${yuv}=yuv444p ${tags}
       -c:v libx264 -qp 0 -preset ultrafast)
ffmpeg(bars-yuv444p10le.mov -f lavfi -i ${bars} -vf ${yuv}=yuv444p10le ${tags}
       -c:v prores_ks -profile:v 4)
ffmpeg(bars-yuva444p10le.mov -f lavfi -i ${bars} -vf ${yuv}=yuva444p10le ${tags}
       -c:v prores_ks -profile:v 4)
ffmpeg(bars-yuv422p10le.mov -f lavfi -i ${bars} -vf ${yuv}=yuv422p10le ${tags}
       -c:v prores_ks -profile:v 2)
ffmpeg(bars-gbrp.mp4 -f lavfi -i ${bars} -c:v libx264rgb -qp 0 -preset ultrafast)

# The bars of a 2.39:1 crop of 720p, converted by BT.709 and not tagged (40 pixels a bar
# scaled to 160).
ffmpeg(bars-1280x536-untagged.mp4 -f lavfi -i ${bars}
       -vf "scale=1280:536:flags=neighbor,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"
       -c:v libx264 -qp 0 -preset ultrafast)
