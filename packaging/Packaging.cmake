# What makes the programs deliverable: icons drawn from packaging/icons/*.svg (the Windows .ico
# and the desktop's PNG sizes, made at build time by rsvg-convert and icotool), version
# information in every Windows executable, and on Linux the desktop entries, icons and a .deb
# (cpack -G DEB in the build folder).

find_program(RSVG_CONVERT rsvg-convert)
find_program(ICOTOOL icotool)
set(FINANCETOOLS_ICON_SIZES 16 24 32 48 64 128 256)
set(FINANCETOOLS_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
if(NOT RSVG_CONVERT OR (WIN32 AND NOT ICOTOOL))
  message(WARNING "rsvg-convert or icotool is missing (Debian librsvg2-bin, icoutils; scripts/setup.sh installs "
                  "them): the programs are built without icons.")
endif()

# financetools_icon(PROGRAM): the target PROGRAM_icon, which makes icons/PROGRAM-SIZE.png for every
# size and, for Windows, icons/PROGRAM.ico (16 to 48 pixels as bitmaps, 256 as PNG, as Windows
# keeps them). Sets FINANCETOOLS_ICON_<PROGRAM> to the .ico's path where one is made.
function(financetools_icon program)
  if(NOT RSVG_CONVERT)
    return()
  endif()
  set(svg ${CMAKE_SOURCE_DIR}/packaging/icons/${program}.svg)
  set(pngs)
  foreach(size ${FINANCETOOLS_ICON_SIZES})
    set(png ${FINANCETOOLS_ICON_DIR}/${program}-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${FINANCETOOLS_ICON_DIR}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(outputs ${pngs})
  if(WIN32 AND ICOTOOL)
    set(ico ${FINANCETOOLS_ICON_DIR}/${program}.ico)
    set(d ${FINANCETOOLS_ICON_DIR}/${program})
    add_custom_command(OUTPUT ${ico}
      COMMAND ${ICOTOOL} -c -o ${ico} ${d}-16.png ${d}-24.png ${d}-32.png ${d}-48.png -r ${d}-256.png
      DEPENDS ${pngs} VERBATIM)
    list(APPEND outputs ${ico})
    set(FINANCETOOLS_ICON_${program} ${ico} PARENT_SCOPE)
  endif()
  add_custom_target(${program}_icon ALL DEPENDS ${outputs})
endfunction()

# financetools_version_info(TARGET DESCRIPTION [ICON file.ico]): the Windows version resource
# (product name, the project's version, what the file is) and, when given, the program's icon as
# IDI_ICON1, which Qt's windows use too.
function(financetools_version_info target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(V "" "ICON" "" ${ARGN})
  set(FT_TARGET ${target})
  set(FT_DESCRIPTION ${description})
  set(FT_ICON_LINE "")
  if(V_ICON)
    set(FT_ICON_LINE "IDI_ICON1 ICON \"${V_ICON}\"")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(V_ICON)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${V_ICON})
    add_dependencies(${target} ${target}_icon)
  endif()
endfunction()

financetools_icon(schemaviewer)
financetools_icon(unitrecoder)
financetools_version_info(schemaviewer "数据库浏览 (schemaviewer)" ICON "${FINANCETOOLS_ICON_schemaviewer}")
financetools_version_info(unitrecoder "单位编码替换 (unitrecoder)" ICON "${FINANCETOOLS_ICON_unitrecoder}")
financetools_version_info(xlstool "Excel 表命令行工具 (xlstool)")

if(NOT WIN32)
  # The desktop's menu entries and icons, installed with the programs (cmake --install, the .deb).
  include(GNUInstallDirs)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(FT_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
  foreach(program schemaviewer unitrecoder)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/${program}.desktop.in ${CMAKE_BINARY_DIR}/desktop/${program}.desktop @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/desktop/${program}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    if(RSVG_CONVERT)
      foreach(size ${FINANCETOOLS_ICON_SIZES})
        install(FILES ${FINANCETOOLS_ICON_DIR}/${program}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${program}.png)
      endforeach()
    endif()
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${program}.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME financetools)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "financetools <financetools@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finance office database tools: schemaviewer and unitrecoder")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "schemaviewer browses an Oracle database through ODBC and exports tables to Excel workbooks;\n unitrecoder replaces budget-unit codes in salary workbooks; xlstool does both on the command line.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The login reaches Oracle through unixODBC's driver manager; Qt's own dialogs speak Chinese with its
  # catalogue; Chinese text needs a font that has it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "odbcinst, qt6-translations-l10n, fonts-noto-cjk")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
