# Writes the source that holds the date of the build ("MM/DD/YYYY", UTC; SOURCE_DATE_EPOCH, when
# set, stands for the time of the build). Run at every build: the file is rewritten only when the
# date changed, so a build on the same day compiles nothing again.
# Usage: cmake -DOUTPUT=<file.cpp> -P NDBuildDate.cmake
string(TIMESTAMP date "%m/%d/%Y" UTC)
string(CONCAT text "// Generated at build time by cmake/NDBuildDate.cmake.\n"
                   "extern const char* const kNDBuildDate;\n"
                   "const char* const kNDBuildDate = \"${date}\";\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
