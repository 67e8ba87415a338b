# What `cmake --install build --prefix P` puts where (see docs/writing-a-module.md):
#   P/include/vx/*.h, P/share/vx_sdk/{src,cmake}   the framework (vx_sdk/CMakeLists.txt)
#   P/include/vxhost/*.h, P/lib/libvxhost.so        the host library, imported as vxhost::host
#   P/lib/libvxhost_render.so                       renders and patches (vxhost/Render.h,
#                                                   Patch.h, AudioFile.h, OutputFiles.h),
#                                                   imported as vxhost::render
#   P/bin/vxhost, P/share/vxhost/vxplot.py          the command-line host, P/share/man/man1/vxhost.1
#   P/lib/vx/modules/*.so                           the deliverables; vxhost finds them there
#   P/lib/cmake/vx_sdk/                             the package: find_package(vx_sdk CONFIG)
# Each rule here is in the install component sdk; the LV2 bundles (bridges/lv2) are in lv2.
# cmake/Packaging.cmake makes a Debian package of each component.
include(CMakePackageConfigHelpers)

set(VX_PACKAGE_DIR lib/cmake/vx_sdk)
set(VX_SDK_VERSION ${PROJECT_VERSION})

install(TARGETS vxhost EXPORT vxhostTargets LIBRARY DESTINATION lib COMPONENT sdk)
if(TARGET vxhost_render)
    install(TARGETS vxhost_render EXPORT vxhostTargets LIBRARY DESTINATION lib COMPONENT sdk)
endif()
install(DIRECTORY host/include/vxhost DESTINATION include COMPONENT sdk)
set_target_properties(vxhost PROPERTIES EXPORT_NAME host)

vx_modules(modules)
install(TARGETS ${modules} LIBRARY DESTINATION ${VX_MODULE_INSTALL_DIR} COMPONENT sdk)
foreach(module ${modules})
    get_target_property(profile ${module} VX_VALIDATE_PROFILE)
    if(profile)
        install(FILES ${profile} DESTINATION ${VX_MODULE_INSTALL_DIR}
                RENAME ${module}.validate.txt COMPONENT sdk)
    endif()
    get_target_property(ports ${module} VX_LV2_PORTS)
    if(ports)
        install(FILES ${ports} DESTINATION ${VX_MODULE_INSTALL_DIR}
                RENAME ${module}.ports.txt COMPONENT sdk)
    endif()
endforeach()

if(TARGET vxhost_cli)
    set_target_properties(vxhost_cli PROPERTIES EXPORT_NAME vxhost INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS vxhost_cli EXPORT vxhostTargets RUNTIME DESTINATION bin COMPONENT sdk)
    install(FILES host/tool/vxplot.py DESTINATION share/vxhost COMPONENT sdk)

    # The man page, made from `vxhost --help` (help2man runs the tool, so not when cross-built).
    find_program(VX_HELP2MAN help2man)
    if(VX_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
        set(man_page ${CMAKE_BINARY_DIR}/man/vxhost.1)
        add_custom_command(OUTPUT ${man_page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${VX_HELP2MAN} --no-info --version-string=${VX_SDK_VERSION}
                    "--name=inspect, render and test Voxhall modules"
                    --include=${CMAKE_CURRENT_LIST_DIR}/../docs/vxhost.h2m
                    --output=${man_page} $<TARGET_FILE:vxhost_cli>
            DEPENDS vxhost_cli ${CMAKE_CURRENT_LIST_DIR}/../docs/vxhost.h2m
            VERBATIM)
        add_custom_target(vxhost_man ALL DEPENDS ${man_page})
        install(FILES ${man_page} DESTINATION share/man/man1 COMPONENT sdk)
    endif()
endif()

install(EXPORT vx_sdkTargets NAMESPACE vx_sdk:: DESTINATION ${VX_PACKAGE_DIR} COMPONENT sdk)
install(EXPORT vxhostTargets NAMESPACE vxhost:: DESTINATION ${VX_PACKAGE_DIR} COMPONENT sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vx_sdkConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/vx_sdkConfig.cmake INSTALL_DESTINATION ${VX_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/vx_sdkConfigVersion.cmake
    VERSION ${VX_SDK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/vx_sdkConfig.cmake
              ${CMAKE_BINARY_DIR}/package/vx_sdkConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/VxAddModule.cmake
              ${CMAKE_CURRENT_LIST_DIR}/VxAddLv2Bundle.cmake
        DESTINATION ${VX_PACKAGE_DIR} COMPONENT sdk)
