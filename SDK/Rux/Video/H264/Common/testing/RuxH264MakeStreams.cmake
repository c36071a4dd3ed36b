# Makes the small H.264 streams the outside-check tests read, with ffmpeg's libx264 from lavfi
# sources, and the headers ffmpeg's trace_headers filter prints for each.
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264MakeStreams.cmake
include(${CMAKE_CURRENT_LIST_DIR}/RuxH264FfmpegStreams.cmake)

# name|pixel format and encoder arguments separated by "!"
rux_h264_make_streams(
  "${FFMPEG}" "${OUT}" "testsrc=size=1278x718:rate=25" "-frames:v 1 -vf setsar=5/7"
  "baseline|-pix_fmt!yuv420p!-profile:v!baseline"
  "main|-pix_fmt!yuv420p!-profile:v!main!-x264-params!nal-hrd=vbr:vbv-maxrate=800:vbv-bufsize=1600"
  "high|-pix_fmt!yuv420p!-profile:v!high!-x264-params!chroma-qp-offset=3"
  "high10|-pix_fmt!yuv420p10le!-profile:v!high10")
