# What `cmake --install` puts under the prefix: the programs and reconstruct in bin/ (reconstruct
# finds the programs beside itself), a man page per program in share/man/man1/ made from its
# --help text, and the README in share/doc/. `cpack` packs the same tree as a Debian package.
include(GNUInstallDirs)

set(suite_programs slabwave meshcloud cloudorder cloudnormals meshtext meshweld)
set(suite_summary_slabwave "surface of a sorted point stream file, slab by slab")
set(suite_summary_meshcloud "meshes and text point clouds to point stream files")
set(suite_summary_cloudorder "turn a point stream file onto its longest axis and sort it by z")
set(suite_summary_cloudnormals "estimate and orient the normals of a point stream file sorted by z")
set(suite_summary_meshtext "binary mesh file to OBJ text")
set(suite_summary_meshweld "join binary mesh files into one indexed mesh")
set(suite_summary_reconstruct "surface mesh from a mesh or point cloud in one command")

install(TARGETS ${suite_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/reconstruct
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(suite_man_pages)
foreach(program ${suite_programs} reconstruct)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    if(program STREQUAL "reconstruct")
        # reconstruct --help lists slabwave's options, so slabwave must be built first.
        set(path ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/reconstruct)
        set(depends slabwave ${PROJECT_SOURCE_DIR}/scripts/reconstruct.sh)
    else()
        set(path $<TARGET_FILE:${program}>)
        set(depends ${program})
    endif()
    add_custom_command(
        OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=${path} -DNAME=${program}
                "-DSUMMARY=${suite_summary_${program}}" -DVERSION=${PROJECT_VERSION}
                -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        DEPENDS ${depends} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        COMMENT "Man page of ${program}"
        VERBATIM)
    list(APPEND suite_man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${suite_man_pages})
install(FILES ${suite_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME slabwave-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "surfaces from huge clouds of oriented points, streamed slab by slab")
set(CPACK_PACKAGE_CONTACT "slabwave suite maintainers <maintainers@slabwave.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
