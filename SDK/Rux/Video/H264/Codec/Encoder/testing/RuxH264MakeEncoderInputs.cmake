# Makes the outside inputs of the encoder's stream checks into the build tree: 60 frames of
# ffmpeg's lavfi testsrc2 and mandelbrot at 352x288 and 640x480 and 300 frames of testsrc2 at
# 640x360 (the closed loop of rate control) and 30 frames of testsrc2 at 1280x720 (the
# three-layer streams) as raw YUV 4:2:0 (what the encoder codes), then
# libx264's intra-only streams of the first two 352x288 frames at fixed QPs (whose sizes bound
# ours), one per pair of source, QP and entropy mode that the checks compare. Each step runs its
# ffmpeg commands side by side; the sources are rendered once, since mandelbrot is slow to render.
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264MakeEncoderInputs.cmake
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message(FATAL_ERROR "ffmpeg not found: the encoder's outside checks need it (tools/install-deps.sh installs it)")
endif()
file(MAKE_DIRECTORY "${OUT}")
set(ffmpeg "${FFMPEG}" -hide_banner -nostdin -v error)
set(raw -f rawvideo -pix_fmt yuv420p -video_size 352x288)

# Runs the commands ("name|arguments separated by !") side by side; fails naming the first that
# failed.
function(run_side_by_side)
  set(commands)
  set(names)
  foreach(c ${ARGN})
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 args)
    string(REPLACE "!" ";" args "${args}")
    list(APPEND names ${name})
    list(APPEND commands COMMAND ${ffmpeg} ${args} -y "${OUT}/${name}")
  endforeach()
  execute_process(${commands} RESULTS_VARIABLE results)
  foreach(name result IN ZIP_LISTS names results)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "ffmpeg could not make ${name} in ${OUT}")
    endif()
  endforeach()
endfunction()

set(lavfi "-f!lavfi!-i")
set(rawOut "-pix_fmt!yuv420p!-f!rawvideo")
run_side_by_side(
  "testsrc2_352x288.yuv|${lavfi}!testsrc2=size=352x288:rate=30!-frames:v!60!${rawOut}"
  "mandelbrot_352x288.yuv|${lavfi}!mandelbrot=size=352x288:rate=30!-frames:v!60!${rawOut}"
  "testsrc2_640x480.yuv|${lavfi}!testsrc2=size=640x480:rate=30!-frames:v!60!${rawOut}"
  "mandelbrot_640x480.yuv|${lavfi}!mandelbrot=size=640x480:rate=30!-frames:v!60!${rawOut}"
  "testsrc2_640x360.yuv|${lavfi}!testsrc2=size=640x360:rate=30!-frames:v!300!${rawOut}"
  "testsrc2_1280x720.yuv|${lavfi}!testsrc2=size=1280x720:rate=30!-frames:v!30!${rawOut}")
set(x264 "-frames:v!2!-c:v!libx264!-preset!superfast!-g!1")
string(REPLACE ";" "!" raw "${raw}")
run_side_by_side(
  "testsrc2_qp26_cavlc.264|${raw}!-i!${OUT}/testsrc2_352x288.yuv!${x264}!-qp!26!-coder!0"
  "testsrc2_qp36_cabac.264|${raw}!-i!${OUT}/testsrc2_352x288.yuv!${x264}!-qp!36"
  "mandelbrot_qp26_cabac.264|${raw}!-i!${OUT}/mandelbrot_352x288.yuv!${x264}!-qp!26"
  "mandelbrot_qp36_cavlc.264|${raw}!-i!${OUT}/mandelbrot_352x288.yuv!${x264}!-qp!36!-coder!0")
