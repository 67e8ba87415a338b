# vx_add_lv2_bundle(<deliverable>
#     [URI <uri>] [MAINTAINER <name>] [LICENSE <uri>] [PROJECT <uri>] [PROJECT_NAME <name>]
#     [VERSION <minor.micro>] [CLASS <class>...] [PORTS <ports table>] [PRESETS <presets file>])
#
# Writes ${VX_LV2_DIR}/<deliverable>.lv2 (by default <build>/lv2), the module as LV2 plug-ins,
# with `vxhost lv2` (target <deliverable>_lv2, part of the default build). The options are
# vxhost lv2's: without URI the plug-in's URI is urn:voxhall:module:<maintainer>:<deliverable>,
# so one of URI and MAINTAINER is needed. PORTS and PRESETS default to the module folder's
# lv2-ports.txt and lv2-presets.txt (vx_add_module's LV2_PORTS and LV2_PRESETS).
#
# Who includes this file says which tool and bridge write the bundle: VX_LV2_TOOL (a target
# name), VX_LV2_BRIDGE (the bridge binary's path, or a generator expression) and
# VX_LV2_BRIDGE_DEPENDS (what the bundle must be rewritten after).
if(NOT DEFINED VX_LV2_DIR)
    set(VX_LV2_DIR ${CMAKE_BINARY_DIR}/lv2)
endif()

function(vx_add_lv2_bundle deliverable)
    cmake_parse_arguments(L "" "URI;MAINTAINER;LICENSE;PROJECT;PROJECT_NAME;VERSION;PORTS;PRESETS"
                          "CLASS" ${ARGN})
    if(L_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "vx_add_lv2_bundle(${deliverable}): unknown ${L_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT L_URI AND NOT L_MAINTAINER)
        message(FATAL_ERROR "vx_add_lv2_bundle(${deliverable}): give URI (one you control, e.g. "
                "https://example.org/lv2/${deliverable}: hosts save it in their sessions) or "
                "MAINTAINER")
    endif()
    set(args)
    foreach(option URI MAINTAINER LICENSE PROJECT PROJECT_NAME VERSION)
        if(L_${option})
            string(TOLOWER ${option} flag)
            string(REPLACE _ - flag ${flag})
            list(APPEND args --${flag} ${L_${option}})
        endif()
    endforeach()
    if(L_CLASS)
        list(APPEND args --class ${L_CLASS})
    endif()
    set(inputs)
    foreach(file PORTS PRESETS)
        if(NOT L_${file})
            get_target_property(L_${file} ${deliverable} VX_LV2_${file})
        endif()
        if(L_${file})
            get_filename_component(path ${L_${file}} ABSOLUTE)
            string(TOLOWER ${file} flag)
            list(APPEND args --${flag} ${path})
            list(APPEND inputs ${path})
        endif()
    endforeach()
    set(bundle ${VX_LV2_DIR}/${deliverable}.lv2)
    add_custom_command(
        OUTPUT ${bundle}/manifest.ttl
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${bundle}
        COMMAND ${VX_LV2_TOOL} lv2 $<TARGET_FILE:${deliverable}> -o ${bundle} ${args}
                --bridge ${VX_LV2_BRIDGE}
        DEPENDS $<TARGET_FILE:${VX_LV2_TOOL}> ${VX_LV2_BRIDGE_DEPENDS} ${deliverable} ${inputs}
        COMMENT "LV2 bundle ${deliverable}.lv2"
        VERBATIM)
    add_custom_target(${deliverable}_lv2 ALL DEPENDS ${bundle}/manifest.ttl)
endfunction()
