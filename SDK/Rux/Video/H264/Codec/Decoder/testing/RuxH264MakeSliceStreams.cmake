# Makes the short H.264 streams whose slice headers the outside check reads, with ffmpeg's libx264
# from lavfi sources, and what ffmpeg's trace_headers filter prints for each.
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264MakeSliceStreams.cmake
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message(FATAL_ERROR "ffmpeg not found: the H.264 outside checks need it (tools/install-deps.sh installs it)")
endif()
file(MAKE_DIRECTORY "${OUT}")

# name|encoder arguments separated by "!". No B slices (the reader refuses them). The fade
# makes libx264 write weight tables and list-0 modifications; the other stream has IDR pictures
# every three frames, three slices each and deblocking switched off.
set(streams
  "weighted|-vf!fade=in:0:6!-profile:v!main!-x264-params!bframes=0:slices=2:ref=3:weightp=2:deblock=-2,1:keyint=4"
  "cavlc|-profile:v!baseline!-x264-params!slices=3:ref=3:no-deblock=1:keyint=3")
set(commands)
set(names)
foreach(s ${streams})
  string(REPLACE "|" ";" parts "${s}")
  list(GET parts 0 name)
  list(GET parts 1 args)
  string(REPLACE "!" " " args "${args}")
  list(APPEND names ${name})
  list(APPEND commands COMMAND sh -c
       "exec '${FFMPEG}' -hide_banner -nostdin -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 6 -pix_fmt yuv420p -c:v libx264 ${args} -bsf:v trace_headers -y '${OUT}/${name}.264' 2> '${OUT}/${name}.trace'")
endforeach()
execute_process(${commands} RESULTS_VARIABLE results)
foreach(name result IN ZIP_LISTS names results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make ${name}.264 (see ${OUT}/${name}.trace)")
  endif()
endforeach()
