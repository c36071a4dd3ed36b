# Shared by the scripts that make the H.264 streams of the outside checks: encodes each stream
# with ffmpeg's libx264 from a lavfi source and keeps what ffmpeg's trace_headers filter prints.
# The encoders run side by side (one pipeline of commands); each writes its own trace, since the
# filter prints every header of the encoded packets on the way to the file.
#   rux_h264_make_streams(<ffmpeg> <out dir> "<lavfi source>" "<output options>" <stream>...)
# Each stream is "name|encoder arguments separated by !".
function(rux_h264_make_streams ffmpeg out source options)
  if(NOT ffmpeg OR NOT EXISTS "${ffmpeg}")
    message(FATAL_ERROR "ffmpeg not found: the H.264 outside checks need it (tools/install-deps.sh installs it)")
  endif()
  file(MAKE_DIRECTORY "${out}")
  set(commands)
  set(names)
  foreach(s ${ARGN})
    string(REPLACE "|" ";" parts "${s}")
    list(GET parts 0 name)
    list(GET parts 1 args)
    string(REPLACE "!" " " args "${args}")
    list(APPEND names ${name})
    list(APPEND commands COMMAND sh -c
         "exec '${ffmpeg}' -hide_banner -nostdin -f lavfi -i ${source} ${options} -c:v libx264 ${args} -bsf:v trace_headers -y '${out}/${name}.264' 2> '${out}/${name}.trace'")
  endforeach()
  execute_process(${commands} RESULTS_VARIABLE results)
  foreach(name result IN ZIP_LISTS names results)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "ffmpeg could not make ${name}.264 (see ${out}/${name}.trace)")
    endif()
  endforeach()
endfunction()
