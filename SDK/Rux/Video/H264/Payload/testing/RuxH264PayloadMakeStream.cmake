# Makes the libx264 stream that ffmpeg's RTP muxer sends to the payload test: two seconds of a
# lavfi test picture, an IDR every 25 frames, so parameter sets, SEI, IDR and non-IDR slices of
# every size appear.
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264PayloadMakeStream.cmake
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message(FATAL_ERROR "ffmpeg not found: the H.264 payload outside check needs it (tools/install-deps.sh installs it)")
endif()
file(MAKE_DIRECTORY "${OUT}")
execute_process(
  COMMAND "${FFMPEG}" -hide_banner -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25
          -t 2 -pix_fmt yuv420p -c:v libx264 -x264-params keyint=25 "${OUT}/rtp.264"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make rtp.264: ${errors}")
endif()
