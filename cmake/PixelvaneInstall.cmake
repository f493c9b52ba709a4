# pixelvane_install_gzipped(FILE DESTINATION [COMPONENT NAME]): installs FILE (relative to the
# calling folder) as FILE.gz into DESTINATION (in the package of component NAME, by default the
# console's), compressed at build time with "gzip -9n" as Debian wants manual pages
# and changelogs (no name or time stamp inside, so the bytes depend on the text only).
find_program(GZIP_PROGRAM gzip REQUIRED)
function(pixelvane_install_gzipped file destination)
    cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
    if(NOT ARG_COMPONENT)
        set(ARG_COMPONENT cli)
    endif()
    get_filename_component(name "${file}" NAME)
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}")
    string(MAKE_C_IDENTIFIER "gzip_${name}" target)
    # The same file into a second folder (each package's changelog) is compressed once.
    if(NOT TARGET ${target})
        add_custom_command(OUTPUT "${copy}.gz"
            COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/${file}" "${copy}"
            COMMAND "${GZIP_PROGRAM}" -9nf "${copy}"
            DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${file}"
            COMMENT "Compressing ${name}"
            VERBATIM)
        add_custom_target(${target} ALL DEPENDS "${copy}.gz")
    endif()
    install(FILES "${copy}.gz" DESTINATION "${destination}" COMPONENT ${ARG_COMPONENT})
endfunction()
