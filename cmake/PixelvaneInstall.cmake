# pixelvane_install_gzipped(FILE DESTINATION): installs FILE (relative to the calling folder) as
# FILE.gz into DESTINATION, compressed at build time with "gzip -9n" as Debian wants manual pages
# and changelogs (no name or time stamp inside, so the bytes depend on the text only).
find_program(GZIP_PROGRAM gzip REQUIRED)
function(pixelvane_install_gzipped file destination)
    get_filename_component(name "${file}" NAME)
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}")
    add_custom_command(OUTPUT "${copy}.gz"
        COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/${file}" "${copy}"
        COMMAND "${GZIP_PROGRAM}" -9nf "${copy}"
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${file}"
        COMMENT "Compressing ${name}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "gzip_${name}" target)
    add_custom_target(${target} ALL DEPENDS "${copy}.gz")
    install(FILES "${copy}.gz" DESTINATION "${destination}")
endfunction()
