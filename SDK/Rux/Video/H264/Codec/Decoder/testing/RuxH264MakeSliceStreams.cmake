# Makes the short H.264 streams whose slice headers the outside check reads, with ffmpeg's libx264
# from lavfi sources, and what ffmpeg's trace_headers filter prints for each.
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264MakeSliceStreams.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../../Common/testing/RuxH264FfmpegStreams.cmake)

# name|encoder arguments separated by "!". No B slices (the reader refuses them). The fade
# makes libx264 write weight tables and list-0 modifications; the other stream has IDR pictures
# every three frames, three slices each and deblocking switched off.
rux_h264_make_streams(
  "${FFMPEG}" "${OUT}" "testsrc=size=176x144:rate=25" "-frames:v 6 -pix_fmt yuv420p"
  "weighted|-vf!fade=in:0:6!-profile:v!main!-x264-params!bframes=0:slices=2:ref=3:weightp=2:deblock=-2,1:keyint=4"
  "cavlc|-profile:v!baseline!-x264-params!slices=3:ref=3:no-deblock=1:keyint=3")
