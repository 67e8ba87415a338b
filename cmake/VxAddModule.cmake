# vx_add_module(<deliverable>
#     GENERATION factory|single_module
#     MAGIC <hex> [FLAGS <word>]
#     PIN_COUNT host|described|larger
#     [CHECKS] [QUEUE_EMPTY] [PROCESS_RECORD] [REPORTS_UNSUPPORTED]
#     [TEST] [LV2_PORTS <ports table>] [LV2_PRESETS <presets file>] [VALIDATE <profile>]
#     SOURCES <module sources...>)
#
# Builds <deliverable>.so (the plug-in, exporting only its generation's entry points) and
# <deliverable>_impl, an object library of the same code without the exports, for white-box
# tests and benchmarks. Both compile the framework with the deliverable's settings.
#
# It also records the deliverable in the project's module registry, which everything that
# handles "every module" reads (installation, LV2 bundles, tests, scripts): vx_modules(<var>)
# gives the names in the order they were added, and the target properties VX_MODULE_FOLDER
# (the folder of the vx_add_module call), VX_LV2_PORTS and VX_LV2_PRESETS (the LV2 ports table
# and factory presets, by default the folder's lv2-ports.txt and lv2-presets.txt when there
# are such files; see vx_add_lv2_bundle) the rest. The ports table is also copied beside the
# deliverable as <deliverable>.ports.txt (and installed with it), where vxhost reads the units
# and ranges of the pins. TEST leaves a module built for tests out of the registry.
#
# VALIDATE names the module's profile for `vxhost validate` (what it promises beyond the
# common contract; by default the folder's validate.txt when there is one). It is copied beside
# the deliverable as <deliverable>.validate.txt, where the validator looks, and installed with
# it (property VX_VALIDATE_PROFILE).
#
# The same file serves this source tree and an installed SDK (find_package(vx_sdk)): the
# package's config sets VX_SDK_DIR to its copy of the framework (src/ and cmake/ as in
# vx_sdk/), and both provide the target vx_sdk::headers.
if(NOT DEFINED VX_SDK_DIR)
    set(VX_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/../vx_sdk)
endif()
set(VX_MODULE_OUTPUT_DIR ${CMAKE_BINARY_DIR}/modules)
# Where `cmake --install` puts deliverables, relative to the prefix; vxhost looks there
# (beside its own bin/ folder) for modules given by name.
set(VX_MODULE_INSTALL_DIR lib/vx/modules)
if(WIN32)
    set(VX_PLATFORM_SOURCE VXPlatformWin.cpp)
else()
    set(VX_PLATFORM_SOURCE VXPlatform.cpp)
endif()

