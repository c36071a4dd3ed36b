# Makes the outside inputs of the encoder's stream checks into the build tree: 60 frames of
# ffmpeg's lavfi testsrc2 and mandelbrot at 352x288 and 640x480 and 300 frames of testsrc2 at
# 640x360 (the closed loop of rate control) and 30 frames of testsrc2 at 1280x720 (the
# three-layer streams) as raw YUV 4:2:0 (what the encoder codes), then
# libx264's intra-only streams of the first two 352x288 frames at fixed QPs (whose sizes bound
# ours), one per pair of source, QP and entropy mode that the checks compare. An ffmpeg process
# costs more to start than most of these renders, so each step runs few of them, side by side,
# each writing several files; mandelbrot, the slowest to render, has a process of its own at
# 640x480. The sources are rendered once.
#   cmake -DFFMPEG=<path> -DOUT=<dir> -P RuxH264MakeEncoderInputs.cmake
if(NOT FFMPEG OR NOT EXISTS "${FFMPEG}")
  message(FATAL_ERROR "ffmpeg not found: the encoder's outside checks need it (tools/install-deps.sh installs it)")
endif()
file(MAKE_DIRECTORY "${OUT}")
set(ffmpeg "${FFMPEG}" -hide_banner -nostdin -v error)

# Runs the ffmpeg commands side by side. A command is "inputs|outputs": inputs and outputs are
# lists separated by "!" of "source" and "name!arguments" entries separated by "^", so
# "a^b|x!-map!0:v^y!-map!1:v" reads a and b and writes x and y. An output's name is its file in
# OUT and comes last on the command line. Fails naming the outputs of the first command that
# failed.
function(run_side_by_side)
  set(commands)
  set(names)
  foreach(c ${ARGN})
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 inputs)
    list(GET parts 1 outputs)
    set(args)
    string(REPLACE "^" ";" inputs "${inputs}")
    foreach(input IN LISTS inputs)
      string(REPLACE "!" ";" input "${input}")
      list(APPEND args ${input})
    endforeach()
    set(made)
    string(REPLACE "^" ";" outputs "${outputs}")
    foreach(output IN LISTS outputs)
      string(REPLACE "!" ";" output "${output}")
      list(POP_FRONT output name)
      list(APPEND args ${output} -y "${OUT}/${name}")
      list(APPEND made ${name})
    endforeach()
    string(REPLACE ";" ", " made "${made}")
    list(APPEND names "${made}")
    list(APPEND commands COMMAND ${ffmpeg} ${args})
  endforeach()
  execute_process(${commands} RESULTS_VARIABLE results)
  foreach(name result IN ZIP_LISTS names results)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "ffmpeg could not make ${name} in ${OUT}")
    endif()
  endforeach()
endfunction()

# A lavfi source of `seconds` seconds at 30 frames a second: a process with several sources
# ends when every source has, and -frames:v on each output keeps exactly the frames asked for.
function(lavfi_input var source size seconds)
  set(${var} "-t!${seconds}!-f!lavfi!-i!${source}=size=${size}:rate=30" PARENT_SCOPE)
endfunction()
# A raw 4:2:0 output of input `index`, `frames` frames long.
function(raw_output var name index frames)
  set(${var} "${name}!-map!${index}:v!-frames:v!${frames}!-pix_fmt!yuv420p!-f!rawvideo"
      PARENT_SCOPE)
endfunction()

lavfi_input(testsrcCif testsrc2 352x288 2)
lavfi_input(mandelbrotCif mandelbrot 352x288 2)
lavfi_input(testsrcVga testsrc2 640x480 2)
lavfi_input(mandelbrotVga mandelbrot 640x480 2)
lavfi_input(testsrcNhd testsrc2 640x360 10)
lavfi_input(testsrcHd testsrc2 1280x720 1)
raw_output(testsrcCifOut testsrc2_352x288.yuv 0 60)
raw_output(mandelbrotCifOut mandelbrot_352x288.yuv 1 60)
raw_output(mandelbrotVgaOut mandelbrot_640x480.yuv 0 60)
raw_output(testsrcVgaOut testsrc2_640x480.yuv 0 60)
raw_output(testsrcNhdOut testsrc2_640x360.yuv 1 300)
raw_output(testsrcHdOut testsrc2_1280x720.yuv 2 30)
run_side_by_side(
  "${testsrcCif}^${mandelbrotCif}|${testsrcCifOut}^${mandelbrotCifOut}"
  "${mandelbrotVga}|${mandelbrotVgaOut}"
  "${testsrcVga}^${testsrcNhd}^${testsrcHd}|${testsrcVgaOut}^${testsrcNhdOut}^${testsrcHdOut}")

set(raw "-f!rawvideo!-pix_fmt!yuv420p!-video_size!352x288!-i")
set(x264 "-frames:v!2!-c:v!libx264!-preset!superfast!-g!1")
run_side_by_side(
  "${raw}!${OUT}/testsrc2_352x288.yuv^${raw}!${OUT}/mandelbrot_352x288.yuv|testsrc2_qp26_cavlc.264!-map!0:v!${x264}!-qp!26!-coder!0^testsrc2_qp36_cabac.264!-map!0:v!${x264}!-qp!36^mandelbrot_qp26_cabac.264!-map!1:v!${x264}!-qp!26^mandelbrot_qp36_cavlc.264!-map!1:v!${x264}!-qp!36!-coder!0")
