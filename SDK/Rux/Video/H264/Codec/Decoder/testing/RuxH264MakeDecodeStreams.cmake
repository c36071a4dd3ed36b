# Makes the H.264 streams the decoder is checked against, with ffmpeg's libx264 from lavfi
# sources, and ffmpeg's MD5 of every decoded picture (framemd5 of the cropped planes).
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264MakeDecodeStreams.cmake
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message(FATAL_ERROR "ffmpeg not found: the H.264 decoder checks need it (tools/install-deps.sh installs it)")
endif()
file(MAKE_DIRECTORY "${OUT}")

# name|source|frames|profile|libx264 parameters. No B slices (the decoder takes P and I only).
# Together the streams cover both entropy coders, several slices, several references, weighted
# prediction, deblocking offsets and switched off, a short IDR period and the 8x8 transform.
set(streams
  "baseline|testsrc2=size=176x144:rate=25|12|baseline|bframes=0"
  "main|testsrc2=size=176x144:rate=25|12|main|bframes=0"
  "slices|mandelbrot=size=352x288:rate=25|8|main|bframes=0:slices=4:ref=3:weightp=2:deblock=-2,1"
  "cavlcslices|testsrc2=size=352x288:rate=25|8|baseline|bframes=0:slices=4:ref=3:no-deblock=1:keyint=5"
  "high8x8|testsrc2=size=176x144:rate=25|8|high|bframes=0:keyint=10"
  "highcavlc|testsrc2=size=176x144:rate=25,noise=alls=80:allf=t|6|high|bframes=0:cabac=0:qp=1"
  "cropped|testsrc2=size=1278x718:rate=25|3|main|bframes=0:slices=4")
set(commands)
set(names)
foreach(s ${streams})
  string(REPLACE "|" ";" parts "${s}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(GET parts 2 frames)
  list(GET parts 3 profile)
  list(GET parts 4 params)
  list(APPEND names ${name})
  list(APPEND commands COMMAND sh -c
       "'${FFMPEG}' -hide_banner -nostdin -loglevel error -f lavfi -i '${source}' -frames:v ${frames} -pix_fmt yuv420p -c:v libx264 -profile:v ${profile} -x264-params '${params}' -f h264 -y '${OUT}/${name}.264' && exec '${FFMPEG}' -hide_banner -nostdin -loglevel error -i '${OUT}/${name}.264' -fps_mode passthrough -autoscale 0 -f framemd5 -pix_fmt yuv420p -y '${OUT}/${name}.md5'")
endforeach()
execute_process(${commands} RESULTS_VARIABLE results)
foreach(name result IN ZIP_LISTS names results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make ${name}.264 or its checksums")
  endif()
endforeach()
