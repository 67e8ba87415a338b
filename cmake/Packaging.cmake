# Debian packages of the install components, made by `cpack -G DEB` in the build folder
# (into <build>/packages; scripts/test-packages.sh installs, checks and removes them):
#   voxhall-lv2   the LV2 bundles in /usr/lib/lv2, each with its module and the bridge
#   voxhall-sdk   vxhost, the headers, libraries and CMake package, the modules and their
#                 validator profiles in /usr/lib/vx/modules, the bridge in /usr/lib/vx
# The packages install under /usr whatever CMAKE_INSTALL_PREFIX says. With SOURCE_DATE_EPOCH
# set (scripts/test-packages.sh sets the last commit's date), the same build makes the same
# packages byte for byte.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voxhall)
set(CPACK_PACKAGE_VENDOR "Voxhall developers")
set(CPACK_PACKAGE_CONTACT "Voxhall developers <dev@voxhall.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped, as Debian ships binaries: the targets, and the bundles' copies (bridges/lv2).
set(CPACK_STRIP_FILES ON)

# One package per component, named name_version_architecture.deb; the architecture is dpkg's.
set(CPACK_COMPONENTS_ALL lv2 sdk)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Library dependencies as dpkg-shlibdeps finds them for the binaries in each package.
# vxhost and libvxhost_render.so need libvxhost.so of the same package (dpkg-shlibdeps runs in
# the package's staging folder).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/lib)

set(CPACK_DEBIAN_LV2_PACKAGE_NAME voxhall-lv2)
set(CPACK_DEBIAN_LV2_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_LV2_DESCRIPTION "Voxhall modules as LV2 plug-ins
The Voxhall modules (ladder filter, random source, contour, smoother), each as an LV2
bundle for LV2 hosts such as Ardour, Carla or jalv. A bundle holds the module's library
and the bridge that presents it to the host.")

set(CPACK_DEBIAN_SDK_PACKAGE_NAME voxhall-sdk)
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SDK_PACKAGE_RECOMMENDS "cmake, g++")
set(CPACK_DEBIAN_SDK_PACKAGE_SUGGESTS "python3-matplotlib")
set(CPACK_DEBIAN_SDK_DESCRIPTION "Voxhall module SDK and the vxhost tool
Headers, sources and CMake package (find_package(vx_sdk)) for writing Voxhall modules,
the host libraries, the Voxhall modules themselves, and vxhost, which inspects, renders,
validates and turns modules into LV2 bundles.")

include(CPack)
