# Makes the small H.264 streams the outside-check tests read, with ffmpeg's libx264 from lavfi
# sources, and the headers ffmpeg's trace_headers filter prints for each.
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264MakeStreams.cmake
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message(FATAL_ERROR "ffmpeg not found: the H.264 outside checks need it (tools/install-deps.sh installs it)")
endif()
file(MAKE_DIRECTORY "${OUT}")

# name|pixel format|encoder arguments separated by commas
set(streams
  "baseline|yuv420p|-profile:v,baseline"
  "main|yuv420p|-profile:v,main,-x264-params,nal-hrd=vbr:vbv-maxrate=800:vbv-bufsize=1600"
  "high|yuv420p|-profile:v,high,-x264-params,chroma-qp-offset=3"
  "high10|yuv420p10le|-profile:v,high10")
# The four encoders run side by side (one pipeline of commands); each writes its own trace,
# since the filter prints every header of the encoded packets on the way to the file.
set(commands)
set(names)
foreach(s ${streams})
  string(REPLACE "|" ";" parts "${s}")
  list(GET parts 0 name)
  list(GET parts 1 pixfmt)
  list(GET parts 2 args)
  string(REPLACE "," " " args "${args}")
  list(APPEND names ${name})
  list(APPEND commands COMMAND sh -c
       "exec '${FFMPEG}' -hide_banner -nostdin -f lavfi -i testsrc=size=1278x718:rate=25 -frames:v 1 -vf setsar=5/7 -pix_fmt ${pixfmt} -c:v libx264 ${args} -bsf:v trace_headers -y '${OUT}/${name}.264' 2> '${OUT}/${name}.trace'")
endforeach()
execute_process(${commands} RESULTS_VARIABLE results)
foreach(name result IN ZIP_LISTS names results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make ${name}.264 (see ${OUT}/${name}.trace)")
  endif()
endforeach()