function(vx_add_module name)
    cmake_parse_arguments(VX "CHECKS;QUEUE_EMPTY;PROCESS_RECORD;REPORTS_UNSUPPORTED;TEST"
                          "GENERATION;MAGIC;FLAGS;PIN_COUNT;LV2_PORTS;LV2_PRESETS;VALIDATE" "SOURCES" ${ARGN})
    if(VX_GENERATION STREQUAL "factory")
        set(VX_GENERATION_ENUM kFactory)
        set(entry_source ${VX_SDK_DIR}/src/VXEntryFactory.cpp)
        set(version_script ${VX_SDK_DIR}/cmake/factory.map)
    elseif(VX_GENERATION STREQUAL "single_module")
        set(VX_GENERATION_ENUM kSingleModule)
        set(entry_source ${VX_SDK_DIR}/src/VXEntrySingle.cpp)
        set(version_script ${VX_SDK_DIR}/cmake/single_module.map)
    else()
        message(FATAL_ERROR "vx_add_module(${name}): GENERATION must be factory or single_module")
    endif()
    if(VX_PIN_COUNT STREQUAL "host")
        set(VX_PIN_COUNT_ENUM kHost)
    elseif(VX_PIN_COUNT STREQUAL "described")
        set(VX_PIN_COUNT_ENUM kDescribed)
    elseif(VX_PIN_COUNT STREQUAL "larger")
        set(VX_PIN_COUNT_ENUM kLargerOfHostAndDescribed)
    else()
        message(FATAL_ERROR "vx_add_module(${name}): PIN_COUNT must be host, described or larger")
    endif()
    if(NOT VX_FLAGS)
        set(VX_FLAGS 0)
    endif()
    foreach(option CHECKS QUEUE_EMPTY PROCESS_RECORD REPORTS_UNSUPPORTED)
        if(VX_${option})
            set(VX_${option} true)
        else()
            set(VX_${option} false)
        endif()
    endforeach()
    set(VX_NAME ${name})
    set(settings_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_settings)
    configure_file(${VX_SDK_DIR}/cmake/vx_deliverable_settings.h.in
                   ${settings_dir}/vx_deliverable_settings.h @ONLY)

    add_library(${name}_impl OBJECT
        ${VX_SOURCES}
        ${VX_SDK_DIR}/src/VXModule_base.cpp
        ${VX_SDK_DIR}/src/VXPin.cpp
        ${VX_SDK_DIR}/src/${VX_PLATFORM_SOURCE})
    target_include_directories(${name}_impl PUBLIC ${settings_dir} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_impl PUBLIC vx_sdk::headers)
    set_target_properties(${name}_impl PROPERTIES
        CXX_EXTENSIONS OFF
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${name}_impl PRIVATE -fno-exceptions)

    add_library(${name} MODULE ${entry_source} $<TARGET_OBJECTS:${name}_impl>)
    target_link_libraries(${name} PRIVATE vx_sdk::headers ${CMAKE_DL_LIBS})
    target_include_directories(${name} PRIVATE ${settings_dir})
    if(WIN32)
        # The module-definition file beside the version script names the exports (without
        # one the linker exports every symbol).
        string(REPLACE ".map" ".def" version_script ${version_script})
        target_sources(${name} PRIVATE ${version_script})
    else()
        target_link_options(${name} PRIVATE -Wl,--version-script=${version_script})
        if(NOT VX_BUILD_FUZZ)
            # (clang leaves the sanitizer runtime to the fuzz program that loads the module)
            target_link_options(${name} PRIVATE -Wl,--no-undefined)
        endif()
    endif()
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        CXX_EXTENSIONS OFF
        OUTPUT_NAME ${name}
        LIBRARY_OUTPUT_DIRECTORY ${VX_MODULE_OUTPUT_DIR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LINK_DEPENDS ${version_script})
    target_compile_options(${name} PRIVATE -fno-exceptions)
    if(NOT VX_VALIDATE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/validate.txt)
        set(VX_VALIDATE validate.txt)
    endif()
    if(VX_VALIDATE)
        get_filename_component(VX_VALIDATE ${VX_VALIDATE} ABSOLUTE)
        configure_file(${VX_VALIDATE} ${VX_MODULE_OUTPUT_DIR}/${name}.validate.txt COPYONLY)
        set_target_properties(${name} PROPERTIES VX_VALIDATE_PROFILE ${VX_VALIDATE})
    endif()
    if(VX_TEST)
        return()
    endif()
    foreach(file PORTS PRESETS)
        string(TOLOWER ${file} word)
        if(NOT VX_LV2_${file} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/lv2-${word}.txt)
            set(VX_LV2_${file} lv2-${word}.txt)
        endif()
        if(VX_LV2_${file})
            get_filename_component(VX_LV2_${file} ${VX_LV2_${file}} ABSOLUTE)
        endif()
    endforeach()
    if(VX_LV2_PORTS)
        # Beside the deliverable, vxhost reads what the pins measure from the same table.
        configure_file(${VX_LV2_PORTS} ${VX_MODULE_OUTPUT_DIR}/${name}.ports.txt COPYONLY)
    endif()
    set_target_properties(${name} PROPERTIES
        VX_MODULE_FOLDER ${CMAKE_CURRENT_SOURCE_DIR}
        VX_LV2_PORTS "${VX_LV2_PORTS}"
        VX_LV2_PRESETS "${VX_LV2_PRESETS}")
    set_property(GLOBAL APPEND PROPERTY VX_MODULES ${name})
endfunction()

# vx_modules(<var>): the deliverables recorded by vx_add_module so far (test modules aside).
function(vx_modules var)
    get_property(modules GLOBAL PROPERTY VX_MODULES)
    set(${var} ${modules} PARENT_SCOPE)
endfunction()

# vx_add_module_subdirectories(): adds, below the current folder, the subfolder named like each
# deliverable's own folder, where there is one (tests/ladder_filter for modules/ladder_filter).
function(vx_add_module_subdirectories)
    vx_modules(modules)
    foreach(module ${modules})
        get_target_property(folder ${module} VX_MODULE_FOLDER)
        get_filename_component(folder ${folder} NAME)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
            add_subdirectory(${folder})
        endif()
    endforeach()
endfunction()
