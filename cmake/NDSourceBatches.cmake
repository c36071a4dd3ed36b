# nd_compile_in_batches(<target> <size>): compiles the target's C++ sources in batches of <size>,
# each batch one generated file that includes its sources, as CMake's unity build does. The
# difference is the include: CMake writes each source's absolute path into its batch file, so a
# batch is another file in every checkout and none comes from the compiler cache in a fresh clone;
# here a batch names its sources relative to the target's source folder, an include folder of the
# desktop targets, and reads the same in every checkout. A source marked
# SKIP_UNITY_BUILD_INCLUSION, a generated one, one outside the source folder and one that another
# target compiles too compile alone.
# Call it once the target has all its sources (at the end of the folder, cmake_language(DEFER)).
function(nd_compile_in_batches target size)
  get_target_property(sources ${target} SOURCES)
  # A source that another target of the folder compiles too (a test host's support code) is
  # left alone: a source file's properties are the folder's, not the target's.
  set(shared "")
  get_directory_property(targets BUILDSYSTEM_TARGETS)
  foreach(other IN LISTS targets)
    if(other STREQUAL target)
      continue()
    endif()
    get_target_property(other_sources ${other} SOURCES)
    foreach(source IN LISTS other_sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND shared ${path})
    endforeach()
  endforeach()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(batch "")
  set(count 0)
  set(index 0)
  set(batched "")
  set(batch_files "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${path})
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${path} GENERATED)
    if(skip OR generated OR relative MATCHES "^\\.\\./" OR path IN_LIST shared)
      continue()
    endif()
    string(APPEND batch "#include \"${relative}\"\n")
    list(APPEND batched ${path})
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${batch}" @ONLY)
      list(APPEND batch_files ${folder}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${batch}" @ONLY)
    list(APPEND batch_files ${folder}/batch_${index}.cpp)
  endif()
  # The sources stay in the target (the toolkit's code generators scan them, IDEs list them) but
  # compile only through their batch.
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batch_files})
endfunction()
