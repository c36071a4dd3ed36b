# Generated XML vocabularies. One W3C XML Schema file per vocabulary, kept beside its module, is
# turned at build time into <Stem>.h and <Stem>.cpp (records, choices, enumerations, vectors,
# parser descriptors and callbacks, writers) by SDK/Rux/Xml/schemagen/rux_schemagen.py, the entry
# point of the package SDK/Rux/Xml/schemagen/ruxschemagen. The generated files live in the build
# tree only.
#
#   rux_generate_schema(<target> <schema.xsd>)
#
# adds the generated source to the target and the generated header's folder to its public include
# path. A schema that imports another (xs:import schemaLocation=...) needs the target of that
# vocabulary linked; edits to imported schema files regenerate through the depfile.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(RUX_SCHEMAGEN ${CMAKE_SOURCE_DIR}/SDK/Rux/Xml/schemagen/rux_schemagen.py
    CACHE INTERNAL "The schema generator")
# Every module of the generator: a change to any of them regenerates every vocabulary.
file(GLOB RUX_SCHEMAGEN_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/SDK/Rux/Xml/schemagen/ruxschemagen/*.py)

function(rux_generate_schema target schema)
  get_filename_component(schema ${schema} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(stem ${schema} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${out}/${stem}.h ${out}/${stem}.cpp
    COMMAND Python3::Interpreter ${RUX_SCHEMAGEN} --output-dir ${out} --depfile ${out}/${stem}.d
            ${schema}
    DEPENDS ${schema} ${RUX_SCHEMAGEN} ${RUX_SCHEMAGEN_SOURCES}
    DEPFILE ${out}/${stem}.d
    COMMENT "Generating ${stem} from its schema"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${stem}.cpp ${out}/${stem}.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()
