# The libraries of src/ and how they depend on one another, declared once for
# the project and for the fuzz targets' own build (fuzz/CMakeLists.txt), which
# compiles them again with its instrumentation. Every dependency points down:
# app -> map, input -> platform; map -> landcover -> geo -> shared; app -> cli;
# map and input -> places -> geo; landcover and the tiles tool -> host; platform -> cli; app and
# veldan-render -> export, which reaches gdal only through the module it loads.

cmake_path(SET VELDAN_SOURCE_DIR NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../src")

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Warnings of every build, and the flags of the AddressSanitizer and
# UndefinedBehaviorSanitizer builds (the plain build's VELDAN_SANITIZE and the
# fuzz targets).
set(VELDAN_WARNING_OPTIONS -Wall -Wextra -Wpedantic)
set(VELDAN_SANITIZE_COMPILE_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                    -fno-omit-frame-pointer)
set(VELDAN_SANITIZE_LINK_OPTIONS -fsanitize=address,undefined)

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# The real window's X connection, for the window manager's close request.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# The gazetteer's places (GeoNames, built into Debian's libgeonames): its
# header here, the library itself loaded at the first place read; GLib's
# character tables and records linked.
pkg_check_modules(GEONAMES REQUIRED geonames)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
find_package(GDAL CONFIG REQUIRED)
# Qt's fonts come from fontconfig; the platform loads its configuration itself.
find_package(Fontconfig REQUIRED)
include(GNUInstallDirs)

# One static library per folder under src/, from whatever sources it holds
# (src/app/main.cpp is the viewer's own, src/export/geotiff_module.cpp the
# GeoTIFF module's); a folder of headers alone gives an interface library.
function(veldan_library name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${VELDAN_SOURCE_DIR}/${folder}/*.cpp)
  list(REMOVE_ITEM sources ${VELDAN_SOURCE_DIR}/app/main.cpp ${VELDAN_SOURCE_DIR}/export/geotiff_module.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${VELDAN_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VELDAN_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# Declares the graph. Called after the compile options are set, which reach
# only the targets made after them.
function(veldan_add_libraries)
  veldan_library(veldan_shared shared)
  veldan_library(veldan_files files)
  veldan_library(veldan_host host ${CMAKE_DL_LIBS})
  # Qt's command-line parser alone, so that a program without a window needs
  # no more of Qt than its core; and the output formats, which the image
  # files of the platform follow too.
  veldan_library(veldan_cli cli Qt6::Core)
  veldan_library(veldan_geo geo veldan_shared)
  veldan_library(veldan_places places veldan_geo veldan_shared PkgConfig::GLIB ${CMAKE_DL_LIBS})
  target_include_directories(veldan_places PRIVATE ${GEONAMES_INCLUDE_DIRS})
  veldan_library(veldan_landcover landcover veldan_files veldan_host veldan_geo veldan_shared)
  veldan_library(veldan_platform platform veldan_files veldan_cli Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport PkgConfig::XCB
                 Fontconfig::Fontconfig Threads::Threads)
  veldan_library(veldan_input input veldan_places veldan_platform veldan_shared)
  veldan_library(veldan_gdal gdal veldan_landcover veldan_files veldan_geo veldan_shared GDAL::GDAL)
  # The map GeoTIFF as the programs reach it: the module veldan-geotiff.so
  # (src/export/geotiff_module.cpp, the one user of gdal there) loaded at the
  # first .tif, so that no program links GDAL for it.
  veldan_library(veldan_export export veldan_files veldan_host veldan_geo veldan_shared ${CMAKE_DL_LIBS})
  # Where the installed programs find the module, relative to their own folder.
  file(RELATIVE_PATH module_from_bindir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/veldan)
  target_compile_definitions(veldan_export PRIVATE VELDAN_MODULE_FROM_BINDIR="${module_from_bindir}"
                                                   VELDAN_INSTALLED_MODULE_DIR="${CMAKE_INSTALL_FULL_LIBDIR}/veldan")
  veldan_library(veldan_map map veldan_places veldan_platform veldan_landcover veldan_geo veldan_shared)
  veldan_library(veldan_app app veldan_export veldan_map veldan_input veldan_platform veldan_cli veldan_landcover veldan_geo veldan_shared)
endfunction()
